/*
 * Types a text into the game as a chain of key events. submitText plans the events and posts the
 * start; each event's send result then leads to the next event, a retry or the end. Every step
 * compares the replay's generation with the sender's, which cancelKeyboardReplay raises to stop
 * the chain. Accepted presses are remembered so that finishing or cancelling can release them, and
 * the outcome is reported on the main thread.
 */
#include "VeltranaPhone/gfn/input/InputSender.h"

#include "VeltranaPhone/gfn/input/KeyboardModifierBits.h"
#include "VeltranaPhone/gfn/input/KeyboardReplayPlanner.h"
#include "VeltranaPhone/gfn/input/MainThread.h"

#include <algorithm>

namespace veltrana {

namespace {

constexpr std::chrono::milliseconds replayEventSpacing{18};
constexpr int replayAttempts = 3;
constexpr std::size_t maximumHeldReplayKeys = 4;

// The release of a key the replay pressed: Shift and AltGr no longer count themselves.
KeyboardReplayEvent releaseOf(const KeyboardReplayEvent &down)
{
    KeyboardReplayEvent up = down;
    up.down = false;
    if (down.virtualKey == 0xA0)
        up.modifiers &= std::uint16_t(~gfnModifier::shift);
    else if (down.virtualKey == 0xA5)
        up.modifiers &= std::uint16_t(~gfnModifier::alt);
    return up;
}

} // namespace

// Calls the completion once on the main thread; a replay dropped without an outcome (its queued
// step died with the sender) reports cancelled when its last reference goes.
class InputSender::ReplayCompletionOnce
{
public:
    explicit ReplayCompletionOnce(KeyboardReplayCompletion completion) : m_completion(std::move(completion)) {}
    ~ReplayCompletionOnce() { complete(KeyboardReplayOutcome::cancelled); }
    // A copy would hold the completion a second time and could report twice.
    ReplayCompletionOnce(const ReplayCompletionOnce &) = delete;
    ReplayCompletionOnce &operator=(const ReplayCompletionOnce &) = delete;

