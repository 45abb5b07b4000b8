/*
 * Builds the zone list by joining two tables from the queue service, and times HEAD requests to
 * zone hosts. fetchZones runs both table requests through fetchQueueService, then makeZone adds
 * the location and any fresh ping from the latency cache. measureZoneLatency checks the address
 * with isZoneURL before measureLatencies probes it, averages the samples and saves the cache.
 * Because the client can be destroyed or its cache cleared during a network wait, resumed code
 * checks a QPointer, and measurements also compare the cache generation.
 */
#include "VeltranaPhone/gfn/session/ZoneClient.h"

#include "VeltranaPhone/gfn/session/ServiceReplyError.h"
#include "VeltranaPhone/gfn/session/ZoneLocation.h"
#include "VeltranaPhone/core/Logging.h"

#include <QPointer>

#include <algorithm>

namespace veltrana {
namespace {

std::chrono::nanoseconds steadyNow()
{
    // The clock's epoch is arbitrary, so just the difference between two readings means anything.
    return std::chrono::steady_clock::now().time_since_epoch();
}

} // namespace

// An empty monotonic clock is replaced by steadyNow, so probes can call it unconditionally. The
// wall clock has no such default and must be supplied, as must the preferences store, which is
// read at once.
ZoneClient::ZoneClient(std::shared_ptr<HTTPTransport> transport, std::shared_ptr<PreferencesStore> defaults,
                       ZoneClientConfiguration configuration, NowFunction now, MonotonicClock monotonic,
                       QObject *parent)
    : QObject(parent), m_transport(std::move(transport)), m_defaults(std::move(defaults)),
      m_configuration(std::move(configuration)), m_now(std::move(now)),
      m_monotonic(monotonic ? std::move(monotonic) : MonotonicClock(&steadyNow))
{
    // Bytes that do not decode stay stored until the next successful save replaces them.
    if (const auto stored = m_defaults->bytes(zones::latencyCacheKey)) {
        if (auto cache = zones::decodeLatencyCache(*stored))
            m_latencyCache = std::move(*cache);
    }
}

// The strings are taken by value so that the coroutine owns them across its wait.
QCoro::Task<HTTPResult> ZoneClient::fetchQueueService(QString base, QString path, CancellationToken cancellation)
{
    const QUrl url(base + path, QUrl::StrictMode);
    // An empty base would leave a bare path such as "/gfn/queue/" with no host to send it to.
    if (base.isEmpty() || !url.isValid() || url.host().isEmpty())
        throw NetworkError(NetworkError::Kind::badURL, QNetworkReply::ProtocolUnknownError);
    HTTPRequest request(url);
    request.setHeader("User-Agent", "Veltrana/1.0 Linux");
    request.timeout = queueRequestTimeout;

    QPointer<ZoneClient> self(this);
    HTTPResult result = co_await m_transport->data(std::move(request), cancellation);
    // Once the client is gone, this exception also ends fetchZones before it reads its own
    // members.
    if (!self)
        throw CancellationError();
    // A reply that is not HTTP has no usable status and is reported as -1.
    if (!result.response.isHTTP() || result.response.statusCode != 200)
        throw ServiceReplyError::badServerResponse(result.response.isHTTP() ? result.response.statusCode : -1);
    co_return result;
}

QCoro::Task<zones::QueueTable> ZoneClient::fetchQueueData(CancellationToken cancellation)
{
    const HTTPResult result = co_await fetchQueueService(m_configuration.queueDataBaseURL,
                                                         QStringLiteral("/gfn/queue/"), cancellation);
    co_return zones::decodeQueueTable(result.body);
}

QCoro::Task<zones::RegionMapping> ZoneClient::fetchRegionMapping(CancellationToken cancellation)
{
    const HTTPResult result = co_await fetchQueueService(m_configuration.queueConfigurationBaseURL,
                                                         QStringLiteral("/config/GFN_SERVERID_TO_REGION_MAPPING"),
                                                         cancellation);
    co_return zones::decodeRegionMapping(result.body);
}

QCoro::Task<QList<GFNZone>> ZoneClient::fetchZones(CancellationToken cancellation)
{
    // Both requests are under way before either is awaited; a failure of the first still waits
    // for the second so that no request outlives the call.
    auto queueTask = fetchQueueData(cancellation);
    auto mappingTask = fetchRegionMapping(cancellation);
    // The first failure is held back until both tasks have ended. If both fail, the queue table's
    // error is the one thrown, whichever happened first.
    std::exception_ptr failure;
    zones::QueueTable queue;
    zones::RegionMapping mapping;
    try {
        queue = co_await std::move(queueTask);
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        mapping = co_await std::move(mappingTask);
    } catch (...) {
        if (!failure)
            failure = std::current_exception();
    }
    if (failure)
        std::rethrow_exception(failure);

    // One reading of the clock serves the whole list, so all zones are judged fresh or stale at
    // the same moment.
    const QDateTime now = m_now();
    QList<GFNZone> list;
    for (const auto &[id, entry] : queue) {
        if (!id.startsWith(QLatin1String("NP-")) || id.startsWith(QLatin1String("NPA-")))
            continue;
        // The identifier becomes the zone's host name; one that is not a plain label could send
        // the probes, and the session later, to a host of the outside service's choosing.
        if (!zones::isPlainHostLabel(id))
            continue;
        // A zone that the mapping does not list is kept; it takes an entry with nuked set to true
        // to drop it.
        if (const auto found = mapping.find(id); found != mapping.end() && found->second.nuked == true)
            continue;
        GFNZone zone = makeZone(id, entry, mapping, now);
        if (!isZoneURL(zone.id, zone.zoneUrl)) {
            qCWarning(lcServerInfo) << "[Zones] zone left out: its address is not under the zone domain";
            continue;
        }
        list.append(std::move(zone));
    }
    std::stable_sort(list.begin(), list.end(), [](const GFNZone &a, const GFNZone &b) {
        return a.queuePosition != b.queuePosition ? a.queuePosition < b.queuePosition : a.id < b.id;
    });
    co_return list;
}

GFNZone ZoneClient::makeZone(const QString &id, const zones::QueueEntry &entry,
                             const zones::RegionMapping &mapping, const QDateTime &now) const
{
    GFNZone zone;
    zone.id = id;
    zone.region = entry.region;
    zone.queuePosition = entry.queuePosition;
    zone.etaMs = entry.etaMs;
    zone.zoneUrl = QStringLiteral("https://") + id.toLower() + m_configuration.zoneHostSuffix;
    const auto record = latencyRecord(zone.zoneUrl);
    if (const auto ping = zones::effectivePing(record, now))
        zone.pingMs = zones::roundedMilliseconds(*ping);
    // A zone can show a ping and still count as measuring, when its session figure is fresh but
    // its HEAD figure is missing or too old.
    zone.isMeasuring = zones::isMeasuring(record, now);
    const auto title = mapping.find(id) != mapping.end() ? mapping.at(id).title : std::nullopt;
    const zones::ZoneLocation location = zones::zoneLocation(id, entry.region, title);
    zone.countryCode = location.countryCode;
    zone.city = location.city;
    return zone;
}

// Sends to whatever valid URL it is given; the zone domain is checked by measureZoneLatency, not
// here.
QCoro::Task<std::optional<double>> ZoneClient::probeLatency(QString zoneUrl, CancellationToken cancellation)
{
    const QUrl url(zoneUrl, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        co_return std::nullopt;
    HTTPRequest request(url, QByteArrayLiteral("HEAD"));
    request.timeout = probeTimeout;

    QPointer<ZoneClient> self(this);
    // Read last before sending, so that building the request is not part of the measured time.
    const std::chrono::nanoseconds start = m_monotonic();
    HTTPResult result;
    try {
        result = co_await m_transport->data(std::move(request), cancellation);
    } catch (const std::exception &) {
        // A failed request is just a missing sample, so one bad probe does not end the series.
        // Cancellation can look the same from outside, which is why measureLatencies tests the
        // token itself.
        co_return std::nullopt;
    }
    if (!self)
        co_return std::nullopt;
    const std::chrono::nanoseconds elapsed = m_monotonic() - start;
    const int status = result.response.statusCode;
    // A redirect has made the full round trip and counts; a 404 or 503 does not.
    if (!result.response.isHTTP() || status < 200 || status > 399)
        co_return std::nullopt;
    // A reading that is not positive is no latency at all; it would make the zone look best.
    if (elapsed <= std::chrono::nanoseconds::zero())
        co_return std::nullopt;
    co_return std::chrono::duration<double, std::milli>(elapsed).count();
}

QCoro::Task<std::optional<qint64>> ZoneClient::measureLatencies(QString zoneUrl, CancellationToken cancellation)
{
    // Taken before the first wait, so a clear during any of the three probes is noticed.
    const std::uint64_t generation = m_cacheGeneration;
    QPointer<ZoneClient> self(this);

    // The first request opens the connection (DNS, TLS); only the ones after it measure the path.
    (void)co_await probeLatency(zoneUrl, cancellation);
    QList<double> samples;
    // Testing self before each round matters because probeLatency is a member call and the client
    // may have gone during the previous wait.
    for (int i = 0; i < 2 && self; ++i) {
        if (const auto sample = co_await probeLatency(zoneUrl, cancellation))
            samples.append(*sample);
    }
    // The self test must come first: the generation is a member and may be read only while the
    // client exists.
    if (!self || cancellation.isCancelled() || generation != m_cacheGeneration || samples.isEmpty())
        co_return std::nullopt;

    double sum = 0;
    for (const double sample : samples)
        sum += sample;
    // Divides by the samples that succeeded: 20 and 30 give 25, while 30 alone gives 30. The check
    // above rules out division by zero.
    const double mean = sum / double(samples.size());

    const QString key = zones::latencyCacheKeyOf(zoneUrl);
    // Reuses an existing record, so its session figures survive a new HEAD measurement. Nothing
    // suspends between here and the save, so the reference stays valid.
    zones::LatencyRecord &record = m_latencyCache[key];
    record.headPingMs = mean;
    record.headMeasuredAt = m_now();
    saveLatencyCache();
    // The result may differ from the mean just stored: with a fresh session figure of 18 ms and a
    // mean of 25 ms, it is 18.
    co_return zones::roundedMilliseconds(zones::effectivePing(record, m_now()).value_or(mean));
}

bool ZoneClient::isZoneURL(const QString &zoneId, const QString &zoneUrl) const
{
    // The leading dot guarantees that the identifier forms a complete host label rather than the
    // start of a longer one.
    if (!zones::isPlainHostLabel(zoneId) || !m_configuration.zoneHostSuffix.startsWith(QLatin1Char('.')))
        return false;
    // Compared as text with the one address the zone can have: a parser would be kinder to
    // user names, ports, paths and look-alike spellings than the routing is.
    QString own = QStringLiteral("https://") + zoneId.toLower() + m_configuration.zoneHostSuffix.toLower();
    if (!own.endsWith(QLatin1Char('/')))
        own.append(QLatin1Char('/'));
    const QString given = zoneUrl.toLower();
    return given == own || given + QLatin1Char('/') == own;
}

QCoro::Task<std::optional<qint64>> ZoneClient::measureZoneLatency(GFNZone zone, CancellationToken cancellation)
{
    if (!isZoneURL(zone.id, zone.zoneUrl)) {
        qCWarning(lcServerInfo) << "[Zones] probe refused: the zone's address is not under the zone domain";
        co_return std::nullopt;
    }
    co_return co_await measureLatencies(zone.zoneUrl, cancellation);
}

void ZoneClient::saveLatencyCache()
{
    // If encoding yields nothing, the previously stored bytes stay and the new figures live in
    // memory alone.
    if (const auto bytes = zones::encodeLatencyCache(m_latencyCache))
        m_defaults->setBytes(zones::latencyCacheKey, *bytes);
}

QCoro::Task<void> ZoneClient::clearLatencyCache()
{
    // Without this step, a measurement still waiting on the network would recreate its record
    // after the clear. The body has no wait, so all three steps happen together.
    ++m_cacheGeneration;
    m_latencyCache.clear();
    m_defaults->remove(zones::latencyCacheKey);
    co_return;
}

std::optional<zones::LatencyRecord> ZoneClient::latencyRecord(const QString &zoneUrl) const
{
    if (const auto found = m_latencyCache.find(zones::latencyCacheKeyOf(zoneUrl)); found != m_latencyCache.end())
        return found->second;
    // A found record is returned as a copy, so later cache changes do not affect what the caller
    // holds.
    return std::nullopt;
}

} // namespace veltrana
