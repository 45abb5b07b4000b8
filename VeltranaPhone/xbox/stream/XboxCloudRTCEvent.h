#pragma once

#include "VeltranaPhone/model/RawValueEnum.h"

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

} // namespace veltrana::xbox

namespace veltrana {

template <>
struct RawValueTable<xbox::XboxCloudRTCEvent>
{
    using E = xbox::XboxCloudRTCEvent;
    static constexpr std::array<std::pair<E, std::u16string_view>, 6> cases{{
        {E::connectionFailed, u"connection_failed"},
        {E::connectionStarted, u"connection_started"},
        {E::connectionStopped, u"connection_stopped"},
        {E::mediaConnected, u"media_connected"},
        {E::negotiationCompleted, u"negotiation_completed"},
        {E::peerPrepared, u"peer_prepared"},
    }};
};

} // namespace veltrana

namespace veltrana::xbox {

[[nodiscard]] inline QString rawValue(XboxCloudRTCEvent event)
{
    return veltrana::rawValue(event);
}

// Exactly the six raw values, case-sensitive.
[[nodiscard]] inline std::optional<XboxCloudRTCEvent> rtcEventFromRawValue(const QString &raw)
{
    return veltrana::fromRawValue<XboxCloudRTCEvent>(raw);
}

[[nodiscard]] inline size_t qHash(XboxCloudRTCEvent event, size_t seed = 0) noexcept
{
    return ::qHash(rawValue(event), seed);
}

} // namespace veltrana::xbox
