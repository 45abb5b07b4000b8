#pragma once

#include "VeltranaPhone/gfn/input/KeyboardReplayEvent.h"
#include "VeltranaPhone/gfn/session/SessionAdStateParsing.h"
#include "VeltranaPhone/gfn/session/SessionInfo.h"
#include "VeltranaPhone/gfn/stream/StreamOverlayState.h"
#include "VeltranaPhone/gfn/stream/StreamState.h"
#include "VeltranaPhone/model/GameInfo.h"
#include "VeltranaPhone/model/SessionLengthLimit.h"
#include "VeltranaPhone/model/StreamSettingsEnums.h"
#include "VeltranaPhone/model/StreamTimeWarning.h"
#include "VeltranaPhone/model/SubscriptionInfo.h"
#include "VeltranaPhone/ui/stream/session/LoadingPhase.h"

#include <QString>

#include <functional>
#include <optional>

class QQuickItem;

namespace veltrana {

// What the stream screen's view side reads and drives: the stream controller's observable share
// and the session side's actions. The app serves it with StreamScreenSessionBackend; tests with a
// fake. Main thread; `changed` is called after anything readable here changed.
class StreamScreenBackend
{
public:
    using TextCompletion = std::function<void(ControllerTextEntrySubmissionResult)>;

    virtual ~StreamScreenBackend() = default;

    // ---- The game and the session side ----
    [[nodiscard]] virtual GameInfo game() const = 0;
    [[nodiscard]] virtual int sessionEndWarningMinutes() const = 0;
    [[nodiscard]] virtual LoadingPhase loadingPhase() const = 0;
    [[nodiscard]] virtual QString loadingPhaseText() const = 0;
    [[nodiscard]] virtual std::optional<SessionInfo> createdSession() const = 0;
    [[nodiscard]] virtual QList<GameFeature> loadingBadges() const = 0;
    [[nodiscard]] virtual std::optional<SubscriptionInfo> subscription() const = 0;
    [[nodiscard]] virtual bool isEndingSession() const = 0;
    virtual void begin() = 0;
    virtual void restartAttempt() = 0;
    virtual void endSession() = 0;
    // Keeps the session on the server for a resume and closes the screen.
    virtual void leaveGame() = 0;
    virtual void handleDisappear() = 0;
    virtual void setOverlay(StreamOverlayState state) = 0;
    // A queue advert's start, pause, resume or finish (with the time watched), once per action.
    virtual void reportAdAction(QString adId, AdAction action, std::optional<qint64> watchedTimeMs) = 0;
    // The user's statistics level from now on.
    virtual void saveStatsMode(StreamStatsMode mode) = 0;

    // ---- The stream ----
    [[nodiscard]] virtual StreamState state() const = 0;
    [[nodiscard]] virtual StreamStatsMode statsMode() const = 0;
    virtual void setStatsMode(StreamStatsMode mode) = 0;
    [[nodiscard]] virtual std::optional<GFNSessionCountdown> sessionCountdown() const = 0;
    [[nodiscard]] virtual std::optional<StreamTimeWarning> timeWarning() const = 0;
    [[nodiscard]] virtual int menuPressCount() const = 0;
    [[nodiscard]] virtual int textEntryRequestCount() const = 0;
    virtual void cancelControllerTextEntry() = 0;
    // Answers once, now or when the replay ends.
    virtual void submitControllerTextEntry(QString text, TextCompletion completion) = 0;
    // A key press and release of a HID usage, and a text replay, for the on-screen keyboard.
    virtual void sendKey(int hidUsage) = 0;
    // False when the stream has no input channel: the text is dropped and `done` runs at once.
    virtual void submitTypedText(QString text, std::function<void()> done) = 0;
    // The video surface item the screen shows while streaming (a VideoSurfaceView), or null.
    virtual void attachVideoSurface(QQuickItem *surface, bool showOverlay) = 0;

    std::function<void()> changed;

protected:
    void notifyChanged()
    {
        if (changed)
            changed();
    }
};

} // namespace veltrana
