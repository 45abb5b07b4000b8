/*
 * Imitates the store side of an account: store definitions, linked accounts, library syncs and
 * linking by device code. The GraphQL route reads state with the GFNJWT scheme, the linking,
 * unlinking and sync routes want Bearer, and the token poll is identified by its device code
 * alone. The routes meet in the table of links: a successful poll normally adds one, an unlink
 * removes it, and a sync trigger merely arms a countdown. That countdown moves on when the account
 * is queried, so progress depends on requests, not on time.
 */
#include "tests/e2e/FakeGFNStoreAccounts.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <QUrlQuery>

namespace veltrana::e2e {

namespace {

// One row drives both the GraphQL definitions and the check of which stores may be linked.
struct StoreDefinition
{
    // Doubles as the key into the links and as the platform name a linking request must send, so
    // the spelling has to match exactly.
    const char *code;
    const char *label;
    int sortOrder;
    bool syncs;
    bool signsIn;
};

const StoreDefinition definitions[] = {
    {"STEAM", "Steam", 1, true, false},
    {"EPIC_GAMES_STORE", "Epic Games", 2, true, true},
    {"UBISOFT_CONNECT", "Ubisoft Connect", 3, true, false},
    {"GOG", "GOG", 4, false, true},
};

HTTPSResponse json(int status, const QJsonObject &object)
{
    return {status, QJsonDocument(object).toJson(QJsonDocument::Compact)};
}

// Errors share status 400, so the client tells them apart by the error word in the body.
HTTPSResponse oauthError(const char *error)
{
    return json(400, {{QStringLiteral("error"), QLatin1String(error)}});
}

// A fixed date keeps replies repeatable; it is also the starting point for a link that has no sync
// date yet.
const QDateTime firstSync = QDateTime(QDate(2026, 1, 10), QTime(9, 0), Qt::UTC);

} // namespace

FakeGFNStoreAccounts::FakeGFNStoreAccounts(FakeStoreAccountOptions options, Authoriser authorised)
    : m_options(options), m_authorised(std::move(authorised))
{
    // One store is linked from the start, so account queries have a synced library to show before
    // any linking. The final -1 means that no sync is pending.
    m_links[QStringLiteral("UBISOFT_CONNECT")] = Link{QStringLiteral("ubi-player"), 14, QStringLiteral("SYNC_SUCCESS"), firstSync, -1};
}

// The handlers capture this object, so it must outlive the server's use of them. The paths ending
// in a slash are followed by a store code, which the handlers cut out.
void FakeGFNStoreAccounts::route(FakeHTTPSServer &server)
{
    server.route("/lcars/graphql", [this](const HTTPSRequest &request) { return graphQL(request); });
    server.route("/v1/login_url", [this](const HTTPSRequest &request) { return startLinking(request); });
    server.route("/v1/token", [this](const HTTPSRequest &request) { return pollToken(request); });
    server.route("/v1/linking/", [this](const HTTPSRequest &request) { return unlink(request); });
    server.route("/v1/sync/", [this](const HTTPSRequest &request) { return triggerSync(request); });
}

// The hashes and the StoreLinking client id come from the same constants that graphQL and
// startLinking compare against, so the two sides cannot drift apart.
void FakeGFNStoreAccounts::writeConfiguration(QSettings &settings, const QString &baseURL) const
{
    settings.beginGroup(QStringLiteral("LibrarySync"));
    settings.setValue(QStringLiteral("lcarsURL"), baseURL + QStringLiteral("/lcars/graphql"));
    settings.setValue(QStringLiteral("alsBaseURL"), baseURL);
    settings.setValue(QStringLiteral("clientId"), QStringLiteral("00000000-0000-4000-8000-00000000e2e0"));
    settings.setValue(QStringLiteral("staticAppDataHash"), QString::fromLatin1(staticAppDataHash));
    settings.setValue(QStringLiteral("userAccountHash"), QString::fromLatin1(userAccountHash));
    settings.setValue(QStringLiteral("webClientOrigin"), QStringLiteral("https://play.fake.test"));
    // Without this, the next group would be nested inside LibrarySync instead of standing beside
    // it.
    settings.endGroup();
    settings.beginGroup(QStringLiteral("StoreLinking"));
    settings.setValue(QStringLiteral("alsBaseURL"), baseURL);
    settings.setValue(QStringLiteral("clientId"), QString::fromLatin1(clientId));
    settings.setValue(QStringLiteral("connectPage"), QStringLiteral("https://link.fake.test/connect"));
    // This domain has to cover the host in the verification addresses that startLinking hands out.
    settings.setValue(QStringLiteral("allowedVerificationDomains"), QStringList{QStringLiteral("fake.test")});
    settings.endGroup();
}

// Reading the account also advances pending syncs, so each call may change what the next one
// returns.
QJsonObject FakeGFNStoreAccounts::userAccount()
{
    QJsonArray stores;
    for (const StoreDefinition &definition : definitions) {
        QJsonObject entry{{QStringLiteral("store"), QLatin1String(definition.code)}};
        const auto link = m_links.find(QLatin1String(definition.code));
        if (link == m_links.end()) {
            // An unlinked store still gets an entry, with null in place of its link data.
            entry.insert(QStringLiteral("accountLinkingData"), QJsonValue::Null);
        } else {
            Link &l = link->second;
            // Armed with 2, the first snapshot lowers the count to 1 and shows the old data; the
            // second reaches 0 and already carries the result, for instance 17 games instead of 14
            // and a date one hour later. A count of 0 or below is left alone.
            if (l.snapshotsUntilSynced > 0 && --l.snapshotsUntilSynced == 0) {
                // The sync went through: a newer date and a few more games.
                l.syncDate = (l.syncDate.isValid() ? l.syncDate : firstSync).addSecs(3600);
                l.syncedGames += 3;
                l.syncState = QStringLiteral("SYNC_SUCCESS");
                l.snapshotsUntilSynced = -1;
            }
            QJsonObject syncing{{QStringLiteral("syncState"), l.syncState},
                                // The service sends counts as text and dates in milliseconds.
                                {QStringLiteral("totalNumberOfSyncedGfnGames"), QString::number(l.syncedGames)}};
            // A fresh link has no valid date, so the key is left out until its first sync
            // completes.
            if (l.syncDate.isValid())
                syncing.insert(QStringLiteral("syncDate"), double(l.syncDate.toMSecsSinceEpoch()));
            entry.insert(QStringLiteral("accountLinkingData"),
                         QJsonObject{{QStringLiteral("userDisplayName"), l.displayName},
                                     {QStringLiteral("expiresIn"), 86400},
                                     {QStringLiteral("accountSyncingData"), syncing}});
        }
        stores.append(entry);
    }
    return {{QStringLiteral("data"), QJsonObject{{QStringLiteral("userAccount"), QJsonObject{{QStringLiteral("storesData"), stores}}}}}};
}

HTTPSResponse FakeGFNStoreAccounts::graphQL(const HTTPSRequest &request)
{
    // GraphQL failures are reported as HTTP 200 with an errors array, here and for an unknown
    // query below.
    if (!m_authorised(request, "GFNJWT"))
        return json(200, {{QStringLiteral("errors"), QJsonArray{QJsonObject{
                               {QStringLiteral("message"), QStringLiteral("not signed in")},
                               {QStringLiteral("extensions"), QJsonObject{{QStringLiteral("code"), QStringLiteral("UNAUTHENTICATED")}}}}}}});
    // The query arrives in the URL, with extensions as percent-encoded JSON that must be fully
    // decoded before it can be parsed. Malformed JSON gives an empty hash, which matches neither
    // operation unless its constant is empty too.
    const QUrlQuery query(QString::fromLatin1(request.query));
    const QString type = query.queryItemValue(QStringLiteral("requestType"), QUrl::FullyDecoded);
    const QString extensions = query.queryItemValue(QStringLiteral("extensions"), QUrl::FullyDecoded);
    const QString hash = QJsonDocument::fromJson(extensions.toUtf8())
                             .object()
                             .value(QStringLiteral("persistedQuery"))
                             .toObject()
                             .value(QStringLiteral("sha256Hash"))
                             .toString();
    if (type == QLatin1String("staticAppData") && hash == QLatin1String(staticAppDataHash)) {
        QJsonArray list;
        for (const StoreDefinition &definition : definitions) {
            QJsonArray features;
            features.append(QJsonObject{{QStringLiteral("__typename"), QStringLiteral("AccountGamesSyncing")},
                                        {QStringLiteral("supported"), definition.syncs}});
            features.append(QJsonObject{{QStringLiteral("__typename"), QStringLiteral("AccountLinkingSso")},
                                        {QStringLiteral("supported"), definition.signsIn}});
            list.append(QJsonObject{{QStringLiteral("store"), QLatin1String(definition.code)},
                                    {QStringLiteral("label"), QLatin1String(definition.label)},
                                    {QStringLiteral("sortOrder"), definition.sortOrder},
                                    {QStringLiteral("features"), features}});
        }
        // This entry lacks a label and sort order and is not in the table, so userAccount does not
        // list it and startLinking refuses it.
        list.append(QJsonObject{{QStringLiteral("store"), QStringLiteral("UNKNOWN")}, {QStringLiteral("features"), QJsonArray()}});
        return json(200, {{QStringLiteral("data"), QJsonObject{{QStringLiteral("appStoreDefinitions"), list}}}});
    }
    if (type == QLatin1String("userAccount") && hash == QLatin1String(userAccountHash))
        return json(200, userAccount());
    return json(200, {{QStringLiteral("errors"), QJsonArray{QJsonObject{{QStringLiteral("message"), QStringLiteral("PersistedQueryNotFound")}}}}});
}

HTTPSResponse FakeGFNStoreAccounts::startLinking(const HTTPSRequest &request)
{
    if (request.method != "POST")
        return {405, {}};
    if (!m_authorised(request, "Bearer"))
        return {401, {}};
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    const QString store = body.value(QStringLiteral("platform")).toString();
    if (body.value(QStringLiteral("client_id")).toString() != QLatin1String(clientId))
        return oauthError("invalid_client");
    // The store is checked before the rate limit, so an unknown one gets 400 even when the limit
    // is on.
    const bool known = std::any_of(std::begin(definitions), std::end(definitions),
                                   [&store](const StoreDefinition &d) { return store == QLatin1String(d.code); });
    if (!known)
        return oauthError("invalid_request");
    if (m_options.rateLimitLinking)
        return {429, {}, "application/json", {{"Retry-After", "1"}}};
    // The counter rises only once the checks have passed, and both codes use it: the first request
    // gets fake-device-1 and LINK0001.
    const QString deviceCode = QStringLiteral("fake-device-%1").arg(++m_issuedCodes);
    const QString userCode = QStringLiteral("LINK%1").arg(m_issuedCodes, 4, 10, QLatin1Char('0'));
    // The store is remembered here because the later poll names just the device code.
    m_deviceCodes[deviceCode] = DeviceCode{store, 0};
    QJsonObject reply{{QStringLiteral("device_code"), deviceCode},
                      {QStringLiteral("user_code"), userCode},
                      {QStringLiteral("verification_uri"), QStringLiteral("https://link.fake.test/activate")},
                      {QStringLiteral("verification_uri_complete"),
                       QStringLiteral("https://link.fake.test/activate?user_code=") + userCode},
                      {QStringLiteral("expires_in"), m_options.deviceCodeLifetime},
                      {QStringLiteral("interval"), m_options.pollInterval}};
    // The reply stays valid JSON but grows past 70,000 bytes.
    if (m_options.oversizedLinkReplies)
        reply.insert(QStringLiteral("padding"), QString(70000, QLatin1Char('x')));
    return json(200, reply);
}

HTTPSResponse FakeGFNStoreAccounts::pollToken(const HTTPSRequest &request)
{
    // Counts polls that are refused as well.
    ++m_tokenPolls;
    if (!request.header("Authorization").isNull())
        return oauthError("invalid_request"); // the device code is the credential
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    const auto code = m_deviceCodes.find(body.value(QStringLiteral("device_code")).toString());
    if (code == m_deviceCodes.end())
        return oauthError("invalid_grant");
    DeviceCode &device = code->second;
    // Counted per device code and before the options apply, so a slow_down answer uses up a poll
    // too. With two pending polls, Steam hears pending twice and links on the third; Epic hears
    // slow_down, then pending, and also links on the third.
    const int poll = ++device.polls;
    // A configured error wins over the other outcomes for a known code. The pointer from
    // qPrintable lasts only for this statement, which is enough because oauthError copies the text
    // into the reply.
    if (!m_options.pollError.isEmpty())
        return oauthError(qPrintable(m_options.pollError));
    if (m_options.neverApprove)
        return oauthError("authorization_pending");
    // The Epic Games Store asks the client to slow down first; Steam just makes it wait.
    if (device.store == QLatin1String("EPIC_GAMES_STORE") && poll == 1)
        return oauthError("slow_down");
    if (poll <= m_options.pendingPolls)
        return oauthError("authorization_pending");
    // With linkSilently set, the client is told the store is linked although no link appears in
    // the account. Otherwise a new link replaces any earlier one for that store and starts with no
    // games and no date.
    if (!m_options.linkSilently)
        m_links[device.store] = Link{device.store.toLower() + QStringLiteral("-player"), 0, QStringLiteral("SYNC_SUCCESS"), {}, -1};
    // Erased last, since device refers into this entry. A code works once; polling it again gives
    // invalid_grant.
    m_deviceCodes.erase(code);
    return json(200, {{QStringLiteral("status"), QStringLiteral("linked")}});
}

HTTPSResponse FakeGFNStoreAccounts::unlink(const HTTPSRequest &request)
{
    if (request.method != "DELETE")
        return {405, {}};
    if (!m_authorised(request, "Bearer"))
        return {401, {}};
    // For /v1/linking/GOG this leaves GOG, the key of the link.
    const QString store = QUrl::fromPercentEncoding(request.path.mid(int(qstrlen("/v1/linking/"))));
    // Success is reported while the link stays, so a later account query still shows it.
    if (m_options.ignoreUnlinks)
        return {204, {}};
    // Erasing reports how many entries went, so unlinking a store twice gives 404 the second time.
    if (m_links.erase(store) == 0)
        return {404, {}};
    return {204, {}};
}

HTTPSResponse FakeGFNStoreAccounts::triggerSync(const HTTPSRequest &request)
{
    if (request.method != "POST")
        return {405, {}};
    if (!m_authorised(request, "Bearer"))
        return {401, {}};
    const QString store = QUrl::fromPercentEncoding(request.path.mid(int(qstrlen("/v1/sync/"))));
    // Recorded before the link is looked up, so triggers refused with 403 are listed too.
    m_syncTriggers.append(store);
    const auto link = m_links.find(store);
    if (link == m_links.end())
        return {403, {}}; // nothing linked to sync
    // Only arms the countdown that userAccount works off; state, date and count stay as they are
    // until it ends. Triggering again restarts it, and an option of 0 or less leaves the sync
    // unfinished.
    link->second.snapshotsUntilSynced = m_options.snapshotsUntilSynced;
    return {202, {}};
}

} // namespace veltrana::e2e
