#pragma once

#include "VeltranaPhone/core/AsyncResult.h"
#include "VeltranaPhone/core/VirtualClock.h"
#include "VeltranaPhone/gfn/session/SessionOrchestrationClient.h"
#include "VeltranaPhone/gfn/session/SessionOrchestrator.h"
#include "tests/support/TaskTesting.h"

#include <QList>

#include <deque>
#include <memory>
#include <stdexcept>

namespace veltrana::testing {

// Replies handed out in call order. A call with nothing scripted gets a reply that stays pending
// until the test completes it through `handedOut`.
template <typename T>
struct ReplyScript
{
    std::deque<AsyncResult<T>> queued;
    QList<AsyncResult<T>> handedOut;

    AsyncResult<T> next()
    {
        AsyncResult<T> reply;
        if (!queued.empty()) {
            reply = queued.front();
            queued.pop_front();
        }
        handedOut.append(reply);
        return reply;
    }
    AsyncResult<T> pending()
    {
        AsyncResult<T> reply;
        queued.push_back(reply);
        return reply;
    }
    template <typename Failure>
    void fail(Failure failure)
    {
        pending().setException(std::make_exception_ptr(std::move(failure)));
    }
};

// The session service as the orchestrator sees it, recording every call. With `honoursCancellation`
// off it behaves like a service whose reply is already on its way: it answers even after the
// caller gave up, which is what makes a stale result reach the orchestrator.
class FakeOrchestrationClient final : public SessionOrchestrationClient
{
public:
    struct PollCall
    {
        QString sessionId, token, base;
        std::optional<QString> serverIp, zone;
        QString clientId, deviceId;
    };
    struct StopCall
    {
        QString sessionId, token, base;
        std::optional<QString> serverIp, clientId, deviceId;
    };

    ReplyScript<SessionInfo> creates;
    ReplyScript<SessionInfo> polls;
    ReplyScript<void> stops;
    QList<SessionCreateRequest> createCalls;
    QList<PollCall> pollCalls;
    QList<StopCall> stopCalls;
    bool honoursCancellation = true;

    QCoro::Task<SessionInfo> createSession(SessionCreateRequest request,
                                           CancellationToken cancellation = {}) override
    {
        createCalls.append(request);
        const AsyncResult<SessionInfo> reply = creates.next();
        const CancellationToken waitToken = honoursCancellation ? cancellation : CancellationToken();
        SessionInfo session = co_await reply.wait(waitToken);
        co_return session;
    }

    QCoro::Task<SessionInfo> pollSession(QString sessionId, QString token, QString base,
                                         std::optional<QString> serverIp, std::optional<QString> zone,
                                         QString clientId, QString deviceId,
                                         CancellationToken cancellation = {}) override
    {
        pollCalls.append(PollCall{sessionId, token, base, serverIp, zone, clientId, deviceId});
        const AsyncResult<SessionInfo> reply = polls.next();
        const CancellationToken waitToken = honoursCancellation ? cancellation : CancellationToken();
        SessionInfo session = co_await reply.wait(waitToken);
        co_return session;
    }

    QCoro::Task<void> stopSession(QString sessionId, QString token, QString base,
                                  std::optional<QString> serverIp, std::optional<QString> clientId,
                                  std::optional<QString> deviceId,
                                  CancellationToken cancellation = {}) override
    {
        stopCalls.append(StopCall{sessionId, token, base, serverIp, clientId, deviceId});
        const AsyncResult<void> reply = stops.next();
        co_await reply.wait(cancellation);
    }
};

// A polled session as the session client builds it.
inline SessionInfo polledSession(const QString &id, qint64 status,
                                 std::optional<qint64> queuePosition = std::nullopt,
                                 std::optional<qint64> seatSetupStep = std::nullopt)
{
    SessionInfo session;
    session.sessionId = id;
    session.status = status;
    session.queuePosition = queuePosition;
    session.seatSetupStep = seatSetupStep;
    session.zone = QStringLiteral("https://np-ams-06.cloudmatchbeta.example/");
    session.streamingBaseUrl = QStringLiteral("https://base.example/");
    session.clientId = QStringLiteral("CLIENT-") + id;
    session.deviceId = QStringLiteral("DEVICE-1");
    return session;
}

inline SessionCreateRequest createRequest(const QString &token = QStringLiteral("TOKEN"))
{
    SessionCreateRequest request;
    request.appId = QStringLiteral("100013311");
    request.token = token;
    return request;
}

// An orchestrator over the fake service and a virtual clock; ownership identifiers count up.
struct OrchestratorFixture
{
    std::shared_ptr<FakeOrchestrationClient> client = std::make_shared<FakeOrchestrationClient>();
    VirtualClock clock;
    quint64 uuids = 0;
    std::unique_ptr<SessionOrchestrator> orchestrator;

    explicit OrchestratorFixture(double pollInterval = 2.0)
        : orchestrator(std::make_unique<SessionOrchestrator>(
              client, SessionOrchestrationScheduler::fromTimeSource(clock.timeSource()), pollInterval,
              3, [this] { return QUuid(QStringLiteral("00000000-0000-0000-0000-%1").arg(++uuids, 12, 10, QLatin1Char('0'))); }))
    {
    }

    // Opens a fresh attempt and returns its token, as the stream screen does.
    SessionAttemptToken newAttempt()
    {
        orchestrator->resetAttempts(true);
        return orchestrator->currentAttempt();
    }

    [[nodiscard]] double secondsSince(const QDateTime &start) const
    {
        return double(start.msecsTo(clock.now())) / 1000.0;
    }

    // Moves the virtual clock from deadline to deadline until the task ends; bounded in steps.
    template <typename T>
    void runToEnd(const Started<T> &started, int maxSteps = 1000)
    {
        for (int step = 0; step < maxSteps && !started.isDone(); ++step) {
            drainEvents(1);
            if (!started.isDone() && !clock.advanceToNextDeadline())
                drainEvents(1);
        }
        if (!started.isDone())
            throw std::runtime_error("task did not finish");
    }
};

// Every progress report of one call, in order.
struct ProgressLog
{
    QList<SessionInfo> sessions;
    QList<std::optional<SessionReadinessState>> states;

    SessionOrchestrator::ProgressHandler handler()
    {
        return [this](const SessionInfo &session, const std::optional<SessionReadinessState> &state) {
            sessions.append(session);
            states.append(state);
        };
    }
};

} // namespace veltrana::testing
