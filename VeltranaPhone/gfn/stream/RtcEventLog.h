#pragma once

#include "VeltranaPhone/core/TimeSource.h"
#include "VeltranaPhone/rtc/PeerConnection.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace veltrana {

// What a stream asks for; the layer never gets less than the floor.
inline constexpr std::int64_t rtcEventLogRequestedBytes = 15'728'640;
inline constexpr std::int64_t rtcEventLogMinimumBytes = 1'048'576;
inline constexpr int rtcEventLogsKept = 2;

[[nodiscard]] std::int64_t rtcEventLogSizeLimit(std::int64_t requestedBytes);
// "rtc-2025-01-31T18-04-05Z-<UPPER-CASE UUID>.log": the UTC start time with its colons as hyphens.
[[nodiscard]] QString rtcEventLogFileName(const QDateTime &start, const QUuid &id);

// The event log of the stream's current peer connection, written by the layer into the cache
// folder's "RTCEventLogs". Before each new log only the two newest older ones are kept, so the
// folder never grows past three logs. A log that cannot start never stops a stream: `start`
// answers nothing and the stream goes on. Main thread.
class RtcEventLog
{
public:
    // `cachesFolder` is the platform's cache folder (FileLocations::caches), absent when unknown.
    RtcEventLog(std::optional<QString> cachesFolder, NowFunction now, UUIDFunction uuid);

    // Stops the log `connection` may be writing, prunes the folder and starts a new log there.
    // The path of the new log, or nothing without a connection, a cache folder, a usable event-log
    // folder, or when the layer refuses.
    std::optional<QString> start(rtc::PeerConnection *connection, std::int64_t maxBytes = rtcEventLogRequestedBytes);
    // Stops the log being written, on `connection` when there is one, and forgets it.
    void stop(rtc::PeerConnection *connection);

    // The preparation `start` does before it asks the layer: makes the folder, keeps the two
    // newest older entries and names a new log for this moment. Nothing without a cache folder or
    // when the folder cannot be made or pruned (logged). For callers that start the layer's log
    // themselves; they pass rtcEventLogSizeLimit() of their maximum.
    [[nodiscard]] std::optional<QString> prepareLogPath() const;

    // The log being written, for the controller's observable log location.
    [[nodiscard]] const std::optional<QString> &currentPath() const { return m_currentPath; }
    [[nodiscard]] std::optional<QString> folder() const;

private:
    std::optional<QString> m_cachesFolder;
    NowFunction m_now;
    UUIDFunction m_uuid;
    std::optional<QString> m_currentPath;
};

} // namespace veltrana
