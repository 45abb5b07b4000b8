/*
 * Records a controller chord as the text input trigger by polling the controllers while listening
 * is on. A flip between idle and listening starts a new run; a listening run claims controllers,
 * feeds their readings to the capture state and acts on the outcome, until a chord is accepted,
 * time runs out or the run is cancelled. An accepted chord is stored and announced, and a rejected
 * one leaves a message while listening goes on. State changes must go through setCaptureState,
 * which emits the signals and restarts the run.
 */
#include "VeltranaPhone/ui/settings/model/TextInputTriggerSequenceCapture.h"

#include "VeltranaPhone/core/Errors.h"
#include "VeltranaPhone/ui/settings/model/SettingsText.h"
#include "VeltranaPhone/platform/gamepad/ControllerGestureClaim.h"

#include <QPointer>

namespace veltrana {

RequiredHooks TextInputTriggerSequenceCapture::Parts::requiredHooks() const
{
    RequiredHooks hooks(QStringLiteral("TextInputTriggerSequenceCapture::Parts"));
    hooks("controllers", controllers)("now", now)("sleep", sleep)("claims", claims);
    return hooks;
}

TextInputTriggerSequenceCapture::TextInputTriggerSequenceCapture(Parts parts, ControllerButtonSequence sequence,
                                                                 OverlayTriggerButton overlayTriggerButton,
                                                                 bool steamOverlayGestureEnabled, QObject *parent)
    : QObject(parent),
      m_parts(std::move(parts)),
      m_sequence(std::move(sequence)),
      m_overlayTriggerButton(overlayTriggerButton),
      m_steamOverlayGestureEnabled(steamOverlayGestureEnabled),
      m_focusedControl(FocusedControl::startListening)
{
    // The hooks are called further down without being tested, so a missing one has to be caught
    // here.
    m_parts.requiredHooks().check();
}

TextInputTriggerSequenceCapture::~TextInputTriggerSequenceCapture()
{
    // The capture coroutine may be waiting in its sleep and can outlive this object; cancelling
    // its token tells it to end.
    if (m_run)
        m_run->cancel();
}

std::optional<ControllerButtonSequence> TextInputTriggerSequenceCapture::displayedSequence() const
{
    // Buttons held right now win over the last detected chord, which shows again once none is
    // held.
    if (!m_captureState.liveButtons.empty())
        return chordOf(m_captureState.liveButtons);
    return m_lastDetectedSequence;
}

QString TextInputTriggerSequenceCapture::phaseName() const
{
    using Phase = ControllerShortcutCaptureState::Phase;
    switch (m_captureState.phase) {
    case Phase::idle:
        return QStringLiteral("idle");
    case Phase::arming:
        return QStringLiteral("arming");
    case Phase::waiting:
        return QStringLiteral("waiting");
    case Phase::collecting:
        return QStringLiteral("collecting");
    }
    return {};
}

QString TextInputTriggerSequenceCapture::statusText() const
{
    using Phase = ControllerShortcutCaptureState::Phase;
    switch (m_captureState.phase) {
    case Phase::idle:
        return {};
    case Phase::arming:
        return settingsText("release_buttons_to_begin");
    case Phase::waiting:
        return settingsText("press_buttons_now");
    case Phase::collecting:
        return settingsText("release_buttons_to_save");
    }
    return {};
}

QString TextInputTriggerSequenceCapture::detectedSequenceText() const
{
    const auto shown = displayedSequence();
    return shown ? shown->localizedLabel() : QString();
}

QString TextInputTriggerSequenceCapture::focusedControlName() const
{
    if (!m_focusedControl)
        return {};
    switch (*m_focusedControl) {
    case FocusedControl::startListening:
        return QStringLiteral("startListening");
    case FocusedControl::back:
        return QStringLiteral("back");
    case FocusedControl::capture:
        return QStringLiteral("capture");
    }
    return {};
}

void TextInputTriggerSequenceCapture::setFocusedControlName(const QString &name)
{
    // A name outside these three clears the focus instead of being ignored.
    if (name == u"startListening")
        setFocusedControl(FocusedControl::startListening);
    else if (name == u"back")
        setFocusedControl(FocusedControl::back);
    else if (name == u"capture")
        setFocusedControl(FocusedControl::capture);
    else
        setFocusedControl(std::nullopt);
}

std::optional<QString> TextInputTriggerSequenceCapture::validationText(const ControllerButtonSequence &sequence) const
{
    const auto issue = sequence.validationError(m_overlayTriggerButton, m_steamOverlayGestureEnabled);
    if (!issue)
        return std::nullopt;
    return localizedString(textKey(*issue));
}

void TextInputTriggerSequenceCapture::startListening()
{
    setLastDetectedSequence(std::nullopt);
    setValidationMessage(std::nullopt);
    // With a controller present, listening begins in the arming phase, whose status text asks for
    // the buttons to be released. Without one, the state keeps its defaults and the outcome below
    // only sets the message.
    const auto readings = captureReadings(m_parts.controllers());
    ControllerShortcutCaptureState state;
    if (!readings.empty())
        state.phase = ControllerShortcutCaptureState::Phase::arming;
    // A flip to listening starts the run at once, so the first round of polling already happens
    // inside this call.
    setCaptureState(state);
    applyOutcome({readings.empty() ? ControllerShortcutCaptureOutcome::Kind::noController
                                   : ControllerShortcutCaptureOutcome::Kind::none,
                  {}});
}

void TextInputTriggerSequenceCapture::stopListening()
{
    if (m_run)
        m_run->cancel();
    m_run.reset();
    // If listening was on, this reset starts a short new run, which puts the focus back on the
    // start control and ends.
    setCaptureState({});
}

void TextInputTriggerSequenceCapture::processReadings(const std::vector<ControllerShortcutCaptureReading> &readings)
{
    // The state advances as a copy, so that setCaptureState can compare it with the stored one and
    // emit or restart only on a real difference.
    ControllerShortcutCaptureState state = m_captureState;
    const auto before = state.phase;
    const ControllerShortcutCaptureOutcome outcome = state.advance(readings);
    if (state != m_captureState)
        setCaptureState(state);
    // The first button of the next chord clears a rejected chord's message.
    if (before != ControllerShortcutCaptureState::Phase::collecting
        && m_captureState.phase == ControllerShortcutCaptureState::Phase::collecting)
        setValidationMessage(std::nullopt);
    // Applied after the new state is stored, because a captured chord resets the state. In the
    // other order, the listening state would be written over that reset.
    applyOutcome(outcome);
}

void TextInputTriggerSequenceCapture::applyOutcome(const ControllerShortcutCaptureOutcome &outcome)
{
    using Kind = ControllerShortcutCaptureOutcome::Kind;
    switch (outcome.kind) {
    case Kind::none:
        return;
    case Kind::noController:
        setValidationMessage(settingsText("capture_text_input_buttons_no_controller"));
        return;
    case Kind::controllerDisconnected:
        setLastDetectedSequence(std::nullopt);
        setValidationMessage(settingsText("capture_text_input_buttons_controller_disconnected"));
        return;
    case Kind::timedOut:
        setLastDetectedSequence(std::nullopt);
        setValidationMessage(settingsText("capture_text_input_buttons_timed_out"));
        return;
    case Kind::captured:
        commitSequence(outcome.sequence);
        return;
    }
}

void TextInputTriggerSequenceCapture::commitSequence(const ControllerButtonSequence &sequence)
{
    if (auto message = validationText(sequence)) {
        // Listening goes on, on the same controller: the next chord needs no new start.
        setValidationMessage(std::move(message));
        setLastDetectedSequence(sequence);
        return;
    }
    // Recording the chord that is already set emits no sequenceChanged, but it is still committed
    // and still ends the capture.
    if (m_sequence != sequence) {
        m_sequence = sequence;
        Q_EMIT sequenceChanged();
    }
    Q_EMIT sequenceCommitted(sequence);
    // This ends listening and cancels the polling run before the dismissal is requested.
    setCaptureState({});
    Q_EMIT dismissRequested();
}

void TextInputTriggerSequenceCapture::setCaptureState(ControllerShortcutCaptureState state)
{
    if (state == m_captureState)
        return;
    // What is shown derives from the live buttons and the last detected chord, so it is compared
    // before and after. Releasing the last button can change it even though no new chord was
    // stored.
    const bool wasListening = isListening();
    const auto shownBefore = displayedSequence();
    m_captureState = std::move(state);
    Q_EMIT captureStateChanged();
    if (displayedSequence() != shownBefore)
        Q_EMIT detectedSequenceChanged();
    // Comes last because the new run starts immediately and reads the state stored above through
    // isListening.
    if (wasListening != isListening())
        restartRun();
}

void TextInputTriggerSequenceCapture::setLastDetectedSequence(std::optional<ControllerButtonSequence> sequence)
{
    if (sequence == m_lastDetectedSequence)
        return;
    // While buttons are held, the live chord hides this value, so a change to it may leave the
    // display as it was and then emits nothing.
    const auto shownBefore = displayedSequence();
    m_lastDetectedSequence = std::move(sequence);
    if (displayedSequence() != shownBefore)
        Q_EMIT detectedSequenceChanged();
}

void TextInputTriggerSequenceCapture::setValidationMessage(std::optional<QString> message)
{
    if (message == m_validationMessage)
        return;
    m_validationMessage = std::move(message);
    Q_EMIT validationMessageChanged();
}

void TextInputTriggerSequenceCapture::setFocusedControl(std::optional<FocusedControl> control)
{
    if (control == m_focusedControl)
        return;
    m_focusedControl = control;
    Q_EMIT focusedControlChanged();
}

// One run per flip between idle and listening: the previous run is cancelled and gives its
// controllers back before the next one claims any.
void TextInputTriggerSequenceCapture::restartRun()
{
    if (m_run)
        m_run->cancel();
    m_run = std::make_unique<CancellationSource>();
    QCoro::Task<> run = runCapture(m_run->token());
    static_cast<void>(run);
}

QCoro::Task<> TextInputTriggerSequenceCapture::runCapture(CancellationToken token)
{
    QPointer<TextInputTriggerSequenceCapture> self(this);
    // The focus follows the run: to the capture area when listening begins, back to the start
    // control when it ends. An idle run has nothing more to do.
    setFocusedControl(isListening() ? FocusedControl::capture : FocusedControl::startListening);
    if (!isListening())
        co_return;

    const NowFunction now = m_parts.now;
    const SleepFunction sleep = m_parts.sleep;
    // Fixed once for the whole run, so a rejected chord does not extend the time for the next try.
    const QDateTime deadline = now().addMSecs(std::chrono::milliseconds(listeningTime).count());
    ControllerSystemGestureClaims claims(*m_parts.claims);
    // The object may have been destroyed during the sleep, so self is tested before isListening
    // reads a member. The token ends a run that was replaced while the object lives on, even if it
    // is listening again by then.
    while (self && !token.isCancelled() && isListening()) {
        if (now() >= deadline) {
            ControllerShortcutCaptureOutcome outcome;
            // A copy is cleared, so that setCaptureState still sees a difference from the stored
            // state. The timeout message follows after that and drops the last detected chord too.
            ControllerShortcutCaptureState state = m_captureState;
            if (isListening()) {
                state.clear();
                outcome.kind = ControllerShortcutCaptureOutcome::Kind::timedOut;
            }
            setCaptureState(state);
            applyOutcome(outcome);
            break;
        }
        const auto controllers = m_parts.controllers();
        // Kept for comparison, as processReadings may pin a controller; claims are then narrowed
        // in the same round instead of one poll later.
        const auto pinnedBefore = m_captureState.pinnedControllerID;
        claims.update(controllers, pinnedBefore);
        processReadings(captureReadings(controllers));
        // A controller pinned this round: the others are given back at once.
        if (m_captureState.pinnedControllerID != pinnedBefore)
            claims.update(controllers, m_captureState.pinnedControllerID);
        if (!isListening())
            break;

        bool cancelled = false;
        // A cancelled sleep throws; turning that into a break lets the run end the ordinary way
        // and reach the release below.
        try {
            QCoro::Task<> pause = sleep(pollInterval, token);
            co_await std::move(pause);
        } catch (const CancellationError &) {
            cancelled = true;
        }
        if (cancelled)
            break;
    }
    // Every way out of the loop by break or by its condition leads here, so the claims of a
    // finished, timed-out or cancelled run are given back.
    claims.releaseAll();
}

} // namespace veltrana
