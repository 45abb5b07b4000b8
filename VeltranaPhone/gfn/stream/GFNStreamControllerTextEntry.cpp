#include "VeltranaPhone/gfn/stream/GFNStreamController.h"

namespace veltrana {

void GFNStreamController::setTextEntry(ControllerTextEntryReplayLifecycle lifecycle)
{
    // An in-place update of the record: announced whether or not it changed.
    m_textEntry = lifecycle;
    Q_EMIT controllerTextEntryReplayLifecycleChanged();
}

void GFNStreamController::setOverlayInputPaused(bool paused)
{
    write(m_overlayInputPaused, paused, &GFNStreamController::overlayInputPausedChanged);
}

InputSender::KeyboardReplayCompletion GFNStreamController::completionOnMainThread(std::function<void(bool)> sent)
{
    // The sender already reports on the main thread; only the meaning is turned around.
    return [sent = std::move(sent)](KeyboardReplayOutcome outcome) {
        if (sent)
            sent(outcome == KeyboardReplayOutcome::completed);
    };
}

void GFNStreamController::updateInputPause()
{
    if (!m_inputSender)
        return;
    m_inputSender->setPaused(m_overlayInputPaused || m_textEntry.controllerTextEntryActive
                             || m_textEntry.replayInputPaused);
}

void GFNStreamController::beginControllerTextEntry()
{
    if (!m_state.is(StreamState::Case::streaming))
        return;
    if (m_textEntry.controllerTextEntryActive || m_textEntry.pendingReplay)
        return;
    auto lifecycle = m_textEntry;
    lifecycle.controllerTextEntryActive = true;
    lifecycle.replayInputPaused = false;
    setTextEntry(lifecycle);
    updateInputPause();
    ++m_textEntryRequestCount;
    Q_EMIT textEntryRequestCountChanged();
}

void GFNStreamController::submitControllerTextEntry(QString text, ControllerTextEntryCompletion completion)
{
    if (!m_inputSender) {
        cancelControllerTextEntry();
        if (completion)
            completion(ControllerTextEntrySubmissionResult::sendFailed);
        return;
    }
    if (m_pendingTextEntry || m_textEntry.pendingReplay) {
        // One replay at a time; the text-entry panel still needs its answer, or it would stay
        // "sending" for good.
        if (completion)
            completion(ControllerTextEntrySubmissionResult::sendFailed);
        return;
    }
    auto lifecycle = m_textEntry;
    const int token = ++lifecycle.nextGeneration;
    lifecycle.pendingReplay = token;
    setTextEntry(lifecycle);
    m_pendingTextEntry = PendingControllerTextEntryReplay{token, std::move(completion)};

    QPointer<GFNStreamController> self(this);
    // The sender reports the end of its replay on the main thread.
    const auto result = m_inputSender->submitText(text, true, [self, token](KeyboardReplayOutcome outcome) {
        if (self)
            self->completeControllerTextEntryReplay(token, outcome == KeyboardReplayOutcome::completed
                                                               ? ControllerTextEntrySubmissionResult::accepted
                                                               : ControllerTextEntrySubmissionResult::sendFailed);
    });
    if (result == ControllerTextEntrySubmissionResult::accepted) {
        if (m_textEntry.pendingReplay == token) {
            auto replaying = m_textEntry;
            replaying.controllerTextEntryActive = false;
            replaying.replayInputPaused = true;
            setTextEntry(replaying);
        }
        updateInputPause();
        return;
    }
    ControllerTextEntryCompletion refused;
    if (m_pendingTextEntry && m_pendingTextEntry->token == token)
        refused = m_pendingTextEntry->completion;
    finishControllerTextEntryReplay(token);
    const auto mapped = result == ControllerTextEntrySubmissionResult::unsupportedCharacters
            || result == ControllerTextEntrySubmissionResult::unsupportedKeyboardLayout
        ? result
        : ControllerTextEntrySubmissionResult::tooLong;
    if (refused)
        refused(mapped);
}

void GFNStreamController::cancelControllerTextEntry()
{
    auto lifecycle = m_textEntry;
    lifecycle.controllerTextEntryActive = false;
    lifecycle.replayInputPaused = false;
    lifecycle.pendingReplay.reset();
    setTextEntry(lifecycle);
    auto pending = std::exchange(m_pendingTextEntry, std::nullopt);
    updateInputPause();
    if (pending && pending->completion)
        pending->completion(ControllerTextEntrySubmissionResult::sendFailed);
}

void GFNStreamController::completeControllerTextEntryReplay(int token, ControllerTextEntrySubmissionResult result)
{
    if (m_textEntry.pendingReplay != token)
        return;
    auto lifecycle = m_textEntry;
    lifecycle.pendingReplay.reset();
    lifecycle.controllerTextEntryActive = false;
    lifecycle.replayInputPaused = false;
    setTextEntry(lifecycle);
    if (m_pendingTextEntry && m_pendingTextEntry->token == token) {
        auto pending = std::exchange(m_pendingTextEntry, std::nullopt);
        updateInputPause();
        if (pending->completion)
            pending->completion(result);
    }
}

void GFNStreamController::finishControllerTextEntryReplay(int token)
{
    if (m_textEntry.pendingReplay == token) {
        auto lifecycle = m_textEntry;
        lifecycle.pendingReplay.reset();
        lifecycle.replayInputPaused = false;
        setTextEntry(lifecycle);
    }
    if (m_pendingTextEntry && m_pendingTextEntry->token == token)
        m_pendingTextEntry.reset();
}

} // namespace veltrana
