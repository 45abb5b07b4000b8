#pragma once

#include "VeltranaPhone/model/ControllerButtonSequence.h"
#include "VeltranaPhone/model/DefaultKeyboardLayout.h"
#include "VeltranaPhone/model/StreamSettingsEnums.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace veltrana {

// The user's GFN stream settings: one plain value, stored as JSON with one key per field.
struct StreamSettings
{
    static constexpr int maximumBitrateKbps = 100000;
    // The session request's own minimum video bitrate; a stored ceiling below it cannot be
    // honoured and only comes from damaged storage.
    static constexpr int minimumSaneBitrateKbps = 5000;

    QString resolution = QStringLiteral("1920x1080");
    int fps = 60;
    int maxBitrateKbps = maximumBitrateKbps;
    VideoCodec codec = VideoCodec::automatic;
    ColorModePreference colorPreference = ColorModePreference::automatic;
    ChromaFormat chromaFormat = ChromaFormat::yuv420;
    QString keyboardLayout = defaultKeyboardLayout();
    QString gameLanguage = QStringLiteral("automatic");
    bool enableL4S = true;
    bool adaptiveFramePacing = false;
    bool micEnabled = false;
    bool rumbleEnabled = true;
    double rumbleIntensity = 1.0;
    double controllerDeadzone = 0.15;
    OverlayTriggerButton overlayTriggerButton = OverlayTriggerButton::start;
    ControllerButtonSequence textInputTriggerSequence = ControllerButtonSequence::defaultChord();
    int textInputTriggerDelayMs = 150;
    RemoteInputMode defaultRemoteInputMode = RemoteInputMode::gamepad;
    ServerRoutingMode serverRoutingMode = ServerRoutingMode::serverAuto;
    std::optional<QString> preferredZoneUrl;
    std::optional<QString> preferredRegionName;
    std::optional<QString> preferredRegionAddress;
    bool enableSteamOverlayGesture = true;
    StreamStatsMode statsMode = StreamStatsMode::off;
    bool diagnosticsEnabled = false;
    bool enableRtcEventLog = false;
    AppLaunchMode appLaunchMode = AppLaunchMode::bigPicture;
    bool persistInGameSettings = true;
    int sessionEndWarningMinutes = 15;
    AudioFormatPreference audioFormat = AudioFormatPreference::automatic;

    // Every key is optional with its default; values are clamped and repaired. Throws
    // JSONDecodeError for a non-object, a present key of the wrong type, or an unknown raw value
    // of the strict enumerations.
    [[nodiscard]] static StreamSettings fromJson(const QJsonValue &value);
    [[nodiscard]] QJsonObject toJson() const;

    // Routing consistent with its preferred fields, the chord repaired, and the diagnostics and
    // RTC event-log switches off: what a launch starts from.
    [[nodiscard]] StreamSettings normalized() const;

    // Run after the overlay trigger or the Steam gesture changes, so a chord the change made
    // invalid falls back to the default at once.
    void repairTextInputTriggerSequence();

    // 4:4:4 is asked for only with a codec that can carry it.
    [[nodiscard]] bool requestsYUV444() const;

    bool operator==(const StreamSettings &) const = default;
};

// "WIDTHxHEIGHT" with positive decimal sizes and a lower-case x, as the session request needs.
[[nodiscard]] bool isWellFormedResolution(const QString &resolution);

} // namespace veltrana
