#pragma once

#include <QHashFunctions>
#include <QString>

#include <optional>

namespace veltrana::xbox {

// The only things the Xbox RTC event log may record: fixed milestones, never addresses, session
// descriptions, candidates, identifiers or tokens.
enum class XboxCloudRTCEvent : quint8 {
    connectionFailed,
    connectionStarted,
    connectionStopped,
    mediaConnected,
    negotiationCompleted,
    peerPrepared,
};

[[nodiscard]] QString rawValue(XboxCloudRTCEvent event);
// Exactly the six raw values, case-sensitive.
[[nodiscard]] std::optional<XboxCloudRTCEvent> rtcEventFromRawValue(const QString &raw);

[[nodiscard]] inline size_t qHash(XboxCloudRTCEvent event, size_t seed = 0) noexcept
{
    return ::qHash(rawValue(event), seed);
}

} // namespace veltrana::xbox
