#pragma once

#include "VeltranaPhone/core/Cancellation.h"
#include "VeltranaPhone/core/TimeSource.h"
#include "VeltranaPhone/gfn/session/GFNZone.h"
#include "VeltranaPhone/gfn/session/ZoneClientConfiguration.h"
#include "VeltranaPhone/gfn/session/ZoneLatency.h"
#include "VeltranaPhone/storage/AppDataServices.h"
#include "VeltranaPhone/gfn/session/ZoneQueueData.h"
#include "VeltranaPhone/net/HTTPTransport.h"
#include "VeltranaPhone/platform/PreferencesStore.h"

#include <QObject>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace veltrana {

// The zones of the server-location picker: queue figures from the community queue service, and
// latencies measured here with HEAD requests and kept under "gfn.zoneLatencyCache". Main thread;
// operations interleave only at their network waits, so each cache update and save is one step.
class ZoneClient final : public QObject, public ZoneLatencyCacheClearing
{
    Q_OBJECT

public:
    // A clock that only moves forward (no wall-clock steps), for timing the probes.
    using MonotonicClock = std::function<std::chrono::nanoseconds()>;

    static constexpr std::chrono::seconds queueRequestTimeout{10};
    static constexpr std::chrono::seconds probeTimeout{5};

    // Loads the stored latency cache once; an unreadable one starts empty and is left in place.
    ZoneClient(std::shared_ptr<HTTPTransport> transport, std::shared_ptr<PreferencesStore> defaults,
               ZoneClientConfiguration configuration, NowFunction now, MonotonicClock monotonic = {},
               QObject *parent = nullptr);

    // Both tables at once, joined: "NP-" zones that are not "NPA-", not retired ("nuked") and
    // whose identifier is a plain host label, ordered by queue position then identifier. Throws
    // ServiceReplyError(badServerResponse) for a status other than 200, JSONDecodeError for a
    // table that does not decode, NetworkError(badURL) for an unconfigured service and the
    // transport's errors; never a partial list.
    QCoro::Task<QList<GFNZone>> fetchZones(CancellationToken cancellation = {});
    QCoro::Task<zones::QueueTable> fetchQueueData(CancellationToken cancellation = {});
    QCoro::Task<zones::RegionMapping> fetchRegionMapping(CancellationToken cancellation = {});

    // One timed HEAD request: milliseconds, or nothing for a failure, a status outside 200–399 or
    // a time that is not positive.
    QCoro::Task<std::optional<double>> probeLatency(QString zoneUrl, CancellationToken cancellation = {});
    // A warm-up request and two timed ones; stores their mean and yields the zone's effective
    // ping rounded. Nothing, and nothing stored, when no sample succeeded, the call was cancelled
    // or the cache was cleared meanwhile.
    QCoro::Task<std::optional<qint64>> measureLatencies(QString zoneUrl, CancellationToken cancellation = {});

    // Whether `zoneUrl` is the zone's own address: "https://", the lower-cased zone identifier as
    // the host's first label under the zone domain, and nothing but "/" after it (letter case
    // aside). Zone URLs from
    // the outside queue service are probed, stored and routed to only when this holds, so that
    // service cannot send the probes or the sessions to a host of its choosing.
    [[nodiscard]] bool isZoneURL(const QString &zoneId, const QString &zoneUrl) const;
    // measureLatencies for a listed zone, refused (nothing sent, nothing stored) unless its URL
    // passes isZoneURL.
    QCoro::Task<std::optional<qint64>> measureZoneLatency(GFNZone zone, CancellationToken cancellation = {});

    void saveLatencyCache();
    QCoro::Task<void> clearLatencyCache() override;

    [[nodiscard]] std::optional<zones::LatencyRecord> latencyRecord(const QString &zoneUrl) const;
    [[nodiscard]] std::uint64_t cacheGeneration() const { return m_cacheGeneration; }

private:
    QCoro::Task<HTTPResult> fetchQueueService(QString base, QString path, CancellationToken cancellation);
    [[nodiscard]] GFNZone makeZone(const QString &id, const zones::QueueEntry &entry,
                                   const zones::RegionMapping &mapping, const QDateTime &now) const;

    zones::LatencyCache m_latencyCache;
    std::uint64_t m_cacheGeneration = 0;
    std::shared_ptr<HTTPTransport> m_transport;
    std::shared_ptr<PreferencesStore> m_defaults;
    ZoneClientConfiguration m_configuration;
    NowFunction m_now;
    MonotonicClock m_monotonic;
};

} // namespace veltrana
