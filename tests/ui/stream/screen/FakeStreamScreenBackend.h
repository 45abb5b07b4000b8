/*
 * A scripted backend for stream screen tests. A test writes the public fields, the getters return
 * them unchanged, and what the screen asks for is collected in lists to compare afterwards.
 * Writing a field tells nobody: the change reaches listeners through set() or update(). Text
 * submissions can be left open, so a test decides when their completion runs.
 */
#pragma once

#include "VeltranaPhone/ui/stream/screen/StreamScreenBackend.h"

#include <QStringList>

namespace veltrana::testing {

// The session side and the stream as the screen sees them, set by the test; every action is
// recorded by name.
class FakeStreamScreenBackend final : public StreamScreenBackend
{
public:
    GameInfo gameInfo;
    int warningMinutes = 5;
    LoadingPhase phase = LoadingPhase::finding();
    QString phaseText = QStringLiteral("Connecting to a game server…");
    std::optional<SessionInfo> session;
    QList<GameFeature> badges;
    std::optional<SubscriptionInfo> membership;
    bool ending = false;
    StreamState streamState = StreamState::idle();
    StreamStatsMode stats = StreamStatsMode::off;
    std::optional<GFNSessionCountdown> countdown;
    std::optional<StreamTimeWarning> warning;
    // Nothing here raises these two counters. A test increases them and then calls update().
    int menuPresses = 0;
    int textEntryRequests = 0;
    QStringList actions;
    QList<StreamOverlayState> overlays;
    QList<StreamStatsMode> savedModes;
    QList<int> keys;
    QStringList texts;
    // The completion of the latest typed text. It stays here until the test calls it, and a
    // further submission replaces it.
    std::function<void()> pendingTypedText;
    // The controller's answer to a submission: at once, or held until `answer` runs.
    std::optional<ControllerTextEntrySubmissionResult> immediateResult;
    // Set while a submission waits for its answer, which also makes a second one fail.
    TextCompletion held;

    // Stores the state before notifying, so listeners that read it back see the new one.
    void set(StreamState state)
    {
        streamState = std::move(state);
        notifyChanged();
    }
    void update() { notifyChanged(); }
    // Needs a submission in flight, as the held completion is called without a check.
    void answer(ControllerTextEntrySubmissionResult result)
    {
        auto completion = std::move(held);
        // Cleared before the call because the completion may submit again. That submission must
        // find the slot free, and clearing afterwards would wipe its completion.
        held = nullptr;
        completion(result);
    }

    [[nodiscard]] GameInfo game() const override { return gameInfo; }
    [[nodiscard]] int sessionEndWarningMinutes() const override { return warningMinutes; }
    [[nodiscard]] LoadingPhase loadingPhase() const override { return phase; }
    [[nodiscard]] QString loadingPhaseText() const override { return phaseText; }
    [[nodiscard]] std::optional<SessionInfo> createdSession() const override { return session; }
    [[nodiscard]] QList<GameFeature> loadingBadges() const override { return badges; }
    [[nodiscard]] std::optional<SubscriptionInfo> subscription() const override { return membership; }
    [[nodiscard]] bool isEndingSession() const override { return ending; }
    void begin() override { actions << QStringLiteral("begin"); }
    void restartAttempt() override { actions << QStringLiteral("restart"); }
    void endSession() override
    {
        // As the session side does: the first end counts, later ones do nothing.
        if (ending)
            return;
        // Set before notifying, so a listener that ends the session again in response returns
        // early and "end" is recorded once.
        ending = true;
        actions << QStringLiteral("end");
        notifyChanged();
    }
    void leaveGame() override { actions << QStringLiteral("leave"); }
    void handleDisappear() override { actions << QStringLiteral("disappear"); }
    // Overlays have a list of their own, so their order relative to the entries in actions is not
    // kept.
    void setOverlay(StreamOverlayState state) override { overlays << state; }
    void saveStatsMode(StreamStatsMode mode) override { savedModes << mode; }
    void reportAdAction(QString adId, AdAction action, std::optional<qint64> watched) override
    {
        // A missing watch time is written as -1, which keeps it apart from a real 0. A watch time
        // of 1500 gives an entry ending in "1500".
        actions << QStringLiteral("ad %1 %2 %3").arg(adId).arg(int(action)).arg(watched.value_or(-1));
    }
    [[nodiscard]] StreamState state() const override { return streamState; }
    [[nodiscard]] StreamStatsMode statsMode() const override { return stats; }
    // Changes the current mode only: it neither notifies nor adds to savedModes, which
    // saveStatsMode() alone fills.
    void setStatsMode(StreamStatsMode mode) override { stats = mode; }
    [[nodiscard]] std::optional<GFNSessionCountdown> sessionCountdown() const override { return countdown; }
    [[nodiscard]] std::optional<StreamTimeWarning> timeWarning() const override { return warning; }
    [[nodiscard]] int menuPressCount() const override { return menuPresses; }
    [[nodiscard]] int textEntryRequestCount() const override { return textEntryRequests; }
    void cancelControllerTextEntry() override { actions << QStringLiteral("cancelTextEntry"); }
    void submitControllerTextEntry(QString text, TextCompletion completion) override
    {
        // Recorded before the outcome is known, so refused submissions are listed too.
        texts << text;
        // A preset result wins even while another submission is held, and leaves that one
        // untouched.
        if (immediateResult) {
            completion(*immediateResult);
            return;
        }
        if (held) {
            // One replay at a time, as the stream controller answers a second submission.
            completion(ControllerTextEntrySubmissionResult::sendFailed);
            return;
        }
        held = std::move(completion);
    }
    void sendKey(int usage) override { keys << usage; }
    void submitTypedText(QString text, std::function<void()> done) override
    {
        // Shares its list with the controller's text entries, so texts shows both kinds in the
        // order they came.
        texts << text;
        pendingTypedText = std::move(done);
    }
    void attachVideoSurface(QQuickItem *, bool showOverlay) override
    {
        // Only the overlay choice is recorded. The surface itself is ignored.
        actions << (showOverlay ? QStringLiteral("attach+overlay") : QStringLiteral("attach"));
    }
};

} // namespace veltrana::testing
