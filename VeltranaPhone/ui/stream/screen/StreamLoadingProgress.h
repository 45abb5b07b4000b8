#pragma once

#include "VeltranaPhone/ui/stream/session/LoadingPhase.h"

#include <QDateTime>
#include <QObject>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace veltrana {

// The anchors the loading bar keeps from tick to tick while it is shown.
struct StreamLoadingProgressLifecycle
{
    std::optional<qint64> queueAnchor; // the highest queue position seen
    std::optional<QDateTime> prepareStartedAt;
    std::optional<double> prepareEta; // seconds
    std::optional<QDateTime> prepareEtaAt;
};

// One tick: the bar's next value for the phase, closing 12 % of the gap to its target; never
// below `progress`, and `progress` itself during connecting and timed out.
[[nodiscard]] double nextLoadingProgress(double progress, const LoadingPhase &phase, std::optional<double> seatSetupEta,
                                         const QDateTime &now, StreamLoadingProgressLifecycle &lifecycle);

// The loading bar: the service gives no overall figure, so queue position and seat set-up
// estimate are turned into a bar that glides forward at 10 Hz and never moves back.
class StreamLoadingProgress : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the stream screen")
    Q_PROPERTY(double progress READ progress NOTIFY progressChanged)

public:
    using Now = std::function<QDateTime()>;
    explicit StreamLoadingProgress(Now now = {}, QObject *parent = nullptr);

    [[nodiscard]] double progress() const { return m_progress; }
    void setInput(const LoadingPhase &phase, std::optional<double> seatSetupEta);
    // Starts or stops the 0.1 s ticks (the bar is on screen or not); a bar shown again starts at 0.
    void setRunning(bool running);
    void tick();

Q_SIGNALS:
    void progressChanged();

private:
    Now m_now;
    QTimer m_timer;
    double m_progress = 0;
    LoadingPhase m_phase;
    std::optional<double> m_seatSetupEta;
    StreamLoadingProgressLifecycle m_lifecycle;
};

} // namespace veltrana
