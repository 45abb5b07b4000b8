/*
 * A GamesClient can be run here without network, disk or a real clock. CatalogClientFixture owns a
 * fake transport and an in-memory metadata cache and hands both to the client it makes, so a test
 * queues replies, calls the client and then inspects what was sent or stored. The JSON helpers
 * work in both directions: some build reply bodies, others take apart the body of a recorded
 * request. The client's callbacks point back into the fixture, which must therefore outlive the
 * client.
 */
#pragma once

#include "VeltranaPhone/gfn/catalog/GamesClient.h"
#include "VeltranaPhone/storage/GameMetadataMerge.h"

#include "tests/support/FakeHTTPTransport.h"
#include "tests/support/TaskTesting.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTimeZone>
#include <QUrlQuery>

#include <map>

namespace veltrana::testing {

// The metadata cache in memory, with the store's merge rules and generation test.
class MemoryMetadataCache final : public GameMetadataCacheStore
{
public:
    // A save is accepted only if it carries this same number. Changing it between a load and the
    // save that follows acts as a cache reset and makes the save a no-op.
    std::uint64_t generation = 0;
    std::map<QString, GameMetadataEntries> files; // locale + "|" + VPC
    // Loads are counted even when nothing is stored under the key, while saves are counted only
    // when they are accepted. A test can therefore tell a dropped save from a stored one.
    int loads = 0;
    int saves = 0;
    // Runs between the entry load and the return, as a reset racing the load would.
    std::function<void()> onLoad;

    [[nodiscard]] std::uint64_t gameMetadataCacheGeneration() const override { return generation; }
    QCoro::Task<GameMetadataCacheRead> loadGameMetadata(QString localeCode, QString vpcId) override
    {
        ++loads;
        // The entries are copied before the hook runs, so whatever the hook does to the stored
        // files does not show in this result. An unknown key yields empty entries.
        GameMetadataCacheRead read{files[localeCode + QLatin1Char('|') + vpcId], generation};
        if (onLoad)
            onLoad();
        // The generation is taken again after the hook, so the result pairs the entries from
        // before it with the number in force after it.
        read.generation = generation;
        co_return read;
    }
    QCoro::Task<> saveGameMetadata(GameMetadataEntries entries, QString localeCode, QString vpcId, QDateTime notBefore,
                                   int limit, std::uint64_t savedGeneration) override
    {
        // An empty save or one with an outdated generation changes nothing and reports no error,
        // so callers can't learn of it from the task.
        if (entries.isEmpty() || savedGeneration != generation)
            co_return;
        ++saves;
        // A reference is needed here: the merge result has to replace the stored entries, not a
        // local copy.
        auto &file = files[localeCode + QLatin1Char('|') + vpcId];
        file = mergeGameMetadata(file, entries, notBefore, limit);
        co_return;
    }
};

// A body that is not a JSON object gives an empty object here, not an error. The two helpers below
// then return empty values, so a malformed request shows up as a failed comparison in the test.
inline QJsonObject requestBody(const HTTPRequest &request)
{
    return QJsonDocument::fromJson(request.body).object();
}

inline QJsonObject requestVariables(const HTTPRequest &request)
{
    return requestBody(request).value(QLatin1String("variables")).toObject();
}

inline QString requestQuery(const HTTPRequest &request)
{
    return requestBody(request).value(QLatin1String("query")).toString();
}

// For the id "7" this gives the title "Game 7" and one Steam variant "v7". An empty title counts
// as not given, so an untitled item has to be built by hand.
inline QJsonObject browseItem(const QString &id, const QString &title = {})
{
    return {{QStringLiteral("id"), id},
            {QStringLiteral("title"), title.isEmpty() ? QStringLiteral("Game ") + id : title},
            {QStringLiteral("variants"), QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("v") + id},
                                                                 {QStringLiteral("appStore"), QStringLiteral("STEAM")}}}}};
}

