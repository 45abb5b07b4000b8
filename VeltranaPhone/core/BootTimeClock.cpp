/*
 * Tells the time as one wall-clock reading plus the boot time elapsed since, and turns a timerfd
 * expiry into a coroutine resume: the descriptor becomes readable, the notifier sets an
 * AsyncResult, and the sleeper continues. When the timer cannot be created or armed, the sleep
 * falls back to systemSleep.
 */
#include "VeltranaPhone/core/BootTimeClock.h"

#include "VeltranaPhone/core/AsyncResult.h"

#include <QSocketNotifier>
#include <QUuid>

#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <memory>

namespace veltrana {

namespace {

std::chrono::nanoseconds bootTime()
{
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// Two readings taken back to back that tie a wall time to a boot time; later times are measured
// from this pair.
struct Anchor
{
    QDateTime wall = QDateTime::currentDateTimeUtc();
    std::chrono::nanoseconds boot = bootTime();
};

const Anchor &anchor()
{
    // A function-local static is initialised once, even with concurrent first calls, so later
    // calls share the same pair.
    static const Anchor once;
    return once;
}

// Owns the descriptor and closes it once, which is why copying is deleted; a negative value from a
// failed creation is held but not closed.
class FileDescriptor
{
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;

    [[nodiscard]] int get() const { return m_fd; }

private:
    int m_fd;
};

} // namespace

QDateTime bootClockNow()
{
    const auto &start = anchor();
    // With an anchor of 12:00:00 at boot second 500, a call at boot second 560 yields 12:01:00.
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(bootTime() - start.boot);
    return start.wall.addMSecs(elapsed.count());
}

QCoro::Task<void> bootClockSleep(std::chrono::milliseconds duration, CancellationToken token)
{
    token.throwIfCancelled();
    const auto timer = std::make_unique<FileDescriptor>(timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC));
    if (timer->get() < 0) {
        // No boot-time timers here: a monotonic sleep is the best left; callers re-check `now`.
        co_await systemSleep(duration, std::move(token));
        co_return;
    }
    // A zero it_value disarms a timerfd, so even "no time at all" asks for one nanosecond.
    const auto wait = std::max<std::chrono::nanoseconds>(duration, std::chrono::nanoseconds(1));
    itimerspec setting{};
    // The nanosecond field must stay below one billion, so whole seconds are split off: 1500 ms
    // becomes 1 s and 500000000 ns.
    setting.it_value.tv_sec = time_t(std::chrono::duration_cast<std::chrono::seconds>(wait).count());
    setting.it_value.tv_nsec = long((wait - std::chrono::seconds(setting.it_value.tv_sec)).count());
    if (timerfd_settime(timer->get(), 0, &setting, nullptr) != 0) {
        co_await systemSleep(duration, std::move(token));
        co_return;
    }

    AsyncResult<void> elapsed;
    // Destroyed before the descriptor it watches.
    const auto notifier = std::make_unique<QSocketNotifier>(timer->get(), QSocketNotifier::Read);
    const int fd = timer->get();
    QObject::connect(notifier.get(), &QSocketNotifier::activated, [fd, elapsed]() mutable {
        std::uint64_t expirations = 0;
        // The descriptor is non-blocking, so an activation with nothing to read fails here and the
        // wait goes on. The captured AsyncResult copy shares its state with the one awaited below.
        if (::read(fd, &expirations, sizeof expirations) == sizeof expirations)
            elapsed.setValue();
    });
    co_await elapsed.wait(std::move(token));
}

TimeSource bootClockTimeSource()
{
    return TimeSource{
        [] { return bootClockNow(); },
        // The function itself, not a wrapper, so whoever holds the time source can tell its sleep.
        &bootClockSleep,
        [] { return QUuid::createUuid(); },
    };
}

TimeSource TimeSource::systemCountingSuspend()
{
    TimeSource time = system();
    // Only the sleep is replaced; the current time and the UUIDs still come from system().
    time.sleep = bootClockTimeSource().sleep;
    return time;
}

} // namespace veltrana
