/*
 * Turns timerfd expirations into tick calls on the thread whose event loop serves the notifier.
 * start arms the descriptor and connects the notifier, onReadable drains the count and runs the
 * tick, and stop takes both down. m_fd also marks the running state.
 */
#include "VeltranaPhone/gfn/input/MonotonicSamplerTimer.h"

#include "VeltranaPhone/core/Logging.h"

#include <QSocketNotifier>

#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace veltrana {

namespace {
// Splits into seconds and remainder: 1,500,000,000 ns gives {1, 500000000}.
timespec toTimespec(std::chrono::nanoseconds value)
{
    const auto count = value.count();
    return timespec{time_t(count / 1'000'000'000), long(count % 1'000'000'000)};
}
} // namespace

MonotonicSamplerTimer::MonotonicSamplerTimer() = default;

MonotonicSamplerTimer::~MonotonicSamplerTimer()
{
    stop();
}

void MonotonicSamplerTimer::start(std::chrono::nanoseconds period, std::function<void()> tick)
{
    stop();
    m_fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (m_fd < 0) {
        qCCritical(lcInput).noquote() << "[Input] sampler timer unavailable:" << std::strerror(errno);
        return;
    }
    itimerspec schedule{};
    schedule.it_interval = toTimespec(period);
    schedule.it_value = timespec{0, 1}; // zero would disarm; one nanosecond is "now"
    timerfd_settime(m_fd, 0, &schedule, nullptr);
    m_tick = std::move(tick);
    m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(),
                     [this] { onReadable(); });
}

void MonotonicSamplerTimer::stop()
{
    if (m_notifier) {
        // stop may run inside the notifier's own signal (a tick that stops the sampler).
        m_notifier->setEnabled(false);
        m_notifier->disconnect();
        m_notifier.release()->deleteLater();
    }
    m_tick = nullptr;
    // The notifier is already disabled, so the event loop no longer watches this descriptor number
    // when the system reuses it.
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

void MonotonicSamplerTimer::onReadable()
{
    // Reading resets the count; without it the descriptor would stay readable and fire again at
    // once. Several missed periods still give one tick.
    std::uint64_t expirations = 0;
    if (::read(m_fd, &expirations, sizeof expirations) != sizeof expirations || expirations == 0)
        return;
    if (m_tick) {
        // The tick may stop this timer; keep the function alive while it runs.
        const std::function<void()> tick = m_tick;
        tick();
    }
}

} // namespace veltrana
