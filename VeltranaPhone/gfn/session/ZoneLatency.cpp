/*
 * Stores zone latency records as JSON and decides which figure counts as a zone's ping and which
 * zone is best. Times are judged against a moment passed in by the caller, so the functions here
 * read no clock. effectivePing and isMeasuring share isWithin for their age limits, and bestZone
 * ranks zones through bestBy using the pings already set on them.
 */
#include "VeltranaPhone/gfn/session/ZoneLatency.h"

#include "VeltranaPhone/core/Errors.h"
#include "VeltranaPhone/core/Json.h"
#include "VeltranaPhone/core/JsonWriter.h"

#include <QJsonObject>

#include <cmath>
#include <functional>

namespace veltrana::zones {
namespace {

// These names are the stored format, shared by encoding and decoding; after a rename, figures
// saved under the old name would no longer be found.
const QString headPingKey = QStringLiteral("headPingMs");
const QString headMeasuredAtKey = QStringLiteral("headMeasuredAt");
const QString sessionRttKey = QStringLiteral("sessionRttMs");
const QString sessionMeasuredAtKey = QStringLiteral("sessionMeasuredAt");

std::optional<QDateTime> storedDate(const QJsonObject &object, QStringView key, const QString &path)
{
    const auto seconds = json::optionalDouble(object, key, path);
    if (!seconds)
        return std::nullopt;
    const QDateTime date = json::dateFromReferenceSeconds(*seconds);
    // The exception is caught in decodeLatencyCache, where one invalid date rejects the entire
    // cache.
    if (!date.isValid())
        throw JSONDecodeError(json::memberPath(path, key), QStringLiteral("not a date"));
    return date;
}

bool isWithin(const std::optional<QDateTime> &measuredAt, const QDateTime &now, qint64 maximumSeconds)
{
    // Milliseconds, so "exactly 6 hours" counts and "a moment more" does not.
    return measuredAt && measuredAt->msecsTo(now) <= maximumSeconds * 1000;
}

std::optional<GFNZone> bestBy(const QList<GFNZone> &candidates, const std::function<double(const GFNZone &)> &score)
{
    if (candidates.isEmpty())
        return std::nullopt;
    const GFNZone *best = &candidates.front();
    for (const GFNZone &zone : candidates) {
        const double candidate = score(zone);
        const double current = score(*best);
        // On equal scores the smaller identifier wins: at 20 each, "NP-AMS-08" beats "NP-FRK-02".
        // The score function runs repeatedly for the same zone, so it must give the same answer
        // every time.
        if (candidate < current || (candidate == current && zone.id < best->id))
            best = &zone;
    }
    return *best;
}

} // namespace

QString latencyCacheKeyOf(const QString &zoneUrl)
{
    qsizetype start = 0;
    qsizetype end = zoneUrl.size();
    // Slashes inside the address stay, and the bounds keep a text made of slashes alone from
    // overrunning; it becomes the empty key.
    while (start < end && zoneUrl.at(start) == QLatin1Char('/'))
        ++start;
    while (end > start && zoneUrl.at(end - 1) == QLatin1Char('/'))
        --end;
    return zoneUrl.mid(start, end - start).toLower();
}

std::optional<QByteArray> encodeLatencyCache(const LatencyCache &cache)
{
    QJsonObject object;
    for (const auto &[key, record] : cache) {
        QJsonObject entry;
        // Absent fields are left out rather than written as null, so they read back as absent.
        if (record.headPingMs)
            entry.insert(headPingKey, *record.headPingMs);
        if (record.headMeasuredAt)
            entry.insert(headMeasuredAtKey, json::referenceDateSeconds(*record.headMeasuredAt));
        if (record.sessionRttMs)
            entry.insert(sessionRttKey, *record.sessionRttMs);
        if (record.sessionMeasuredAt)
            entry.insert(sessionMeasuredAtKey, json::referenceDateSeconds(*record.sessionMeasuredAt));
        object.insert(key, entry);
    }
    return json::writeJson(object);
}

// Decoding is all or nothing: one malformed entry discards the others too. An empty JSON object is
// valid and gives an empty cache, which differs from no result.
std::optional<LatencyCache> decodeLatencyCache(const QByteArray &bytes)
{
    try {
        const QString what = QStringLiteral("zoneLatencyCache");
        const QJsonObject object = json::parseObject(bytes, what);
        LatencyCache cache;
        for (auto it = object.begin(); it != object.end(); ++it) {
            const QString path = json::memberPath(what, it.key());
            if (!it.value().isObject())
                return std::nullopt;
            const QJsonObject entry = it.value().toObject();
            cache.emplace(it.key(), LatencyRecord{json::optionalDouble(entry, headPingKey, path),
                                                  storedDate(entry, headMeasuredAtKey, path),
                                                  json::optionalDouble(entry, sessionRttKey, path),
                                                  storedDate(entry, sessionMeasuredAtKey, path)});
        }
        return cache;
    } catch (const JSONDecodeError &) {
        return std::nullopt;
    }
}

std::optional<double> effectivePing(const std::optional<LatencyRecord> &record, const QDateTime &now)
{
    if (!record)
        return std::nullopt;
    // The session figure needs both a value and a fresh time, otherwise the HEAD figure gets its
    // turn. With 18 ms from a session 8 days ago and a HEAD figure of 25 ms from an hour ago, the
    // result is 25.
    if (record->sessionRttMs && isWithin(record->sessionMeasuredAt, now, sessionMeasurementMaxAgeSeconds))
        return record->sessionRttMs;
    if (isWithin(record->headMeasuredAt, now, headMeasurementMaxAgeSeconds))
        return record->headPingMs;
    return std::nullopt;
}

bool isMeasuring(const std::optional<LatencyRecord> &record, const QDateTime &now)
{
    // Session figures are ignored on purpose here, unlike in effectivePing.
    return !record || !isWithin(record->headMeasuredAt, now, headMeasurementMaxAgeSeconds);
}

qint64 roundedMilliseconds(double milliseconds)
{
    // A reading of 0.4 ms becomes 0, which is still a present ping and not a missing one.
    return qint64(std::round(milliseconds));
}

std::optional<GFNZone> bestZone(const QList<GFNZone> &zones, bool latencyOnly)
{
    QList<GFNZone> measured;
    for (const GFNZone &zone : zones) {
        if (zone.pingMs)
            measured.append(zone);
    }
    // Zones without a ping are not considered in this mode, so the result is empty when none has
    // been measured.
    if (latencyOnly)
        return bestBy(measured, [](const GFNZone &zone) { return double(*zone.pingMs); });
    if (measured.isEmpty())
        return bestBy(zones, [](const GFNZone &zone) { return double(zone.queuePosition); });
    // Lower is better. A zone at 20 ms with queue position 50 scores 8 + 30 = 38 and loses to one
    // at 60 ms with position 10, which scores 24 + 6 = 30.
    return bestBy(measured, [](const GFNZone &zone) {
        return double(*zone.pingMs) * 0.4 + double(zone.queuePosition) * 0.6;
    });
}

} // namespace veltrana::zones
