#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QTemporaryDir>

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include <sys/types.h>

namespace veltrana::e2e {

// Debian's chromium, headless, driven over the DevTools protocol on the pipe it reads on fd 3 and
// writes on fd 4 (messages ended by a NUL): no port to find or to guard. It shares the test's
// network namespace, starts with a fresh empty profile and none of its own calls to outside hosts.
class HeadlessBrowser
{
public:
    // Throws std::runtime_error when chromium cannot be found or started. `program` empty: the
    // VELTRANA_CHROMIUM environment variable, else "chromium" on PATH.
    explicit HeadlessBrowser(QString program = {});
    ~HeadlessBrowser();
    HeadlessBrowser(const HeadlessBrowser &) = delete;
    HeadlessBrowser &operator=(const HeadlessBrowser &) = delete;

    // Evaluates `expression` in the page (a promise is awaited) and returns its value. Runs the
    // caller's event loop while it waits, so the caller's own peer connection goes on working.
    // Throws std::runtime_error with the page's exception or on time-out.
    QJsonValue evaluate(const QString &expression, std::chrono::milliseconds timeout = std::chrono::seconds(20));

    // The browser's own log, for a failure message.
    [[nodiscard]] QString logPath() const;

private:
    QJsonObject call(const QString &method, const QJsonObject &params, const QString &session,
                     std::chrono::milliseconds timeout);
    void readReplies();

    QTemporaryDir m_profile;
    pid_t m_pid = -1;
    int m_commands = -1; // our end of its fd 3
    int m_replies = -1; // our end of its fd 4
    int m_nextId = 0;
    QString m_session;
    std::mutex m_mutex;
    std::map<int, QJsonObject> m_answered; // under m_mutex
    bool m_closed = false; // under m_mutex
    std::thread m_reader;
};

} // namespace veltrana::e2e
