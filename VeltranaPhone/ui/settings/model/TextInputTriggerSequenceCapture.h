#pragma once

#include "VeltranaPhone/core/Cancellation.h"
#include "VeltranaPhone/core/RequiredHooks.h"
#include "VeltranaPhone/core/TimeSource.h"
#include "VeltranaPhone/ui/settings/model/ControllerShortcutCapture.h"

#include <QObject>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace veltrana {

using ControllerListFunction = std::function<std::vector<std::shared_ptr<GameController>>()>;

// The page on which the user sets the controller chord that opens text entry. After Start
// Listening it polls the controllers about 30 times a second for at most 15 s, holds them back
// from the app's controller navigation meanwhile, and writes a valid chord through
// sequenceCommitted; an invalid one is shown with its reason and the user may press another at
// once. Main thread.
class TextInputTriggerSequenceCapture final : public QObject
{
    Q_OBJECT
    // "idle", "arming", "waiting" or "collecting".
    Q_PROPERTY(QString phase READ phaseName NOTIFY captureStateChanged)
    Q_PROPERTY(bool listening READ isListening NOTIFY captureStateChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY captureStateChanged)
    Q_PROPERTY(QString currentSequenceText READ currentSequenceText NOTIFY sequenceChanged)
    // Empty while nothing is to be shown as the detected chord.
    Q_PROPERTY(QString detectedSequenceText READ detectedSequenceText NOTIFY detectedSequenceChanged)
    Q_PROPERTY(QString validationMessage READ validationMessageText NOTIFY validationMessageChanged)
    // "startListening", "back", "capture" or "" for none.
    Q_PROPERTY(QString focusedControl READ focusedControlName NOTIFY focusedControlChanged)

public:
    static constexpr std::chrono::milliseconds pollInterval{33};
    static constexpr std::chrono::seconds listeningTime{15};

    // All four required.
    struct Parts
    {
        // The attached controllers, read once per poll; the app pumps its main-thread hub here.
        ControllerListFunction controllers;
        NowFunction now;
        SleepFunction sleep;
        // The app's navigation honours it; ControllerGestureClaim::shared() in the app.
        ControllerGestureClaim *claims = nullptr;

        [[nodiscard]] RequiredHooks requiredHooks() const;
    };

    enum class FocusedControl { startListening, back, capture };

    TextInputTriggerSequenceCapture(Parts parts, ControllerButtonSequence sequence,
                                    OverlayTriggerButton overlayTriggerButton, bool steamOverlayGestureEnabled,
                                    QObject *parent = nullptr);
    // Leaving the page ends listening and gives the controllers back; nothing is written.
    ~TextInputTriggerSequenceCapture() override;

    [[nodiscard]] const ControllerShortcutCaptureState &captureState() const { return m_captureState; }
    [[nodiscard]] const ControllerButtonSequence &sequence() const { return m_sequence; }
    [[nodiscard]] const std::optional<ControllerButtonSequence> &lastDetectedSequence() const
    {
        return m_lastDetectedSequence;
    }
    [[nodiscard]] const std::optional<QString> &validationMessage() const { return m_validationMessage; }
    [[nodiscard]] std::optional<ControllerButtonSequence> displayedSequence() const;
    [[nodiscard]] std::optional<FocusedControl> focusedControl() const { return m_focusedControl; }
    [[nodiscard]] bool isListening() const { return m_captureState.phase != ControllerShortcutCaptureState::Phase::idle; }

    [[nodiscard]] QString phaseName() const;
    [[nodiscard]] QString statusText() const;
    [[nodiscard]] QString currentSequenceText() const { return m_sequence.localizedLabel(); }
    [[nodiscard]] QString detectedSequenceText() const;
    [[nodiscard]] QString validationMessageText() const { return m_validationMessage.value_or(QString()); }
    [[nodiscard]] QString focusedControlName() const;

    // The validation message a chord gets on this page, or none when it may be saved.
    [[nodiscard]] std::optional<QString> validationText(const ControllerButtonSequence &sequence) const;

    Q_INVOKABLE void startListening();
    // The page went away while listening: the run stops, the controllers are given back.
    Q_INVOKABLE void stopListening();
    Q_INVOKABLE void setFocusedControlName(const QString &name);

    void processReadings(const std::vector<ControllerShortcutCaptureReading> &readings);
    void applyOutcome(const ControllerShortcutCaptureOutcome &outcome);

Q_SIGNALS:
    void captureStateChanged();
    void sequenceChanged();
    void detectedSequenceChanged();
    void validationMessageChanged();
    void focusedControlChanged();
    // A valid chord was taken: the caller stores it (the settings' binding).
    void sequenceCommitted(const veltrana::ControllerButtonSequence &sequence);
    // The page should close.
    void dismissRequested();

private:
    void commitSequence(const ControllerButtonSequence &sequence);
    void setCaptureState(ControllerShortcutCaptureState state);
    void setLastDetectedSequence(std::optional<ControllerButtonSequence> sequence);
    void setValidationMessage(std::optional<QString> message);
    void setFocusedControl(std::optional<FocusedControl> control);
    void restartRun();
    QCoro::Task<> runCapture(CancellationToken token);

    Parts m_parts;
    ControllerButtonSequence m_sequence;
    OverlayTriggerButton m_overlayTriggerButton;
    bool m_steamOverlayGestureEnabled;
    ControllerShortcutCaptureState m_captureState;
    std::optional<ControllerButtonSequence> m_lastDetectedSequence;
    std::optional<QString> m_validationMessage;
    std::optional<FocusedControl> m_focusedControl;
    std::unique_ptr<CancellationSource> m_run;
};

} // namespace veltrana