    void complete(KeyboardReplayOutcome outcome)
    {
        KeyboardReplayCompletion completion;
        {
            // The first caller takes the completion out under the lock; later ones, the destructor
            // included, find it empty and report nothing.
            std::lock_guard lock(m_lock);
            completion = std::exchange(m_completion, {});
        }
        if (completion)
            postToMainThread([completion = std::move(completion), outcome] { completion(outcome); });
    }

private:
    std::mutex m_lock;
    KeyboardReplayCompletion m_completion;
};

struct InputSender::KeyboardReplay
{
    std::vector<KeyboardReplayEvent> events;
    // Stays 0 until startKeyboardReplay sets it to the sender's current number.
    std::uint64_t generation = 0;
    ReplayCompletionOnce completion;
};

ControllerTextEntrySubmissionResult InputSender::submitText(QString text, bool appendEnter,
                                                            KeyboardReplayCompletion completion)
{
    QString layout;
    {
        // This runs directly in the caller, not in a posted step, so the layout is copied under
        // its own lock.
        std::lock_guard lock(m_keyboardLayoutLock);
        layout = m_keyboardLayout;
    }
    KeyboardReplayPlanner::Plan plan = KeyboardReplayPlanner::plan(text, layout, appendEnter);
    // A refusal is told by the return value alone; the completion is not called.
    if (const auto *refused = std::get_if<ControllerTextEntrySubmissionResult>(&plan))
        return *refused;
    // The braces build the ReplayCompletionOnce in place, as it can be neither copied nor moved.
    // Queued steps and send callbacks share the replay and keep it alive.
    auto replay = std::shared_ptr<KeyboardReplay>(new KeyboardReplay{
        std::get<std::vector<KeyboardReplayEvent>>(std::move(plan)), 0, ReplayCompletionOnce(std::move(completion))});
    post([this, replay] { startKeyboardReplay(replay); });
    return ControllerTextEntrySubmissionResult::accepted;
}

void InputSender::startKeyboardReplay(std::shared_ptr<KeyboardReplay> replay)
{
    // Must come before the generation is read: it raises the number, so the earlier replay's steps
    // stop and this one's carry on.
    cancelKeyboardReplay();
    replay->generation = m_keyboardReplayGeneration;
    releaseHeldInput();
    // The typed keys must not mix with controller input.
    sendPauseNeutralSnapshots();
    replayKeyboardEvent(std::move(replay), 0, 1);
}

void InputSender::cancelKeyboardReplay()
{
    // Raised before any release is sent, so a result that arrives for the old replay is already
    // recognised as outdated.
    ++m_keyboardReplayGeneration;
    auto releases = std::make_shared<const std::vector<KeyboardReplayEvent>>(takeReplayReleaseEvents());
    sendReleasesInSequence(std::move(releases), 0, {});
}

void InputSender::replayKeyboardEvent(std::shared_ptr<KeyboardReplay> replay, std::size_t index, int attempt)
{
    if (replay->generation != m_keyboardReplayGeneration) {
        replay->completion.complete(KeyboardReplayOutcome::cancelled);
        return;
    }
    // Also the way out for an empty plan, which completes without sending an event.
    if (index >= replay->events.size()) {
        finishKeyboardReplay(std::move(replay), KeyboardReplayOutcome::completed);
        return;
    }
    const KeyboardReplayEvent &e = replay->events[index];
    sendKeyboardEvent(e.down, e.virtualKey, e.scanCode, e.modifiers,
                      [replay, index, attempt](InputSendDisposition disposition, InputSender *sender) {
                          // Without a sender only the shared replay may be used, which is why the
                          // callback does not capture this.
                          if (!sender) {
                              replay->completion.complete(KeyboardReplayOutcome::cancelled);
                              return;
                          }
                          sender->handleReplaySendResult(replay, index, attempt, disposition);
                      });
}

void InputSender::handleReplaySendResult(std::shared_ptr<KeyboardReplay> replay, std::size_t index, int attempt,
                                         InputSendDisposition disposition)
{
    const KeyboardReplayEvent &e = replay->events[index];
    const bool accepted = disposition == InputSendDisposition::accepted;
    if (replay->generation != m_keyboardReplayGeneration) {
        // The cancel released what it knew of; this press landed after it.
        if (accepted && e.down) {
            // The press is not in the accepted list, so no other release would cover it. The
            // cancelled outcome waits for the result of this release.
            const KeyboardReplayEvent up = releaseOf(e);
            sendKeyboardEvent(false, up.virtualKey, up.scanCode, up.modifiers,
                              [replay](InputSendDisposition, InputSender *) {
                                  replay->completion.complete(KeyboardReplayOutcome::cancelled);
                              });
        } else {
            replay->completion.complete(KeyboardReplayOutcome::cancelled);
        }
        return;
    }
    if (accepted) {
        recordAcceptedReplayEvent(e);
        // The next event starts again at attempt 1, so the limit counts tries per event and not
        // per text.
        after(replayEventSpacing, [this, replay, index] { replayKeyboardEvent(replay, index + 1, 1); });
    } else if (attempt >= replayAttempts) {
        // Attempts 1 and 2 are repeated after the spacing; a third refusal ends the whole replay,
        // since leaving out one event would change the text.
        finishKeyboardReplay(std::move(replay), KeyboardReplayOutcome::failed);
    } else {
        after(replayEventSpacing, [this, replay, index, attempt] { replayKeyboardEvent(replay, index, attempt + 1); });
    }
}

void InputSender::recordAcceptedReplayEvent(const KeyboardReplayEvent &e)
{
    const auto sameKey = [&](const KeyboardReplayEvent &held) {
        return held.virtualKey == e.virtualKey && held.scanCode == e.scanCode;
    };
    if (!e.down) {
        // Searches from the newest press. A reverse iterator's base() points one element past its
        // own, so std::next is needed to erase the one found.
        const auto last = std::find_if(m_acceptedReplayDownEvents.rbegin(), m_acceptedReplayDownEvents.rend(), sameKey);
        if (last != m_acceptedReplayDownEvents.rend())
            m_acceptedReplayDownEvents.erase(std::next(last).base());
        return;
    }
    // A repeated down is kept once, so one release is enough for it.
    if (std::any_of(m_acceptedReplayDownEvents.begin(), m_acceptedReplayDownEvents.end(), sameKey))
        return;
    if (m_acceptedReplayDownEvents.size() >= maximumHeldReplayKeys) {
        // More keys down than a plan ever holds: do not leave this one stuck.
        const KeyboardReplayEvent up = releaseOf(e);
        sendKeyboardEvent(false, up.virtualKey, up.scanCode, up.modifiers);
        return;
    }
    m_acceptedReplayDownEvents.push_back(e);
}

std::vector<KeyboardReplayEvent> InputSender::takeReplayReleaseEvents()
{
    std::vector<KeyboardReplayEvent> releases;
    // Newest first: after Shift and then a letter, the letter is released before Shift. The list
    // is then cleared, so a second call releases nothing twice.
    for (auto it = m_acceptedReplayDownEvents.rbegin(); it != m_acceptedReplayDownEvents.rend(); ++it)
        releases.push_back(releaseOf(*it));
    m_acceptedReplayDownEvents.clear();
    return releases;
}

void InputSender::finishKeyboardReplay(std::shared_ptr<KeyboardReplay> replay, KeyboardReplayOutcome outcome)
{
    auto releases = std::make_shared<const std::vector<KeyboardReplayEvent>>(takeReplayReleaseEvents());
    sendReleasesInSequence(std::move(releases), 0, [replay, outcome](InputSender *sender) {
        // Compared again after the releases, so a cancel that came while they were being sent
        // turns a completed or failed outcome into cancelled.
        const bool current = sender && replay->generation == sender->m_keyboardReplayGeneration;
        replay->completion.complete(current ? outcome : KeyboardReplayOutcome::cancelled);
    });
}

void InputSender::sendReleasesInSequence(std::shared_ptr<const std::vector<KeyboardReplayEvent>> releases,
                                         std::size_t index, ReleasesDone done)
{
    // An empty list gets here at once, so done is called even when no key was held.
    if (index >= releases->size()) {
        if (done)
            done(this);
        return;
    }
    const KeyboardReplayEvent &up = (*releases)[index];
    // The next release is sent from this one's callback, whatever its disposition, which keeps
    // them in order. If the sender is gone, the chain ends and done gets null.
    sendKeyboardEvent(false, up.virtualKey, up.scanCode, up.modifiers,
                      [releases, index, done = std::move(done)](InputSendDisposition, InputSender *sender) mutable {
                          if (sender)
                              sender->sendReleasesInSequence(std::move(releases), index + 1, std::move(done));
                          else if (done)
                              done(nullptr);
                      });
}

} // namespace veltrana
