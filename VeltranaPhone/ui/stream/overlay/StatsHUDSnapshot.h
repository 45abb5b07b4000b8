#pragma once

#include "VeltranaPhone/model/StreamSettingsEnums.h"
#include "VeltranaPhone/ui/stream/overlay/StatsFormats.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace veltrana {

class GFNStreamController;


// The figures one drawing of the statistics overlay works from.
struct StatsHUDSnapshot
{
    StreamStatsMode mode = StreamStatsMode::off;
    StreamStats stats;
    AudioStats audioStats;
    StreamColorState colorState{ColorModePreference{}, StreamColorMode::sdr8, HDRSupport::unknown};
    std::optional<QDateTime> streamingStartedAt;
    bool microphoneEnabled = false;
    QString headerTitle;
    QString serverLocation;
    bool diagnosticsEnabled = false;
    bool rtcEventLogActive = false;
    std::optional<StatsQualityRequest> qualityRequest;

    bool operator==(const StatsHUDSnapshot &) const = default;

    // The live overlay: the controller's figures, the microphone choice of the connection and
    // the server that automatic routing picked (shown when the stream names no zone).
    [[nodiscard]] static StatsHUDSnapshot fromController(const GFNStreamController &controller,
                                                         bool microphoneEnabled,
                                                         const std::optional<QString> &automaticServerId);
};

namespace statsformat {

// The GPU type as the service named it; only an empty one falls back to "GPU".
[[nodiscard]] QString headerTitle(const QString &gpuType);
// The stream's zone, else the automatic server in capitals, else "Unknown".
[[nodiscard]] QString serverLocation(const QString &serverZone, const std::optional<QString> &automaticServerId);
// "Statistics: Compact" and its translations.
[[nodiscard]] QString overlayAccessibleLabel(StreamStatsMode mode);

} // namespace statsformat
} // namespace veltrana
