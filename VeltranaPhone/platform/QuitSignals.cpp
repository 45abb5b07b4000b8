/*
 * Turns termination signals into an ordinary callback on the event loop. The handler writes the
 * signal number to a pipe, a socket notifier wakes on the read end, and deliver passes the number
 * to the quit function. Pipe, counter and saved handlers are process-wide, so only one instance
 * may exist at a time.
 */
#include "VeltranaPhone/platform/QuitSignals.h"

#include <QSocketNotifier>

#include <atomic>
#include <iterator>
#include <csignal>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

namespace veltrana {

namespace {

constexpr int handledSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The handler may only touch what is async-signal-safe: a pipe's write end and an atomic.
int wakePipe[2] = {-1, -1};
std::atomic<int> signalsSeen{0};
struct sigaction previous[std::size(handledSignals)];

void onQuitSignal(int signal)
{
    // The first signal sees 0 and goes on; a later one ends the process at once, even if the event
    // loop is stuck, with status 130 for SIGINT (128 + 2).
    if (signalsSeen.fetch_add(1) > 0)
        _exit(128 + signal);
    const unsigned char number = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t written = write(wakePipe[1], &number, 1);
}

} // namespace

QuitSignals::QuitSignals(std::function<void(int)> quit, QObject *parent) : QObject(parent), m_quit(std::move(quit))
{
    if (wakePipe[0] != -1)
        throw std::logic_error("QuitSignals: one per process");
    // Non-blocking at both ends: the handler cannot hang on the write, and the loop in deliver
    // ends once the pipe is empty.
    if (pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error("QuitSignals: no pipe for the quit signals");
    signalsSeen = 0;
    m_notifier = std::make_unique<QSocketNotifier>(wakePipe[0], QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &QuitSignals::deliver);

    struct sigaction action = {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(handledSignals); ++i)
        sigaction(handledSignals[i], &action, &previous[i]);
}

QuitSignals::~QuitSignals()
{
    // The old handlers go back before the pipe closes, so that a later signal does not reach
    // onQuitSignal with its descriptor gone.
    for (std::size_t i = 0; i < std::size(handledSignals); ++i)
        sigaction(handledSignals[i], &previous[i], nullptr);
    m_notifier.reset();
    close(wakePipe[0]);
    close(wakePipe[1]);
    wakePipe[0] = wakePipe[1] = -1;
}

void QuitSignals::deliver()
{
    unsigned char number = 0;
    while (read(wakePipe[0], &number, 1) == 1) {
        if (m_quit)
            m_quit(number);
    }
}

} // namespace veltrana
