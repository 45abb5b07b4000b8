/*
 * Turns polled microphone snapshots into properties that change only when the indicator has
 * something new to show. While the microphone is requested, each timer tick fetches a snapshot
 * through m_sample, shouldStore filters it and store publishes it. Withdrawing the request stops
 * the timer and publishes an empty snapshot.
 */
#include "VeltranaPhone/ui/stream/overlay/MicrophoneActivityModel.h"

#include "VeltranaPhone/localization/Localization.h"
#include "VeltranaPhone/media/CloudAudioDevice.h"

#include <cmath>

namespace veltrana {

namespace microphoneactivity {

bool shouldStore(const MicrophoneActivitySnapshot &stored, const MicrophoneActivitySnapshot &next)
{
    // The comparison is with the stored level, not the previous sample, so slow drift adds up:
    // from 0.100, a sample of 0.110 is skipped and 0.116 is stored. The last test lets a stored
    // 0.010 fall to 0, a step too small for the threshold.
    return next.isCapturing != stored.isCapturing || std::abs(next.level - stored.level) >= 0.015
        || (next.level == 0 && stored.level != 0);
}

double clampedLevel(double level)
{
    // Negated so that NaN, which fails every ordered comparison, takes this branch too.
    if (!(level > 0))
        return 0;
    return std::min(level, 1.0);
}

} // namespace microphoneactivity

MicrophoneActivityModel::MicrophoneActivityModel(QObject *parent)
    : MicrophoneActivityModel([] { return CloudAudioDevice::shared()->microphoneTelemetry().snapshot(); }, parent)
{
}

MicrophoneActivityModel::MicrophoneActivityModel(SampleFunction sample, QObject *parent)
    : QObject(parent), m_sample(std::move(sample))
{
    m_timer.setInterval(samplePeriodMs);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &MicrophoneActivityModel::sample);
}

void MicrophoneActivityModel::setRequested(bool requested)
{
    if (m_requested == requested)
        return;
    m_requested = requested;
    Q_EMIT requestedChanged();
    if (!requested) {
        // The indicator goes dark at once rather than at the next poll.
        m_timer.stop();
        store({});
        return;
    }
    // The first sample is taken now, for the timer fires only after a full period.
    sample();
    m_timer.start();
}

void MicrophoneActivityModel::sample()
{
    if (!m_requested)
        return;
    const MicrophoneActivitySnapshot next = m_sample();
    if (microphoneactivity::shouldStore(m_activity, next))
        store(next);
}

void MicrophoneActivityModel::store(const MicrophoneActivitySnapshot &snapshot)
{
    if (m_activity == snapshot)
        return;
    m_activity = snapshot;
    Q_EMIT activityChanged();
}

QString MicrophoneActivityModel::accessibleName() const
{
    return localizedString(QStringLiteral("microphone"));
}

QString MicrophoneActivityModel::accessibleValue() const
{
    return localizedString(active() ? QStringLiteral("on") : QStringLiteral("off"));
}

} // namespace veltrana
