/*
 * Converts connection milestones to their fixed text and back by searching one table in both
 * directions. An event without a row gives an empty string, and a text without one gives no event.
 */
#include "VeltranaPhone/xbox/stream/XboxCloudRTCEvent.h"

#include <array>
#include <utility>

namespace veltrana::xbox {

namespace {

// Built on the first call and then shared. The array size is part of the type, so a new row needs
// the count raised in both places.
const std::array<std::pair<XboxCloudRTCEvent, const char *>, 6> &rawValues()
{
    static const std::array<std::pair<XboxCloudRTCEvent, const char *>, 6> table{{
        {XboxCloudRTCEvent::connectionFailed, "connection_failed"},
        {XboxCloudRTCEvent::connectionStarted, "connection_started"},
        {XboxCloudRTCEvent::connectionStopped, "connection_stopped"},
        {XboxCloudRTCEvent::mediaConnected, "media_connected"},
        {XboxCloudRTCEvent::negotiationCompleted, "negotiation_completed"},
        {XboxCloudRTCEvent::peerPrepared, "peer_prepared"},
    }};
    return table;
}

} // namespace

QString rawValue(XboxCloudRTCEvent event)
{
    for (const auto &[candidate, raw] : rawValues()) {
        if (candidate == event)
            return QString::fromLatin1(raw);
    }
    return {};
}

std::optional<XboxCloudRTCEvent> rtcEventFromRawValue(const QString &raw)
{
    for (const auto &[event, candidate] : rawValues()) {
        if (raw == QLatin1String(candidate))
            return event;
    }
    return std::nullopt;
}

} // namespace veltrana::xbox
