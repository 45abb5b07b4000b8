#pragma once

#include <QObject>

#include <functional>
#include <memory>

class QSocketNotifier;

namespace veltrana {

// SIGTERM, SIGINT and SIGHUP as a user's request to quit: the first one runs `quit` on the
// thread that made this object (through its event loop, never inside the signal handler), so the
// app closes as it does when its window is closed. A second one while that close is under way
// ends the process at once with 128 + the signal's number: whoever sends it has stopped waiting.
// One per process; the signals' dispositions are put back when it goes.
class QuitSignals final : public QObject
{
public:
    explicit QuitSignals(std::function<void(int signal)> quit, QObject *parent = nullptr);
    ~QuitSignals() override;
    QuitSignals(const QuitSignals &) = delete;
    QuitSignals &operator=(const QuitSignals &) = delete;

private:
    void deliver();

    std::function<void(int)> m_quit;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace veltrana