// A browse page holding the given items; `next` as the cursor of a further page.
inline QByteArray browsePage(const QJsonArray &items, std::optional<QString> next = std::nullopt,
                             const QJsonArray &errors = {})
{
    // The presence of a cursor decides both members: without one, hasNextPage is false and
    // endCursor is left out entirely.
    QJsonObject pageInfo{{QStringLiteral("hasNextPage"), next.has_value()}};
    if (next)
        pageInfo.insert(QStringLiteral("endCursor"), *next);
    QJsonObject root{{QStringLiteral("data"),
                      QJsonObject{{QStringLiteral("apps"), QJsonObject{{QStringLiteral("items"), items},
                                                                       {QStringLiteral("pageInfo"), pageInfo}}}}}};
    // The errors key is added only when there is something to report, so an ordinary page has no
    // such key.
    if (!errors.isEmpty())
        root.insert(QStringLiteral("errors"), errors);
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

inline QByteArray browsePage(const QStringList &ids, std::optional<QString> next = std::nullopt)
{
    QJsonArray items;
    for (const QString &id : ids)
        items.append(browseItem(id));
    return browsePage(items, std::move(next));
}

// By default the reply has null data beside its errors, a complete failure. With withData it
// carries a page holding game "1" as well, which imitates a partial success.
inline QByteArray graphQLErrors(const QStringList &messages, bool withData = false)
{
    QJsonArray errors;
    for (const QString &message : messages)
        errors.append(QJsonObject{{QStringLiteral("message"), message}});
    if (withData)
        return browsePage(QJsonArray{browseItem(QStringLiteral("1"))}, std::nullopt, errors);
    return QJsonDocument(QJsonObject{{QStringLiteral("data"), QJsonValue::Null}, {QStringLiteral("errors"), errors}})
        .toJson(QJsonDocument::Compact);
}

inline QStringList gameIds(const QList<GameInfo> &games)
{
    QStringList ids;
    for (const GameInfo &game : games)
        ids.append(game.id);
    return ids;
}

struct CatalogClientFixture
{
    std::shared_ptr<FakeHTTPTransport> transport = std::make_shared<FakeHTTPTransport>();
    std::shared_ptr<MemoryMetadataCache> cache = std::make_shared<MemoryMetadataCache>();
    // The client reads this member through a callback on each call, so a test moves time forward
    // by assigning to it, even after the client has been made.
    QDateTime now = QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
    int uuids = 0;
    GamesClientConfiguration configuration = [] {
        GamesClientConfiguration c;
        c.graphQLEndpoint = QUrl(QStringLiteral("https://games.test/graphql"));
        c.publicListHost = QStringLiteral("https://static.test");
        c.imageCDNHost = QStringLiteral("img.test");
        c.clientId = QStringLiteral("11111111-2222-4333-8444-555555555555");
        c.appMetadataQueryHash = QString(64, QLatin1Char('a'));
        return c;
    }();

    std::unique_ptr<GamesClient> makeClient()
    {
        GamesClient::Dependencies dependencies;
        dependencies.transport = transport;
        dependencies.metadataCache = cache;
        // The callback captures the fixture's address, so the fixture must not be copied or moved
        // while the client is in use.
        dependencies.now = [this] { return now; };
        dependencies.uuid = [] { return QUuid::fromString(QStringLiteral("{12345678-9abc-4def-8123-456789ABCDEF}")); };
        // The two locale callbacks spell the same locale differently, with an underscore and with
        // a hyphen. An assertion on a request can thus show which of them supplied the value.
        dependencies.localeCodeProvider = [] { return QStringLiteral("en_GB"); };
        dependencies.listLocaleCodeProvider = [] { return QStringLiteral("en-GB"); };
        return std::make_unique<GamesClient>(configuration, std::move(dependencies));
    }

    // Requests to the GraphQL endpoint only (the public list and server information aside).
    [[nodiscard]] QList<HTTPRequest> graphQLRequests() const
    {
        QList<HTTPRequest> requests;
        for (const auto &sent : transport->sent()) {
            // Only the path is compared, not the host, and the requests keep the order in which
            // the transport lists them.
            if (sent.request.url.path() == QLatin1String("/graphql"))
                requests.append(sent.request);
        }
        return requests;
    }
};

} // namespace veltrana::testing
