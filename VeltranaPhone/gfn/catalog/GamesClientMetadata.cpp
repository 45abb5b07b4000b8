/*
 * Loads the library and completes its games with descriptive metadata, from the cache where that
 * is fresh and from the service where it is not. fetchLibrary browses with the library filter and
 * passes the games to loadMetadata, which reads the cache, fetches stale entries in chunks through
 * fetchPersistedAppMetadata, saves what came back and lays it over the games. The cache generation
 * taken at the start travels through the whole load and ties the final write to the data it began
 * with. A chunk that merely fails is logged and skipped, so the library still loads.
 */
#include "VeltranaPhone/gfn/catalog/GamesClient.h"

#include "VeltranaPhone/core/Logging.h"
#include "VeltranaPhone/gfn/catalog/CachedGameMetadata.h"
#include "VeltranaPhone/gfn/catalog/CatalogRequestHeaders.h"
#include "VeltranaPhone/gfn/catalog/GamesError.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSet>

namespace veltrana {

namespace {

QString compactJson(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// Percent-encoding leaves only letters, digits and "-._~", so the quotes, braces, "&" or "=" of a
// JSON value cannot break the query apart: {"a":1} becomes %7B%22a%22%3A1%7D. The result is plain
// ASCII, which makes the Latin-1 conversion lossless.
QString queryItem(const char *name, const QString &value)
{
    return QLatin1String(name) + QLatin1Char('=') + QString::fromLatin1(QUrl::toPercentEncoding(value));
}

// A game the service had no metadata for is asked about again after an hour, a known one after a
// day. An entry two hours old is thus stale without metadata and fresh with it.
bool needsRefresh(const GameMetadataCacheEntry *entry, bool hasMetadata, const QDateTime &now)
{
    if (!entry)
        return true;
    const qint64 ageMs = entry->refreshedAt.msecsTo(now);
    // The entry lies in the future, as after the clock was set back. Without this test it would
    // count as fresh until the clock had caught up.
    if (ageMs < 0)
        return true;
    const auto age = std::chrono::milliseconds(ageMs);
    return hasMetadata ? age >= GamesClient::metadataRefreshAge : age >= GamesClient::missingMetadataRefreshAge;
}

} // namespace

QCoro::Task<QList<GameInfo>> GamesClient::fetchLibrary(QString token, QString baseURL, std::optional<QString> vpcId,
                                                       CancellationToken cancellation)
{
    QPointer<GamesClient> self(this);
    // Read before anything else: a reset of the stored data from here on keeps this load from
    // writing metadata gathered for the old data.
    const std::uint64_t generation = m_metadataCache->gameMetadataCacheGeneration();
    const QString localeCode = m_localeCodeProvider();
    const QString vpc = co_await resolveVpcId(vpcId, token, baseURL, cancellation);
    if (!self)
        throw CancellationError();
    QList<GameInfo> games = co_await browseCatalogWithFallback(token, vpc, localeCode, libraryFilter(), std::nullopt,
                                                               libraryPageLimit, BrowseQueryForm(), cancellation);
    if (!self)
        throw CancellationError();
    co_return co_await loadMetadata(token, vpc, localeCode, generation, std::move(games), cancellation);
}

QCoro::Task<QList<GameInfo>> GamesClient::loadMetadata(QString token, QString vpcId, QString localeCode,
                                                       std::uint64_t generation, QList<GameInfo> games,
                                                       CancellationToken cancellation)
{
    QPointer<GamesClient> self(this);
    if (games.isEmpty())
        co_return games;
    // Each id once, in the order of the games, so a repeated game does not take up two places in a
    // chunk.
    QStringList identifiers;
    {
        QSet<QString> seen;
        for (const GameInfo &game : games) {
            if (!seen.contains(game.id)) {
                seen.insert(game.id);
                identifiers.append(game.id);
            }
        }
    }

    const QDateTime now = m_now();
    const QDateTime cutoff = now.addSecs(-metadataRetention.count());
    // A local share keeps the store alive across the awaits even if the client is destroyed
    // meanwhile.
    std::shared_ptr<GameMetadataCacheStore> cache = m_metadataCache;
    const GameMetadataCacheRead stored = co_await cache->loadGameMetadata(localeCode, vpcId);
    if (!self)
        throw CancellationError();
    // The stored data was reset since the load began. The games are returned as browsed, with
    // nothing fetched or written.
    if (stored.generation != generation)
        co_return games;

    QHash<QString, GameMetadataCacheEntry> kept;
    QHash<QString, CachedGameMetadata> known;
    for (auto it = stored.entries.cbegin(); it != stored.entries.cend(); ++it) {
        // Entries past the 30-day retention are ignored altogether. One between a day and 30 days
        // old is stale but stays in `known`, so its old metadata is still shown if the refresh
        // fails.
        if (it->refreshedAt < cutoff)
            continue;
        GameMetadataCacheEntry entry = *it;
        // An entry without metadata records that the service had none. It goes into `kept` but not
        // into `known`, which gives it the shorter refresh age.
        if (entry.metadata) {
            try {
                known.insert(it.key(), CachedGameMetadata::fromJson(*entry.metadata));
            } catch (const JSONDecodeError &) {
                // A record this version cannot read counts as no record: it is fetched again.
                continue;
            }
        }
        kept.insert(it.key(), std::move(entry));
    }

    QStringList stale;
    for (const QString &id : identifiers) {
        const auto entry = kept.constFind(id);
        if (needsRefresh(entry == kept.cend() ? nullptr : &*entry, known.contains(id), now))
            stale.append(id);
    }

    if (!stale.isEmpty()) {
        GameMetadataEntries updated;
        // The chunks run one after another; 100 stale ids make requests of 40, 40 and 20, as mid()
        // stops at the end of the list.
        for (qsizetype start = 0; start < stale.size(); start += metadataChunkSize) {
            cancellation.throwIfCancelled();
            const QStringList chunk = stale.mid(start, metadataChunkSize);
            QList<AppData> items;
            try {
                items = co_await fetchPersistedAppMetadata(token, chunk, vpcId, localeCode, cancellation);
            } catch (const CancellationError &) {
                // Cancellation must leave the loop; the general handler further down would log it
                // as a failed chunk and go on.
                throw;
            } catch (const NetworkError &error) {
                // A request aborted under us is a cancellation, not a chunk that failed.
                if (error.code() == QNetworkReply::OperationCanceledError)
                    throw CancellationError();
                qCCritical(lcGames).noquote() << "[Games] metadata chunk failed for" << chunk.size()
                                              << "apps:" << logging::privateValue(error.text());
                continue;
            } catch (const GamesError &error) {
                // The remaining chunks would send the same token, so a refused one ends the load
                // and reaches the caller.
                if (error.kind() == GamesError::Kind::unauthorized)
                    throw;
                qCCritical(lcGames).noquote() << "[Games] metadata chunk failed for" << chunk.size()
                                              << "apps:" << logging::privateValue(error.text());
                // The chunk's ids stay out of `updated`, so their cache entries keep their old
                // time and are tried again on the next load.
                continue;
            } catch (const Error &error) {
                qCCritical(lcGames).noquote() << "[Games] metadata chunk failed for" << chunk.size()
                                              << "apps:" << logging::privateValue(error.text());
                continue;
            }
            if (!self)
                throw CancellationError();
            // Items that were not asked for are dropped, which keeps foreign ids out of the cache.
            const QSet<QString> asked(chunk.begin(), chunk.end());
            QHash<QString, CachedGameMetadata> fetched;
            for (const AppData &item : items) {
                if (item.id && asked.contains(*item.id))
                    fetched.insert(*item.id, makeCachedMetadata(item));
            }
            // Taken after the reply, so the age of an entry counts from its arrival and not from
            // the start of a long load.
            const QDateTime refreshedAt = m_now();
            for (const QString &id : chunk) {
                if (const auto found = fetched.constFind(id); found != fetched.cend()) {
                    updated.insert(id, GameMetadataCacheEntry{found->toJson(), refreshedAt});
                    known.insert(id, *found);
                } else {
                    // The request succeeded but the game was not in it. That absence is stored,
                    // and older metadata is taken out of `known` so that it is no longer shown.
                    updated.insert(id, GameMetadataCacheEntry{std::nullopt, refreshedAt});
                    known.remove(id);
                }
            }
        }
        cancellation.throwIfCancelled();
        if (!updated.isEmpty()) {
            // Only ids whose chunk succeeded are written. The cutoff is the one used for reading,
            // so both sides agree on what has expired.
            co_await cache->saveGameMetadata(updated, localeCode, vpcId, cutoff, metadataCacheLimit, generation);
            if (!self)
                throw CancellationError();
            cancellation.throwIfCancelled();
        }
    }

    const QString cdnHost = m_configuration.imageCDNHost;
    for (GameInfo &game : games) {
        const auto found = known.constFind(game.id);
        // Games without known metadata pass through unchanged, and the order of the list is not
        // touched.
        if (found != known.cend())
            game = applyCachedMetadata(*found, std::move(game), cdnHost);
    }
    co_return games;
}

// The service knows the query by its hash, so only the hash and the variables are sent, all within
// the URL. Any query the endpoint itself had is replaced.
QUrl GamesClient::persistedMetadataURL(const QStringList &appIds, const QString &vpcId, const QString &localeCode) const
{
    const QJsonObject extensions{
        {QStringLiteral("persistedQuery"), QJsonObject{{QStringLiteral("sha256Hash"), m_configuration.appMetadataQueryHash}}}};
    const QJsonObject variables{{QStringLiteral("vpcId"), vpcId},
                                {QStringLiteral("locale"), localeCode},
                                {QStringLiteral("appIds"), QJsonArray::fromStringList(appIds)}};
    // The time in hexadecimal milliseconds followed by 32 UUID digits: 1700000000000 gives
    // "18bcfe56800", so the whole id has 43 characters. The UUID keeps two requests of the same
    // millisecond apart.
    const QString requestId = QString::number(m_now().toMSecsSinceEpoch(), 16) + m_uuid().toString(QUuid::Id128).toLower();
    QUrl url = m_configuration.graphQLEndpoint;
    // The items are already encoded, so strict mode takes them as they are, without the repairs of
    // tolerant parsing.
    url.setQuery(QStringList{queryItem("requestType", QStringLiteral("appMetaData")),
                             queryItem("extensions", compactJson(extensions)), queryItem("huId", requestId),
                             queryItem("variables", compactJson(variables))}
                     .join(QLatin1Char('&')),
                 QUrl::StrictMode);
    return url;
}

QCoro::Task<QList<AppData>> GamesClient::fetchPersistedAppMetadata(QString token, QStringList appIds, QString vpcId,
                                                                   QString localeCode, CancellationToken cancellation)
{
    HTTPRequest request(persistedMetadataURL(appIds, vpcId, localeCode));
    request.timeout = requestTimeout;
    applyNativeRequestHeaders(request, token, m_configuration);
    const HTTPResult result = co_await send(std::move(request), cancellation);
    checkCatalogReply(result);
    MetadataResponse reply = MetadataResponse::decode(result.body);
    throwIfGraphQLErrors(reply.errors);
    // An error and not an empty list: loadMetadata would take an empty list as proof that none of
    // these games has metadata and store that for an hour.
    if (!reply.data)
        throw GamesError::fetchFailed(QStringLiteral("GraphQL response did not contain app metadata"));
    co_return std::move(reply.data->items);
}

} // namespace veltrana
