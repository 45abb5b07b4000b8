/*
 * Copies a stream controller's current figures into one value the overlay can compare and draw,
 * and picks fallback texts where a name is blank. The header title and server location are derived
 * from the copied statistics, so the copy has to be filled before them. The quality request is not
 * set here and stays empty.
 */
#include "VeltranaPhone/ui/stream/overlay/StatsHUDSnapshot.h"

#include "VeltranaPhone/gfn/stream/GFNStreamController.h"
#include "VeltranaPhone/localization/Localization.h"

namespace veltrana {

StatsHUDSnapshot StatsHUDSnapshot::fromController(const GFNStreamController &controller, bool microphoneEnabled,
                                                  const std::optional<QString> &automaticServerId)
{
    StatsHUDSnapshot snapshot;
    snapshot.mode = controller.statsMode();
    snapshot.stats = controller.stats();
    snapshot.audioStats = controller.audioStats();
    snapshot.colorState = controller.colorState();
    snapshot.streamingStartedAt = controller.streamingStartedAt();
    snapshot.microphoneEnabled = microphoneEnabled;
    snapshot.headerTitle = statsformat::headerTitle(snapshot.stats.gpuType);
    snapshot.serverLocation = statsformat::serverLocation(snapshot.stats.serverZone, automaticServerId);
    snapshot.diagnosticsEnabled = controller.diagnosticsEnabled();
    snapshot.rtcEventLogActive = controller.rtcEventLogURL().has_value();
    return snapshot;
}

namespace statsformat {

QString headerTitle(const QString &gpuType)
{
    return gpuType.isEmpty() ? localizedString(QStringLiteral("gpu")) : gpuType;
}

QString serverLocation(const QString &serverZone, const std::optional<QString> &automaticServerId)
{
    // Blank counts as missing at both steps: a zone of two spaces falls through to the automatic
    // id, and " eu-west " there becomes "EU-WEST". A zone from the stream keeps its own capitals.
    const QString zone = serverZone.trimmed();
    if (!zone.isEmpty())
        return zone;
    if (automaticServerId) {
        const QString server = automaticServerId->trimmed();
        if (!server.isEmpty())
            return server.toUpper();
    }
    return localizedString(QStringLiteral("unknown"));
}

QString overlayAccessibleLabel(StreamStatsMode mode)
{
    // A mode other than compact or standard reads as "off"; the chosen word is translated before
    // it fills the placeholder of the translated sentence.
    const char *key = mode == StreamStatsMode::compact ? "compact"
        : mode == StreamStatsMode::standard            ? "standard"
                                                       : "off";
    return withPlaceholder(localizedString(QStringLiteral("statistics_level")),
                           localizedString(QString::fromLatin1(key)));
}

} // namespace statsformat
} // namespace veltrana
