#pragma once

#include "VeltranaPhone/media/MicrophoneTelemetry.h"

#include <QObject>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace veltrana {

namespace microphoneactivity {
// Whether a new sample is worth a redraw: the capture state changed, the level moved by at
// least 0.015, or it fell to exactly zero (so silence always shows).
[[nodiscard]] bool shouldStore(const MicrophoneActivitySnapshot &stored, const MicrophoneActivitySnapshot &next);
// The meter's fill: 0...1, with anything below zero or not a number as 0.
[[nodiscard]] double clampedLevel(double level);
} // namespace microphoneactivity

// The microphone indicator of the statistics header: polls the shared audio device's telemetry
// every 50 ms while the microphone is requested for the connection.
class MicrophoneActivityModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool requested READ requested WRITE setRequested NOTIFY requestedChanged)
    Q_PROPERTY(bool active READ active NOTIFY activityChanged)
    Q_PROPERTY(double level READ level NOTIFY activityChanged)
    Q_PROPERTY(QString accessibleName READ accessibleName CONSTANT)
    Q_PROPERTY(QString accessibleValue READ accessibleValue NOTIFY activityChanged)

public:
    static constexpr int samplePeriodMs = 50;
    using SampleFunction = std::function<MicrophoneActivitySnapshot()>;

    // Default: the shared audio device's microphone telemetry.
    explicit MicrophoneActivityModel(QObject *parent = nullptr);
    explicit MicrophoneActivityModel(SampleFunction sample, QObject *parent = nullptr);

    [[nodiscard]] bool requested() const { return m_requested; }
    void setRequested(bool requested);
    [[nodiscard]] bool active() const { return m_requested && m_activity.isCapturing; }
    // The level the meter shows: the stored one while active, else 0.
    [[nodiscard]] double level() const { return active() ? microphoneactivity::clampedLevel(m_activity.level) : 0; }
    [[nodiscard]] QString accessibleName() const;
    [[nodiscard]] QString accessibleValue() const;
    [[nodiscard]] const MicrophoneActivitySnapshot &activity() const { return m_activity; }
    [[nodiscard]] bool isSampling() const { return m_timer.isActive(); }

    // One poll; the timer calls it every 50 ms while the microphone is requested.
    void sample();

Q_SIGNALS:
    void requestedChanged();
    void activityChanged();

private:
    void store(const MicrophoneActivitySnapshot &snapshot);

    SampleFunction m_sample;
    bool m_requested = false;
    MicrophoneActivitySnapshot m_activity;
    QTimer m_timer;
};

} // namespace veltrana
