#pragma once

#include "VeltranaPhone/model/StreamSettings.h"
#include "VeltranaPhone/ui/settings/selection/SettingSelection.h"
#include "VeltranaPhone/ui/settings/model/SettingSteppers.h"
#include "VeltranaPhone/ui/settings/model/TextInputTriggerSequenceCapture.h"

#include <QObject>

#include <functional>

namespace veltrana {

// The stream settings fields of the controller, game and microphone sections, for QML: each row
// reads its field and writes it at once through `write` (the games view model's settings; the
// main tab view stores them). Writes keep the record's rules: rumble and dead zone clamped, the
// chord repaired after an overlay or Steam gesture change. Main thread.
class StreamSettingsFields final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool rumbleEnabled READ rumbleEnabled WRITE setRumbleEnabled NOTIFY settingsChanged)
    Q_PROPERTY(QString rumbleIntensityText READ rumbleIntensityText NOTIFY settingsChanged)
    Q_PROPERTY(QString controllerDeadzoneText READ controllerDeadzoneText NOTIFY settingsChanged)
    Q_PROPERTY(QString textInputSequenceText READ textInputSequenceText NOTIFY settingsChanged)
    Q_PROPERTY(int textInputTriggerDelayMs READ textInputTriggerDelayMs NOTIFY settingsChanged)
    Q_PROPERTY(bool steamOverlayGesture READ steamOverlayGesture WRITE setSteamOverlayGesture NOTIFY settingsChanged)
    Q_PROPERTY(int sessionEndWarningMinutes READ sessionEndWarningMinutes NOTIFY settingsChanged)
    Q_PROPERTY(QString sessionEndWarningText READ sessionEndWarningText NOTIFY settingsChanged)
    Q_PROPERTY(bool persistInGameSettings READ persistInGameSettings WRITE setPersistInGameSettings NOTIFY settingsChanged)
    Q_PROPERTY(bool micEnabled READ micEnabled WRITE setMicEnabled NOTIFY settingsChanged)
    Q_PROPERTY(veltrana::SettingSelection *overlayButton READ overlayButton CONSTANT)
    Q_PROPERTY(veltrana::SettingSelection *defaultInputMode READ defaultInputMode CONSTANT)

public:
    using Read = std::function<StreamSettings()>;
    using Write = std::function<void(StreamSettings)>;

    // `localeIdentifier` names the interface language the minutes are written in ("en").
    StreamSettingsFields(Read read, Write write, QString localeIdentifier = QStringLiteral("en"),
                         QObject *parent = nullptr);

    [[nodiscard]] StreamSettings settings() const { return m_read(); }
    [[nodiscard]] bool rumbleEnabled() const { return settings().rumbleEnabled; }
    [[nodiscard]] QString rumbleIntensityText() const;
    [[nodiscard]] QString controllerDeadzoneText() const;
    [[nodiscard]] QString textInputSequenceText() const { return settings().textInputTriggerSequence.localizedLabel(); }
    [[nodiscard]] int textInputTriggerDelayMs() const { return settings().textInputTriggerDelayMs; }
    [[nodiscard]] bool steamOverlayGesture() const { return settings().enableSteamOverlayGesture; }
    [[nodiscard]] int sessionEndWarningMinutes() const { return settings().sessionEndWarningMinutes; }
    [[nodiscard]] QString sessionEndWarningText() const;
    [[nodiscard]] bool persistInGameSettings() const { return settings().persistInGameSettings; }
    [[nodiscard]] bool micEnabled() const { return settings().micEnabled; }
    [[nodiscard]] SettingSelection *overlayButton() { return &m_overlayButton; }
    [[nodiscard]] SettingSelection *defaultInputMode() { return &m_defaultInputMode; }

    void setRumbleEnabled(bool enabled);
    void setSteamOverlayGesture(bool enabled);
    void setPersistInGameSettings(bool enabled);
    void setMicEnabled(bool enabled);
    void setTextInputTriggerSequence(const ControllerButtonSequence &sequence);

    using CaptureFactory = std::function<std::unique_ptr<TextInputTriggerSequenceCapture>(
        ControllerButtonSequence, OverlayTriggerButton, bool)>;
    // How the chord page listens to the controllers; the app gives its main-thread hub.
    void setCaptureFactory(CaptureFactory factory) { m_captureFactory = std::move(factory); }
    // A new chord page for the current settings, owned by QML; its saved chord is written here.
    Q_INVOKABLE QObject *newCapture();

    // Minus (-1) and plus (+1) of the four stepped rows.
    Q_INVOKABLE void stepRumbleIntensity(int direction);
    Q_INVOKABLE void stepControllerDeadzone(int direction);
    Q_INVOKABLE void stepTextInputTriggerDelay(int direction);
    Q_INVOKABLE void stepSessionEndWarning(int direction);

public slots:
    // The settings changed elsewhere: everything is read again.
    void refresh();

signals:
    void settingsChanged();

private:
    void update(const std::function<void(StreamSettings &)> &change);

    Read m_read;
    Write m_write;
    QString m_localeIdentifier;
    VeltranaControllerSettingsPolicy m_policy;
    CaptureFactory m_captureFactory;
    SettingSelection m_overlayButton{QStringLiteral("settings.controller.overlay-button")};
    SettingSelection m_defaultInputMode{QStringLiteral("settings.controller.default-input-mode")};
};

} // namespace veltrana
