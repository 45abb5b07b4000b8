/*
 * Turns the loading phase into a bar value that only rises while the bar runs. targetFor() picks a
 * target from the phase, queue position or set-up time and keeps its anchors in the lifecycle;
 * nextLoadingProgress() goes part of the way there. The timer drives tick(), which stores and
 * signals a changed value.
 */
#include "VeltranaPhone/ui/stream/screen/StreamLoadingProgress.h"

#include <algorithm>

namespace veltrana {

namespace {

std::optional<double> targetFor(const LoadingPhase &phase, std::optional<double> seatSetupEta, const QDateTime &now,
                                StreamLoadingProgressLifecycle &lifecycle)
{
    using Kind = LoadingPhase::Kind;
    switch (phase.kind) {
    case Kind::finding:
    case Kind::cleaningUp:
        lifecycle.prepareStartedAt.reset();
        return 0.06;
    case Kind::inQueue: {
        lifecycle.prepareStartedAt.reset();
        if (!phase.queuePosition)
            return 0.25;
        const qint64 position = *phase.queuePosition;
        // The anchor follows a growing position. Seen first at 20 and now at 5, moved is 0.75 and
        // the target 0.4325.
        if (!lifecycle.queueAnchor || *lifecycle.queueAnchor < position)
            lifecycle.queueAnchor = position;
        // At least 1, so position 0 doesn't divide by zero.
        const double anchor = double(std::max<qint64>(*lifecycle.queueAnchor, 1));
        const double moved = (anchor - double(position)) / anchor;
        return moved <= 0 ? 0.08 : 0.08 + 0.47 * std::min(moved, 1.0);
    }
    case Kind::preparing: {
        if (!lifecycle.prepareStartedAt)
            lifecycle.prepareStartedAt = now;
        // Only a changed estimate restarts the countdown; the same value passed again on each tick
        // must not.
        if (seatSetupEta && lifecycle.prepareEta != seatSetupEta) {
            lifecycle.prepareEta = seatSetupEta;
            lifecycle.prepareEtaAt = now;
        }
        const double elapsed = double(lifecycle.prepareStartedAt->msecsTo(now)) / 1000.0;
        const double remaining = lifecycle.prepareEta && lifecycle.prepareEtaAt
            ? *lifecycle.prepareEta - double(lifecycle.prepareEtaAt->msecsTo(now)) / 1000.0
            : 30.0 - elapsed;
        // Without an estimate the total is 30 s: after 15 s the ratio is 0.5 and the target 0.755.
        // Once the time has run out, the ratio stays at 1 and the target at 0.96.
        const double total = elapsed + std::max(remaining, 0.0);
        // Short totals use a fixed four seconds, which also avoids dividing by a total of 0.
        const double ratio = total <= 4 ? elapsed * 0.25 : elapsed / total;
        return 0.55 + 0.41 * std::min(ratio, 1.0);
    }
    case Kind::connecting:
    case Kind::timedOut:
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace

double nextLoadingProgress(double progress, const LoadingPhase &phase, std::optional<double> seatSetupEta,
                           const QDateTime &now, StreamLoadingProgressLifecycle &lifecycle)
{
    const std::optional<double> target = targetFor(phase, seatSetupEta, now, lifecycle);
    if (!target || *target <= progress)
        return progress;
    // The small constant lets the bar reach its target instead of creeping ever slower, and min()
    // prevents overshoot. From 0 towards 0.06 the first step gives 0.0078.
    return std::min(progress + (*target - progress) * 0.12 + 0.0006, *target);
}

StreamLoadingProgress::StreamLoadingProgress(Now now, QObject *parent)
    : QObject(parent), m_now(now ? std::move(now) : Now([] { return QDateTime::currentDateTimeUtc(); }))
{
    m_timer.setInterval(100);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &StreamLoadingProgress::tick);
}

void StreamLoadingProgress::setInput(const LoadingPhase &phase, std::optional<double> seatSetupEta)
{
    if (m_phase == phase && m_seatSetupEta == seatSetupEta)
        return;
    m_phase = phase;
    m_seatSetupEta = seatSetupEta;
    // A new input ticks at once, as a restarted ticking task does.
    if (m_timer.isActive()) {
        tick();
        // Restarts the interval, so the next tick comes a full 100 ms after this one.
        m_timer.start();
    }
}

void StreamLoadingProgress::setRunning(bool running)
{
    if (running == m_timer.isActive())
        return;
    if (!running) {
        m_timer.stop();
        return;
    }
    // Anchors are cleared before the first tick, or time spent hidden would count as set-up time.
    m_lifecycle = {};
    if (m_progress != 0) {
        m_progress = 0;
        Q_EMIT progressChanged();
    }
    tick();
    m_timer.start();
}

void StreamLoadingProgress::tick()
{
    const double next = nextLoadingProgress(m_progress, m_phase, m_seatSetupEta, m_now(), m_lifecycle);
    if (next == m_progress)
        return;
    m_progress = next;
    Q_EMIT progressChanged();
}

} // namespace veltrana
