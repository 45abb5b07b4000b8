#pragma once

#include "VeltranaPhone/model/RawValueEnum.h"
#include "VeltranaPhone/model/StreamSettingsEnums.h"

#include <QJsonObject>
#include <QString>

namespace veltrana {

enum class XboxCloudDisplayResolution { automatic, hd, hdHighQuality, fullHD, fullHDHighQuality, qhd };
enum class XboxCloudVideoCodecPreference { automatic, h264, h265 };

template <>
struct RawValueTable<XboxCloudDisplayResolution>
{
    using E = XboxCloudDisplayResolution;
    static constexpr std::array<std::pair<E, std::u16string_view>, 6> cases{{
        {E::automatic, u"Auto"},
        {E::hd, u"720"},
        {E::hdHighQuality, u"720HQ"},
        {E::fullHD, u"1080"},
        {E::fullHDHighQuality, u"1080HQ"},
        {E::qhd, u"1440"},
    }};
};

template <>
struct RawValueTable<XboxCloudVideoCodecPreference>
{
    using E = XboxCloudVideoCodecPreference;
    static constexpr std::array<std::pair<E, std::u16string_view>, 3> cases{{
        {E::automatic, u"automatic"},
        {E::h264, u"H264"},
        {E::h265, u"H265"},
    }};
};

// A quality as stored: its raw value, or the older name it had ("automatic", "1280x720", …).
// Anything else throws JSONDecodeError ("Unknown Xbox Cloud quality alias").
[[nodiscard]] XboxCloudDisplayResolution decodeXboxCloudDisplayResolution(const QJsonValue &value);

// The user's Xbox stream configuration, stored as JSON under "xbox.streamSettings.v1".
struct XboxCloudStreamSettings
{
    XboxCloudDisplayResolution displayResolution = XboxCloudDisplayResolution::automatic;
    XboxCloudVideoCodecPreference codecPreference = XboxCloudVideoCodecPreference::automatic;
    bool adaptiveFramePacing = false;
    QString gameLanguage = QStringLiteral("automatic");
    StreamStatsMode statsMode = StreamStatsMode::off;
    bool diagnosticsEnabled = false;
    bool enableRtcEventLog = false;
    double controllerDeadzone = 0.15;
    bool rumbleEnabled = true;
    double rumbleIntensity = 1.0;
    bool enableTextToSpeech = false;
    bool magnifier = false;
    bool highContrast = false;
    bool enableOptionalDataCollection = false;
    bool microphoneEnabled = false;

    friend bool operator==(const XboxCloudStreamSettings &, const XboxCloudStreamSettings &) = default;

    // Every field, always.
    [[nodiscard]] QJsonObject toJson() const;
    // Starts from the defaults and reads each key that is present. An unreadable quality, codec,
    // language, statistics mode, diagnostics, event-log or microphone value keeps its default;
    // a wrongly typed value of any other key throws JSONDecodeError, and the whole record is
    // then unusable. The dead zone is clamped to 0…0.95 and the rumble intensity to 0…1.
    [[nodiscard]] static XboxCloudStreamSettings fromJson(const QJsonObject &object);
};

struct XboxCloudDiagnosticsConfiguration
{
    bool isEnabled = false;
    bool isRTCEventLogEnabled = false;

    friend bool operator==(const XboxCloudDiagnosticsConfiguration &, const XboxCloudDiagnosticsConfiguration &) = default;
};

} // namespace veltrana
