/*
 * Answers the catalogue requests of the fake service from games it makes up: GraphQL browsing,
 * lookups and ownership changes, metadata, a public list and drawn artwork. The constructor builds
 * the games by arithmetic on their index, so equal options give an equal catalogue, and route()
 * then binds the handlers to the server. A POST is sorted by how its query text begins, while a
 * GET goes to the metadata. Ownership changes are written into the shared game list, so later
 * answers reflect them. Some handlers also record what they were asked.
 */
#include "tests/e2e/FakeGFNCatalog.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QImage>
#include <QImageWriter>
#include <QJsonDocument>
#include <QLinearGradient>
#include <QPainter>
#include <QRegularExpression>
#include <QUrlQuery>

#include <algorithm>
#include <map>

namespace veltrana::e2e {

namespace {

HTTPSResponse json(int status, const QJsonObject &object)
{
    return {status, QJsonDocument(object).toJson(QJsonDocument::Compact)};
}

// GraphQL reports a failed query in the body under status 200, so a client has to look at "errors"
// and not at the status.
HTTPSResponse graphQLError(const QString &message)
{
    return json(200, {{QStringLiteral("data"), QJsonValue::Null},
                      {QStringLiteral("errors"), QJsonArray{QJsonObject{{QStringLiteral("message"), message}}}}});
}

QJsonObject data(const QJsonObject &content)
{
    return {{QStringLiteral("data"), content}};
}

// A value that is no array gives an empty list and an element that is no string an empty text, so
// malformed ids lead to no match and not to an error.
QStringList stringsOf(const QJsonValue &value)
{
    QStringList texts;
    for (const QJsonValue &element : value.toArray())
        texts.append(element.toString());
    return texts;
}

// The lengths of these lists feed the arithmetic in the constructor: 8 adjectives and 6 nouns give
// 48 different titles. Adding or removing a word changes the generated games.
const QStringList adjectives{"Star", "Iron", "Crimson", "Silent", "Neon", "Frozen", "Wild", "Hidden"};
const QStringList nouns{"Forge", "Racer", "Kingdom", "Harbor", "Signal", "Garden"};
const QStringList stores{"STEAM", "EPIC", "UPLAY", "XBOX", "GOG"};
const QStringList genreNames{"Action", "Adventure", "Racing", "Strategy", "Puzzle", "RPG", "Simulation", "Shooter"};

// A few games only the public list knows, and one it lists but does not offer.
struct PublicOnly
{
    // All of these start with 9000, the prefix image() accepts for games that are not in m_games.
    const char *id;
    const char *title;
    // One status comes in three spellings, so a client has to ignore case to offer all three
    // available games.
    const char *status;
};
const PublicOnly publicOnly[] = {
    {"900001", "Lantern Drift", "available"},
    {"900002", "Quiet Orbit", "AVAILABLE"},
    {"900003", "Paper Comets", "Available"},
    {"900004", "Closed Beta", "MAINTENANCE"},
};

// Base sizes of each kind of artwork; a request for a width scales the height with it.
QSize baseSize(const QString &kind)
{
    // The size gives both the proportions and the width used when a request names none. Unknown
    // kinds also end up at 1920×1080; image() turns them away itself.
    if (kind == QLatin1String("box"))
        return {600, 800};
    if (kind.startsWith(QLatin1String("shot")))
        return {1280, 720};
    return {1920, 1080};
}

} // namespace

// Both callbacks are called while requests are answered and not here, so the address need not be
// known yet. Whatever they capture must live as long as the catalogue.
FakeGFNCatalog::FakeGFNCatalog(FakeCatalogOptions options, std::function<QString()> baseURL,
                               std::function<bool(const HTTPSRequest &)> authorised)
    : m_options(std::move(options)), m_baseURL(std::move(baseURL)), m_authorised(std::move(authorised))
{
    for (int i = 0; i < m_options.gameCount; ++i) {
        Game game;
        game.id = QString::number(100001 + i);
        // The adjective changes with each game and the noun after every eight: game 9 is "Iron
        // Racer" (9 % 8 = 1, 9 / 8 = 1). Pairs repeat from game 48 on, which is why the index is
        // added there: "Star Forge 48".
        game.title = adjectives.at(i % adjectives.size()) + QLatin1Char(' ') + nouns.at((i / adjectives.size()) % nouns.size());
        if (i >= adjectives.size() * nouns.size())
            game.title += QStringLiteral(" ") + QString::number(i);
        // With eight genres the two picks differ, since i and 3i + 1 would meet only if the odd
        // number 2i + 1 were divisible by 8. Removing duplicates matters for a list of odd length.
        game.genres = QStringList{genreNames.at(i % genreNames.size()), genreNames.at((i * 3 + 1) % genreNames.size())};
        game.genres.removeDuplicates();
        // Different divisors mix the traits: game 15 has both RTX and HDR, game 1 has to be
        // installed, and game 3 has no metadata.
        game.rtx = i % 3 == 0;
        game.hdr = i % 5 == 0;
        game.installToPlay = i % 6 == 1;
        game.hasMetadata = i % 7 != 3;
        const int variantCount = i % 4 == 0 ? 2 : 1;
        for (int k = 0; k < variantCount; ++k) {
            Variant variant;
            // Ten ids are set aside for each game, so game 4 has 200040 and 200041 and no two
            // games share a variant id.
            variant.id = QString::number(200000 + i * 10 + k);
            // Adding k puts the two variants of one game in different stores.
            variant.store = stores.at((i + k) % stores.size());
            variant.status = i == 5 ? QStringLiteral("MAINTENANCE") : i == 7 ? QStringLiteral("PATCHING") : QStringLiteral("AVAILABLE");
            // Only a first variant can start out owned. Without ownAll these are games 0 to 9, the
            // odd ones as PLATFORM_SYNC and the even ones as MANUAL.
            if (m_options.ownAll && k == 0)
                variant.libraryStatus = QStringLiteral("IN_LIBRARY");
            else if (i < 10 && k == 0)
                variant.libraryStatus = i % 2 ? QStringLiteral("PLATFORM_SYNC") : QStringLiteral("MANUAL");
            else
                variant.libraryStatus = QStringLiteral("NOT_OWNED");
            game.variants.append(variant);
        }
        m_games.append(game);
    }
    // Browsing pages by position in this list, so its order has to stay fixed. Titles are unique,
    // which makes the order the same on each run. After this, an index no longer says which game
    // it is.
    std::sort(m_games.begin(), m_games.end(), [](const Game &a, const Game &b) { return a.title < b.title; });
}

void FakeGFNCatalog::route(FakeHTTPSServer &server)
{
    // The handlers capture this, so the catalogue must stay at its address for as long as the
    // server may call them.
    server.route("/graphql", [this](const HTTPSRequest &request) { return graphQL(request); });
    server.route("/supported-public-game-list/locales/", [this](const HTTPSRequest &) { return publicList(); });
    server.route("/img/", [this](const HTTPSRequest &request) { return image(request); });
}

const FakeGFNCatalog::Game *FakeGFNCatalog::findGame(const QString &id) const
{
    // The result points into m_games and is null for an unknown id.
    const auto found = std::find_if(m_games.begin(), m_games.end(), [&](const Game &game) { return game.id == id; });
    return found == m_games.end() ? nullptr : &*found;
}

// Uses nothing of the game but its id, which lets publicList() pass a Game that has only that
// filled in.
QString FakeGFNCatalog::imageURL(const Game &game, const QString &kind) const
{
    return m_baseURL() + QStringLiteral("/img/") + game.id + QLatin1Char('/') + kind + QStringLiteral(".png");
}

HTTPSResponse FakeGFNCatalog::graphQL(const HTTPSRequest &request)
{
    // Checked before the method is looked at, so it covers metadata requests too. The public list
    // and the artwork do not pass through here.
    if (!m_authorised(request))
        return json(401, {{QStringLiteral("errors"), QJsonArray{QJsonObject{{QStringLiteral("message"), QStringLiteral("Unauthorized")}}}}});
    if (request.method == "GET")
        return metadata(request);
    // A body that is not a JSON object leaves the query empty, and it ends at "Unknown operation"
    // below.
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    const QString query = body.value(QLatin1String("query")).toString();
    const QJsonObject variables = body.value(QLatin1String("variables")).toObject();
    // The text must begin with exactly these words; even a leading space would make the operation
    // unknown.
    const bool browsing = query.startsWith(QLatin1String("query GetFilterBrowseResults"))
        || query.startsWith(QLatin1String("query GetSearchFilterResults"));
    // Recorded before any check, so refused requests count too: a client that retries with a
    // smaller page leaves both sizes here.
    if (browsing) {
        m_browsePageSizes.append(variables.value(QLatin1String("fetchCount")).toInt());
        m_browseQueries.append(query);
    }
    // The schema is checked first, as a GraphQL service validates a query before running it.
    for (const QString &field : m_options.unknownFields) {
        // Matches whole words only, so an unknown field "genre" does not refuse a query for
        // "genres". Escaping keeps the name from being read as a pattern.
        if (query.contains(QRegularExpression(QStringLiteral("\\b") + QRegularExpression::escape(field) + QStringLiteral("\\b"))))
            return graphQLError(QStringLiteral("Cannot query field \"%1\" on type \"GfnApp\".").arg(field));
    }
    if (query.startsWith(QLatin1String("mutation AddOwnedVariant")))
        return ownership(true, variables);
    if (query.startsWith(QLatin1String("mutation RemoveOwnedVariant")))
        return ownership(false, variables);
    if (browsing)
        return browse(query, variables);
    if (query.startsWith(QLatin1String("query GetAppDataQueryForAppId")))
        return appData(query, variables);
    return graphQLError(QStringLiteral("Unknown operation"));
}

// The query is not parsed: optional fields are added when their name occurs anywhere in its text.
// Asking for playType also brings the install fields of the variants and their library entries.
QJsonObject FakeGFNCatalog::browseItem(const Game &game, const QString &query) const
{
    const bool installFields = query.contains(QLatin1String("playType"));
    QJsonArray variants;
    for (qsizetype k = 0; k < game.variants.size(); ++k) {
        const Variant &v = game.variants.at(k);
        QJsonObject library{{QStringLiteral("status"), v.libraryStatus}, {QStringLiteral("selected"), k == 0}};
        QJsonObject variant{{QStringLiteral("id"), v.id},
                            {QStringLiteral("appStore"), v.store},
                            {QStringLiteral("supportedControls"), QJsonArray{QStringLiteral("GAMEPAD")}}};
        if (installFields) {
            library.insert(QStringLiteral("installed"), false);
            library.insert(QStringLiteral("playStatus"), game.installToPlay ? QStringLiteral("INSTALL_REQUIRED") : QStringLiteral("READY"));
            // The size is text when there is one and the number 0 otherwise, so a reader has to
            // take both types. 53687091200 is 50 × 1024³ and does not fit in 32 bits.
            variant.insert(QStringLiteral("minimumSizeInBytes"), game.installToPlay ? QJsonValue(QStringLiteral("53687091200")) : QJsonValue(0));
            variant.insert(QStringLiteral("cloudSaveSupported"), true);
        }
        // Games whose id ends in 3, such as 100003 and 100013, carry a subscription. The others
        // get an empty array and not a missing field.
        if (query.contains(QLatin1String("subscriptions")))
            variant.insert(QStringLiteral("subscriptions"),
                           game.id.endsWith(QLatin1Char('3')) ? QJsonArray{QStringLiteral("XBOX_GAME_PASS")} : QJsonArray{});
        // The features come in two shapes: RTX as a single value holding the text "true" or
        // "false", HDR as a list that is empty when unsupported.
        const QJsonArray features{
            QJsonObject{{QStringLiteral("__typename"), QStringLiteral("GfnSubscriptionFeatureValue")},
                        {QStringLiteral("key"), QStringLiteral("RTX_ENABLED")},
                        {QStringLiteral("value"), game.rtx ? QStringLiteral("true") : QStringLiteral("false")}},
            QJsonObject{{QStringLiteral("__typename"), QStringLiteral("GfnSubscriptionFeatureValueList")},
                        {QStringLiteral("key"), QStringLiteral("SUPPORTED_HDR_VERSION")},
                        {QStringLiteral("values"), game.hdr ? QJsonArray{QStringLiteral("HDR10")} : QJsonArray{}}}};
        variant.insert(QStringLiteral("gfn"), QJsonObject{{QStringLiteral("status"), v.status},
                                                          {QStringLiteral("library"), library},
                                                          {QStringLiteral("features"), features}});
        variants.append(variant);
    }
    QJsonObject gfn{{QStringLiteral("playabilityState"), QStringLiteral("PLAYABLE")},
                    {QStringLiteral("minimumMembershipTierLabel"), QStringLiteral("Free")}};
    if (installFields)
        gfn.insert(QStringLiteral("playType"), game.installToPlay ? QStringLiteral("INSTALL_TO_PLAY") : QStringLiteral("READY_TO_PLAY"));
    QJsonObject item{{QStringLiteral("__typename"), QStringLiteral("GfnApp")},
                     {QStringLiteral("id"), game.id},
                     {QStringLiteral("title"), game.title},
                     {QStringLiteral("supportedControls"), QJsonArray{QStringLiteral("GAMEPAD"), QStringLiteral("KEYBOARD_MOUSE")}},
                     {QStringLiteral("images"), QJsonObject{{QStringLiteral("GAME_BOX_ART"), imageURL(game, QStringLiteral("box"))},
                                                            {QStringLiteral("TV_BANNER"), imageURL(game, QStringLiteral("banner"))},
                                                            {QStringLiteral("HERO_IMAGE"), imageURL(game, QStringLiteral("hero"))}}},
                     {QStringLiteral("variants"), variants},
                     {QStringLiteral("gfn"), gfn}};
    if (query.contains(QLatin1String("genres")))
        item.insert(QStringLiteral("genres"), QJsonArray::fromStringList(game.genres));
    return item;
}

HTTPSResponse FakeGFNCatalog::browse(const QString &query, const QJsonObject &variables)
{
    const int fetchCount = variables.value(QLatin1String("fetchCount")).toInt();
    // A missing or non-numeric fetchCount reads as 0 and is refused here as well.
    if (fetchCount > m_options.largestFetchCount || fetchCount <= 0)
        return json(400, {{QStringLiteral("errors"), QJsonArray{QJsonObject{{QStringLiteral("message"), QStringLiteral("fetchCount out of range")}}}}});
    // Each missing level of the filter reads as an empty object, so a request without one ends
    // with an empty text, which means that nothing is excluded.
    const QString excluded = variables.value(QLatin1String("filters")).toObject().value(QLatin1String("variants")).toObject()
                                 .value(QLatin1String("gfn")).toObject().value(QLatin1String("library")).toObject()
                                 .value(QLatin1String("status")).toObject().value(QLatin1String("notEquals")).toString();
    const QString search = variables.value(QLatin1String("searchString")).toString();
    QList<const Game *> matching;
    for (const Game &game : m_games) {
        if (!search.isEmpty() && !game.title.contains(search, Qt::CaseInsensitive))
            continue;
        // A game is dropped only when all its variants have the excluded status. With NOT_OWNED
        // excluded, game 4 stays at first: its first variant is MANUAL although its second is
        // NOT_OWNED.
        if (!excluded.isEmpty() && std::none_of(game.variants.begin(), game.variants.end(),
                                                [&](const Variant &v) { return v.libraryStatus != excluded; }))
            continue;
        matching.append(&game);
    }
    // The cursor is the offset as text. A missing one converts to 0, the first page.
    const int offset = variables.value(QLatin1String("cursor")).toString().toInt();
    // A page can be shorter than asked for, so a client has to follow endCursor and not add up its
    // own fetchCount. With 50 matches, a fetchCount of 40 and a cap of 20, pages start at 0, 20
    // and 40; the last holds 10 items and has no cursor.
    const int count = m_options.pageCap > 0 ? std::min(fetchCount, m_options.pageCap) : fetchCount;
    QJsonArray items;
    for (qsizetype i = offset; i < matching.size() && i < offset + count; ++i)
        items.append(browseItem(*matching.at(i), query));
    const bool more = offset + count < matching.size();
    // totalCount is the number of matches over all pages, not of this one.
    QJsonObject pageInfo{{QStringLiteral("hasNextPage"), more}, {QStringLiteral("totalCount"), matching.size()}};
    if (more)
        pageInfo.insert(QStringLiteral("endCursor"), QString::number(offset + count));
    return json(200, data({{QStringLiteral("apps"), QJsonObject{{QStringLiteral("numberReturned"), items.size()},
                                                                {QStringLiteral("pageInfo"), pageInfo},
                                                                {QStringLiteral("items"), items}}}}));
}

HTTPSResponse FakeGFNCatalog::appData(const QString &query, const QJsonObject &variables) const
{
    // One operation gives two kinds of answer. A query naming stateDetails gets just ids, status
    // and the reason for it; any other gets a trimmed browse item.
    const bool availability = query.contains(QLatin1String("stateDetails"));
    QJsonArray items;
    for (const QString &id : stringsOf(variables.value(QLatin1String("appIds")))) {
        const Game *game = findGame(id);
        // Unknown ids are passed over without an error, so the answer may be shorter than the
        // request and has to be matched by id.
        if (!game)
            continue;
        if (!availability) {
            QJsonObject item = browseItem(*game, query);
            // browseItem() puts both fields in whatever the query says, so they are taken out
            // again here.
            item.remove(QStringLiteral("images"));
            item.remove(QStringLiteral("supportedControls"));
            items.append(item);
            continue;
        }
        QJsonArray variants;
        for (const Variant &v : game->variants) {
            QJsonObject gfn{{QStringLiteral("status"), v.status}};
            // Patching comes with an end time, maintenance with a kind only, and an available
            // variant has no stateDetails at all.
            if (v.status == QLatin1String("PATCHING"))
                gfn.insert(QStringLiteral("stateDetails"), QJsonObject{{QStringLiteral("__typename"), QStringLiteral("VariantGfnAutoPatchingMetadata")},
                                                                       {QStringLiteral("subType"), QStringLiteral("AUTO_PATCHING")},
                                                                       {QStringLiteral("endTime"), QStringLiteral("2030-01-01T00:00:00Z")}});
            else if (v.status == QLatin1String("MAINTENANCE"))
                gfn.insert(QStringLiteral("stateDetails"), QJsonObject{{QStringLiteral("subType"), QStringLiteral("PLANNED")}});
            variants.append(QJsonObject{{QStringLiteral("id"), v.id}, {QStringLiteral("gfn"), gfn}});
        }
        items.append(QJsonObject{{QStringLiteral("id"), game->id}, {QStringLiteral("variants"), variants}});
    }
    return json(200, data({{QStringLiteral("apps"), QJsonObject{{QStringLiteral("items"), items}}}}));
}

// The cmsId is compared with variant ids, not game ids. Repeating a change sets the same status
// and succeeds again; adding turns PLATFORM_SYNC into MANUAL too.
HTTPSResponse FakeGFNCatalog::ownership(bool add, const QJsonObject &variables)
{
    const QString field = add ? QStringLiteral("addOwnedVariant") : QStringLiteral("removeOwnedVariant");
    const QString variantId = variables.value(QLatin1String("cmsId")).toString();
    for (Game &game : m_games) {
        for (Variant &variant : game.variants) {
            if (variant.id != variantId)
                continue;
            variant.libraryStatus = add ? QStringLiteral("MANUAL") : QStringLiteral("NOT_OWNED");
            // The app id goes out as a number here, while browsing gives it as text.
            return json(200, data({{field, QJsonObject{{QStringLiteral("app"), QJsonObject{{QStringLiteral("id"), game.id.toLongLong()}}}}}}));
        }
    }
    return json(200, {{QStringLiteral("data"), QJsonObject{{field, QJsonValue::Null}}},
                      {QStringLiteral("errors"), QJsonArray{QJsonObject{{QStringLiteral("message"), QStringLiteral("Variant not found")}}}}});
}

HTTPSResponse FakeGFNCatalog::metadata(const HTTPSRequest &request)
{
    const QUrlQuery query(QString::fromUtf8(request.query));
    // The parameters below carry JSON in the URL. Full decoding is asked for because the default
    // may leave some percent escapes in place, which would alter the text to be parsed.
    if (query.queryItemValue(QStringLiteral("requestType"), QUrl::FullyDecoded) != QLatin1String("appMetaData"))
        return graphQLError(QStringLiteral("Unknown request type"));
    const QJsonObject extensions =
        QJsonDocument::fromJson(query.queryItemValue(QStringLiteral("extensions"), QUrl::FullyDecoded).toUtf8()).object();
    // A persisted query sends the hash of its text in place of the text, so the hash is all there
    // is to recognise it by.
    if (extensions.value(QLatin1String("persistedQuery")).toObject().value(QLatin1String("sha256Hash")).toString()
        != QLatin1String(metadataQueryHash))
        return graphQLError(QStringLiteral("PersistedQueryNotFound"));
    const QJsonObject variables =
        QJsonDocument::fromJson(query.queryItemValue(QStringLiteral("variables"), QUrl::FullyDecoded).toUtf8()).object();
    const QStringList ids = stringsOf(variables.value(QLatin1String("appIds")));
    // Recorded after the checks above, so refused requests are not in the list, but unknown ids
    // within an accepted one are.
    m_metadataRequests.append(ids);
    QJsonArray items;
    for (const QString &id : ids) {
        const Game *game = findGame(id);
        // A game without metadata is left out just as an unknown one is, so the client cannot tell
        // the two apart from this answer.
        if (!game || !game->hasMetadata)
            continue;
        QJsonObject images{{QStringLiteral("GAME_BOX_ART"), imageURL(*game, QStringLiteral("box"))},
                           {QStringLiteral("TV_BANNER"), imageURL(*game, QStringLiteral("banner"))},
                           {QStringLiteral("HERO_IMAGE"), imageURL(*game, QStringLiteral("hero"))}};
        for (int shot = 1; shot <= 3; ++shot)
            images.insert(QStringLiteral("SCREENSHOT_%1").arg(shot), imageURL(*game, QStringLiteral("shot%1").arg(shot)));
        QJsonArray variants;
        for (const Variant &v : game->variants)
            variants.append(QJsonObject{{QStringLiteral("id"), v.id}, {QStringLiteral("appStore"), v.store},
                                        {QStringLiteral("gfn"), QJsonObject{{QStringLiteral("library"), QJsonObject{{QStringLiteral("status"), v.libraryStatus}}}}}});
        items.append(QJsonObject{{QStringLiteral("id"), game->id.toLongLong()},
                                 {QStringLiteral("title"), game->title},
                                 {QStringLiteral("longDescription"), QStringLiteral("%1 is a made-up game of the local fake service.").arg(game->title)},
                                 {QStringLiteral("genres"), QJsonArray::fromStringList(game->genres)},
                                 {QStringLiteral("developerName"), QStringLiteral("Loopback Studio ") + game->title.section(QLatin1Char(' '), 0, 0)},
                                 {QStringLiteral("publisherName"), QStringLiteral("Fake Publishing")},
                                 {QStringLiteral("contentRatings"), QJsonObject{{QStringLiteral("type"), QStringLiteral("ESRB")},
                                                                                {QStringLiteral("categoryKey"), QStringLiteral("T")}}},
                                 {QStringLiteral("images"), images},
                                 {QStringLiteral("variants"), variants}});
    }
    return json(200, data({{QStringLiteral("apps"), QJsonObject{{QStringLiteral("items"), items}}}}));
}

// The answer is a bare array, without the "data" object of GraphQL. Its last entries use other
// field names, such as appId, name and imageUrl, so a reader has to cope with both forms.
HTTPSResponse FakeGFNCatalog::publicList() const
{
    QJsonArray list;
    for (const Game &game : m_games) {
        QJsonArray variants;
        for (const Variant &v : game.variants)
            variants.append(QJsonObject{{QStringLiteral("id"), v.id}, {QStringLiteral("store"), v.store}, {QStringLiteral("status"), v.status}});
        list.append(QJsonObject{{QStringLiteral("id"), game.id.toLongLong()},
                                {QStringLiteral("title"), game.title},
                                {QStringLiteral("status"), QStringLiteral("AVAILABLE")},
                                {QStringLiteral("genres"), game.genres.join(QStringLiteral(", "))},
                                {QStringLiteral("boxArt"), imageURL(game, QStringLiteral("box"))},
                                {QStringLiteral("heroImage"), imageURL(game, QStringLiteral("hero"))},
                                {QStringLiteral("variants"), variants}});
    }
    for (const PublicOnly &extra : publicOnly) {
        // A stand-alone Game that only carries the id into imageURL(); it never joins m_games.
        Game game;
        game.id = QString::fromLatin1(extra.id);
        list.append(QJsonObject{{QStringLiteral("appId"), extra.id},
                                {QStringLiteral("name"), extra.title},
                                {QStringLiteral("status"), extra.status},
                                {QStringLiteral("genre"), QStringLiteral("Indie")},
                                {QStringLiteral("imageUrl"), imageURL(game, QStringLiteral("box"))},
                                {QStringLiteral("store"), QStringLiteral("STEAM")}});
    }
    return {200, QJsonDocument(list).toJson(QJsonDocument::Compact)};
}

HTTPSResponse FakeGFNCatalog::image(const HTTPSRequest &request)
{
    // Counts every request, including refused ones and those answered from m_drawn.
    ++m_imageRequests;
    // "/img/<game>/<kind>.png" with the CDN's ";f=webp;w=<width>" after it when sized.
    const QList<QByteArray> parts = request.path.mid(int(qstrlen("/img/"))).split('/');
    if (parts.size() != 2)
        return {404, {}, "text/plain"};
    // "/img/100001/box.png;f=webp;w=300" gives the game 100001 and the pieces "box.png", "f=webp"
    // and "w=300".
    const QList<QByteArray> pieces = parts.at(1).split(';');
    const QString gameId = QString::fromUtf8(parts.at(0));
    QString kind = QString::fromUtf8(pieces.at(0));
    if (!kind.endsWith(QLatin1String(".png")))
        return {404, {}, "text/plain"};
    kind.chop(4);
    QByteArray format = "png";
    int width = baseSize(kind).width();
    for (qsizetype i = 1; i < pieces.size(); ++i) {
        if (pieces.at(i).startsWith("f="))
            format = pieces.at(i).mid(2);
        else if (pieces.at(i).startsWith("w="))
            width = pieces.at(i).mid(2).toInt();
    }
    const bool known = findGame(gameId) || gameId.startsWith(QLatin1String("9000"));
    const QStringList kinds{"box", "banner", "hero", "shot1", "shot2", "shot3"};
    // A width that is no number has become 0 and fails the range check. The upper bound also
    // limits how large an image a request can have drawn.
    if (!known || !kinds.contains(kind) || (format != "png" && format != "webp") || width < 16 || width > 3840)
        return {404, {}, "text/plain"};
    // Holds everything the drawing depends on, so one entry never answers for another size or
    // format.
    const QString key = gameId + QLatin1Char('/') + kind + QLatin1Char('/') + QString::number(width) + QLatin1Char('/') + QString::fromLatin1(format);
    auto found = m_drawn.find(key);
    // An empty result is kept too: a format that could not be written goes on answering 500
    // without being drawn again.
    if (found == m_drawn.end())
        found = m_drawn.emplace(key, drawArtwork(gameId, kind, width, format.constData())).first;
    if (found->second.isEmpty())
        return {500, {}, "text/plain"};
    // Sized artwork never changes under its URL, so the CDN lets clients keep it.
    return {200, found->second, "image/" + format, {{"Cache-Control", "public, max-age=31536000"}}};
}

QByteArray FakeGFNCatalog::drawArtwork(const QString &gameId, const QString &kind, int width, const char *format)
{
    const QSize base = baseSize(kind);
    // Keeps the proportions of the kind: a box 300 wide is 300 × 800 / 600 = 400 high. The minimum
    // of 1 guards against a division that rounds down to nothing.
    const int height = std::max(1, width * base.height() / base.width());
    // Hashing makes the picture depend on id and kind alone, so it is the same on each run.
    const QByteArray seed = QCryptographicHash::hash((gameId + kind).toUtf8(), QCryptographicHash::Sha256);
    // The index wraps around the 32 bytes of the hash, and the cast to quint8 keeps values from
    // 128 up from turning negative.
    const auto byte = [&](int i) { return int(quint8(seed.at(i % seed.size()))); };

    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // Taken from the id without the kind, so all pictures of one game share a colour. A byte is
    // stretched to the hue circle: 128 gives 128 × 359 / 255 = 180.
    const int hue = (QCryptographicHash::hash(gameId.toUtf8(), QCryptographicHash::Sha256).at(0) & 0xff) * 359 / 255;
    QLinearGradient background(0, 0, width, height);
    background.setColorAt(0, QColor::fromHsv(hue, 180, 200));
    background.setColorAt(1, QColor::fromHsv((hue + 40 + byte(1) % 60) % 360, 200, 70));
    painter.fillRect(image.rect(), background);
    // A few discs and a band, placed from the seed: each game, and each kind, looks its own.
    for (int i = 0; i < 5; ++i) {
        // Radius and position scale with the image, so a game looks alike at every size. At a
        // width of 600 the radius runs from 60 to 209.
        const int radius = (width / 10) + byte(2 + i) * width / 1024;
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromHsv((hue + 180 + i * 25) % 360, 120, 240, 140));
        painter.drawEllipse(QPoint(byte(7 + i) * width / 255, byte(12 + i) * height / 255), radius, radius);
    }
    painter.fillRect(QRect(0, height * 3 / 4, width, height / 10), QColor(255, 255, 255, 60));
    // Painting has to be finished before the image is encoded.
    painter.end();

    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    // Fails when Qt has no writer for the format, for instance without its WebP plugin; image()
    // answers the empty result with 500.
    if (!writer.write(image))
        return {};
    return bytes;
}

} // namespace veltrana::e2e
