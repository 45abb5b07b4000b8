/*
 * Shared scaffolding for session tests: builders for service replies, and a real client wired to a
 * fake transport and a virtual clock. A test queues replies on the transport, starts a client task
 * and passes it to `run`, which moves the clock until the task ends and then returns its value or
 * rethrows its error. The requests sent can be read back by index afterwards.
 */
#pragma once

#include "VeltranaPhone/core/VirtualClock.h"
#include "VeltranaPhone/gfn/session/CloudMatchClient.h"
#include "tests/support/FakeHTTPTransport.h"
#include "tests/support/TaskTesting.h"

#include <QFile>

#include <memory>
#include <stdexcept>

namespace veltrana::testing {

inline QByteArray sessionFixture(const QString &name)
{
    QFile file(QStringLiteral(SESSION_FIXTURES_DIR "/") + name);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("missing fixture");
    return file.readAll();
}

// `extra` is pasted straight after the status number, so it must be empty or start with a comma,
// as in `,"queuePosition":3`.
inline QByteArray sessionReply(const QString &sessionId, int status, const QByteArray &extra = {})
{
    return R"({"requestStatus":{"statusCode":1},"session":{"sessionId":")" + sessionId.toUtf8()
        + R"(","status":)" + QByteArray::number(status) + extra + "}}";
}

inline QByteArray listReply(const QList<std::pair<QString, int>> &sessions)
{
    QByteArray entries;
    for (const auto &[id, status] : sessions) {
        if (!entries.isEmpty())
            entries += ',';
        entries += R"({"sessionId":")" + id.toUtf8() + R"(","status":)" + QByteArray::number(status)
            + "}";
    }
    return R"({"requestStatus":{"statusCode":1},"sessions":[)" + entries + "]}";
}

// A client over a scripted transport and a virtual clock, with fixed identifiers.
struct ScriptedClient
{
    std::shared_ptr<FakeHTTPTransport> transport = std::make_shared<FakeHTTPTransport>();
    // Declared before the client, which holds a time source made from it, so the client is
    // destroyed first.
    VirtualClock clock;
    std::unique_ptr<CloudMatchClient> client;

    // `discovered`: the streaming service named for the signed-in account, if any.
    explicit ScriptedClient(CloudMatchConfiguration configuration = {}, std::optional<QString> discovered = std::nullopt)
    {
        CloudMatchClient::Dependencies dependencies;
        dependencies.transport = transport;
        dependencies.time = clock.timeSource();
        dependencies.deviceId = [] { return QStringLiteral("DEVICE-1"); };
        dependencies.timezoneOffsetMilliseconds = [] { return qint64(3600000); };
        dependencies.maximumOutputChannels = [] { return 2; };
        dependencies.configuration = std::move(configuration);
        dependencies.signedInServiceBase = [discovered] { return discovered; };
        client = std::make_unique<CloudMatchClient>(std::move(dependencies));
    }

    [[nodiscard]] const HTTPRequest &request(qsizetype index) const
    {
        return transport->sent().at(index).request;
    }

    // Runs the task, moving the virtual clock to each sleeper's deadline until it ends.
    template <typename T>
    T run(QCoro::Task<T> task)
    {
        Started<T> started(std::move(task));
        // The step limit turns a task that never ends into an error instead of a hang. When no
        // sleeper is left to wake, the events are drained once more, as the task may be waiting on
        // those alone.
        for (int step = 0; step < 1000 && !started.isDone(); ++step) {
            drainEvents(1);
            if (!started.isDone() && !clock.advanceToNextDeadline())
                drainEvents(1);
        }
        if (!started.isDone())
            throw std::runtime_error("task did not finish");
        // A failure has to surface before `take`, since a failed task has no value to give.
        started.rethrow();
        if constexpr (!std::is_void_v<T>)
            return started.take();
    }
};

// The error a task ended with, for checking its kind and text.
template <typename Error, typename Run>
Error thrownBy(Run &&run)
{
    // Only the named error type is caught; a different exception passes through to the test.
    try {
        run();
    } catch (const Error &error) {
        return error;
    }
    throw std::runtime_error("expected error not thrown");
}

} // namespace veltrana::testing
