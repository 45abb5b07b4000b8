/*
 * Asks the GFN services for store definitions and the user's linked accounts, and merges the two
 * replies by canonical store code. Each query passes through the same steps: build the URL, add
 * the headers, send, check the status, decode, then unwrap the payload. Transport failures and
 * unexpected statuses become LibrarySyncError, while cancellation stays a CancellationError. The
 * merged views need both replies; the plain snapshots need only the account reply. Triggering a
 * sync is a separate POST with its own authorization scheme, expected status and treatment of
 * broken connections.
 */
#include "VeltranaPhone/gfn/library/GFNLibrarySyncClient.h"

#include "VeltranaPhone/gfn/artwork/ArtworkTypes.h"
#include "VeltranaPhone/gfn/auth/NVIDIAAuthAPI.h"
#include "VeltranaPhone/gfn/catalog/CatalogMapping.h"
#include "VeltranaPhone/storage/AccountScope.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <map>
#include <set>

namespace veltrana {

namespace {

const QString gamesSyncingFeature = QStringLiteral("AccountGamesSyncing");
const QString linkingSsoFeature = QStringLiteral("AccountLinkingSso");

// Query values are encoded by the rules for a query component: braces, quotation marks,
// brackets and spaces become %XX, the sub-delimiters that a query may hold stay.
QByteArray queryComponent(const QString &text)
{
    // '&', '=' and '+' are not in the list of kept characters, so they are encoded and a value
    // cannot be mistaken for a separator or a second parameter.
    return QUrl::toPercentEncoding(text, QByteArrayLiteral("!$'()*,;:@/?"));
}

// Replaces whatever query the base URL had. The items are joined in the order given, already
// encoded, and a base without a host is reported as a schema failure before anything is sent.
QUrl withQuery(QUrl url, const QList<std::pair<QString, QString>> &items)
{
    QByteArray query;
    for (const auto &[name, value] : items) {
        if (!query.isEmpty())
            query += '&';
        query += queryComponent(name) + '=' + queryComponent(value);
    }
    url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        throw LibrarySyncError::schema();
    return url;
}

QString extensionsText(const QString &hash)
{
    return QStringLiteral("{\"persistedQuery\":{\"sha256Hash\":\"") + hash + QStringLiteral("\"}}");
}

std::optional<QUrl> iconURL(const std::optional<QString> &text)
{
    const auto trimmed = trimmedNonEmpty(text);
    if (!trimmed)
        return std::nullopt;
    // An icon that the artwork loaders would refuse is not handed on.
    const QUrl url(*trimmed, QUrl::StrictMode);
    if (!isLoadableArtworkURL(url))
        return std::nullopt;
    return url;
}

// Equal sort orders fall back to the code. Stores without a defined order all share one value, so
// without this tie-break their order would be unspecified, as std::sort is not stable.
template <typename T>
void sortStores(QList<T> &list)
{
    std::sort(list.begin(), list.end(), [](const T &a, const T &b) {
        if (a.sortOrder != b.sortOrder)
            return a.sortOrder < b.sortOrder;
        return a.code < b.code;
    });
}


// A persisted query's payload: an undecodable body or an absent payload is a schema failure, and
// the reply's GraphQL errors come first.
template <typename Reply>
auto replyPayload(const QByteArray &body, Reply (*decode)(const QByteArray &))
{
    Reply reply;
    try {
        // Whatever exception the decoder throws is turned into the one error callers know for an
        // unusable reply.
        reply = decode(body);
    } catch (const std::exception &) {
        throw LibrarySyncError::schema();
    }
    checkGraphQLErrors(reply.errors);
    // The payload is wrapped twice, and either level can be empty, so both are tested before the
    // double dereference below.
    if (!reply.data || !*reply.data)
        throw LibrarySyncError::schema();
    return **reply.data;
}

} // namespace

// Both maps are keyed by canonicalStoreCode, which is what lets a definition and an account link
// for the same store meet. A store is in `links` only if the account reply carried linking data
// for it, so presence there means connected.
struct GFNLibrarySyncClient::Indexed
{
    std::map<QString, AppStoreDefinition> definitions;
    std::map<QString, AccountLinkingData> links;
};

// Both functions may be empty: without a locale function the query sends an empty locale, and
// without a date function Retry-After dates are measured against the system's UTC time.
GFNLibrarySyncClient::GFNLibrarySyncClient(std::shared_ptr<HTTPTransport> transport, LibrarySyncContract contract,
                                           LocaleCodeFunction localeCode, DateFunction currentDate)
    : m_transport(std::move(transport)), m_contract(std::move(contract)), m_localeCode(std::move(localeCode)),
      m_currentDate(std::move(currentDate))
{
}

QUrl GFNLibrarySyncClient::staticAppDataURL(const QString &userId) const
{
    const QJsonObject variables{{QStringLiteral("locale"), m_localeCode ? m_localeCode() : QString()},
                                {QStringLiteral("stringsKey"), QJsonArray()}};
    // QJsonObject keeps its keys sorted, so "locale" comes first as the service's cache expects.
    const QString variablesText = QString::fromUtf8(QJsonDocument(variables).toJson(QJsonDocument::Compact));
    return withQuery(m_contract.lcarsURL, {{QStringLiteral("requestType"), QStringLiteral("staticAppData")},
                                           {QStringLiteral("extensions"), extensionsText(m_contract.staticAppDataHash)},
                                           {QStringLiteral("huId"), sha256HexString(userId)},
                                           {QStringLiteral("variables"), variablesText}});
}

// Unlike the static data query, this one carries no variables parameter. The user ID goes out only
// in its hashed form.
QUrl GFNLibrarySyncClient::userAccountURL(const QString &userId) const
{
    return withQuery(m_contract.lcarsURL, {{QStringLiteral("requestType"), QStringLiteral("userAccount")},
                                           {QStringLiteral("extensions"), extensionsText(m_contract.userAccountHash)},
                                           {QStringLiteral("huId"), sha256HexString(userId)}});
}

HTTPRequest GFNLibrarySyncClient::persistedQueryRequest(QUrl url, const QString &accessToken) const
{
    HTTPRequest request(std::move(url));
    request.timeout = std::chrono::seconds(17);
    const QByteArray origin = m_contract.webClientOrigin.toUtf8();
    request.setHeader("Accept", "application/json, text/plain, */*");
    request.setHeader("Content-Type", "application/graphql");
    // The GraphQL service takes the token under the GFNJWT scheme; triggerSync sends its token as
    // Bearer, so the two header sets are not interchangeable.
    request.setHeader("Authorization", "GFNJWT " + accessToken.toUtf8());
    request.setHeader("nv-client-id", m_contract.clientId.toUtf8());
    request.setHeader("Origin", origin);
    request.setHeader("Referer", origin + '/');
    request.setHeader("User-Agent", NVIDIAAuthAPI::desktopUserAgent().toUtf8());
    return request;
}

// Returns the body of a 200 reply and throws otherwise. Both persisted queries go through here, so
// they share one size cap and one mapping of errors.
QCoro::Task<QByteArray> GFNLibrarySyncClient::send(HTTPRequest request, CancellationToken token)
{
    HTTPResult result;
    try {
        result = co_await m_transport->data(std::move(request), maximumGraphQLReplyBytes, token);
    } catch (const CancellationError &) {
        // Without this clause the catch-all below would report a cancelled call as a network
        // failure.
        throw CancellationError();
    } catch (const HTTPTransportError &) {
        // A reply past the cap is not one this client can use; reading on would only fill memory.
        throw LibrarySyncError::schema();
    } catch (...) {
        throw LibrarySyncError::network();
    }
    validate(result.response, 200);
    co_return result.body;
}

// Maps a status to an error. The specific cases must come before the final httpStatus, which takes
// what is left: 500, for example, ends up there with its number kept.
void GFNLibrarySyncClient::validate(const HTTPResponse &response, int expectedStatus) const
{
    if (!response.isHTTP())
        throw LibrarySyncError::schema();
    const int status = response.statusCode;
    if (status == expectedStatus)
        return;
    if (status == 401)
        throw LibrarySyncError::unauthorized();
    if (status == 429) {
        // A null array is passed on as no value, while an empty but non-null one still goes to the
        // parser.
        const QByteArray header = response.header("Retry-After");
        throw LibrarySyncError::rateLimited(
            retryAfterSeconds(header.isNull() ? std::nullopt : std::optional<QString>(QString::fromLatin1(header))));
    }
    if (status == 403)
        throw LibrarySyncError::forbidden();
    // A success code other than the expected one counts as a changed contract, not as success: 204
    // where 200 is expected is a schema failure, just like a missing or withdrawn endpoint.
    if ((status >= 200 && status < 300) || status == 404 || status == 405 || status == 410)
        throw LibrarySyncError::schema();
    throw LibrarySyncError::httpStatus(status);
}

std::optional<double> GFNLibrarySyncClient::retryAfterSeconds(const std::optional<QString> &header) const
{
    if (!header)
        return std::nullopt;
    const auto seconds = parseRetryAfter(*header, m_currentDate ? m_currentDate() : QDateTime::currentDateTimeUtc());
    if (!seconds)
        return std::nullopt;
    return static_cast<double>(seconds->count());
}

// The strings are taken by value, so the coroutine owns them however long the caller's copies
// live.
QCoro::Task<QList<AppStoreDefinition>> GFNLibrarySyncClient::fetchStaticAppData(QString accessToken, QString userId,
                                                                                CancellationToken token)
{
    const QByteArray body = co_await send(persistedQueryRequest(staticAppDataURL(userId), accessToken), token);
    co_return replyPayload<StaticAppDataReply>(body, &decodeStaticAppDataReply);
}

QCoro::Task<QList<StoreData>> GFNLibrarySyncClient::fetchUserAccount(QString accessToken, QString userId,
                                                                     CancellationToken token)
{
    const QByteArray body = co_await send(persistedQueryRequest(userAccountURL(userId), accessToken), token);
    co_return replyPayload<UserAccountReply>(body, &decodeUserAccountReply);
}

QCoro::Task<GFNLibrarySyncClient::Indexed> GFNLibrarySyncClient::fetchIndexed(QString accessToken, QString userId,
                                                                              CancellationToken token)
{
    // Both reads run at once; one cancellation ends either.
    CancellationSource children;
    const CancellationRegistration link = token.onCancel([children]() mutable { children.cancel(); });
    // A QCoro task starts running when it is created, so the account request is already under way
    // while the definitions are awaited.
    auto definitionsTask = fetchStaticAppData(accessToken, userId, children.token());
    auto accountTask = fetchUserAccount(accessToken, userId, children.token());
    QList<AppStoreDefinition> definitions;
    // C++ does not allow co_await inside a catch handler, so the error is stored here and the
    // other task is dealt with after the handler has ended.
    std::exception_ptr definitionsError;
    try {
        definitions = co_await definitionsTask;
    } catch (...) {
        definitionsError = std::current_exception();
    }
    if (definitionsError) {
        // The account read is cancelled and then awaited to its end, so it does not outlive this
        // call. Its own outcome is dropped, because the definitions error is the one to report.
        children.cancel();
        try {
            co_await accountTask;
        } catch (...) {
        }
        std::rethrow_exception(definitionsError);
    }
    // A failure of the account read surfaces here, after the definitions have finished, so nothing
    // is left to cancel.
    const QList<StoreData> stores = co_await accountTask;

    Indexed indexed;
    // When two definitions share a canonical code the first one stays; for links below, the last
    // one with linking data wins.
    for (const AppStoreDefinition &definition : definitions)
        indexed.definitions.try_emplace(canonicalStoreCode(definition.store), definition);
    for (const StoreData &store : stores) {
        if (store.accountLinkingData)
            indexed.links.insert_or_assign(canonicalStoreCode(store.store), *store.accountLinkingData);
    }
    co_return indexed;
}

// The code is made canonical here because fetchSyncSnapshots passes it as the server sent it.
// Without syncing data the count, state and date keep the defaults of ProviderSyncSnapshot.
ProviderSyncSnapshot GFNLibrarySyncClient::makeSyncSnapshot(const QString &code, const AccountLinkingData &linking)
{
    ProviderSyncSnapshot snapshot;
    snapshot.providerCode = canonicalStoreCode(code);
    if (const auto &syncing = linking.accountSyncingData) {
        snapshot.totalSyncedGames = syncing->totalNumberOfSyncedGfnGames;
        snapshot.state = ProviderAccountSyncState::fromRawState(syncing->syncState);
        snapshot.syncDate = syncing->syncDate;
    }
    return snapshot;
}

QCoro::Task<QList<ConnectedGameLibrary>> GFNLibrarySyncClient::fetchConnectedLibraries(QString accessToken,
                                                                                       QString userId,
                                                                                       CancellationToken token)
{
    const Indexed indexed = co_await fetchIndexed(accessToken, userId, token);
    QList<ConnectedGameLibrary> libraries;
    // Only linked stores are listed. One that has no definition is still included, with its code
    // as the name, no icon, no sync support and the undefined sort order.
    for (const auto &[code, linking] : indexed.links) {
        const auto found = indexed.definitions.find(code);
        const AppStoreDefinition *definition = found == indexed.definitions.end() ? nullptr : &found->second;
        ConnectedGameLibrary library;
        library.code = code;
        library.displayName = (definition ? trimmedNonEmpty(definition->label) : std::nullopt).value_or(code);
        library.accountDisplayName = trimmedNonEmpty(linking.userDisplayName);
        library.iconURL = definition ? iconURL(definition->smallImageURL) : std::nullopt;
        library.supportsSync = definition && definition->supports(gamesSyncingFeature);
        library.sortOrder = definition && definition->sortOrder ? *definition->sortOrder : undefinedStoreSortOrder;
        library.snapshot = makeSyncSnapshot(code, linking);
        libraries.append(std::move(library));
    }
    sortStores(libraries);
    co_return libraries;
}

QCoro::Task<QList<StoreConnection>> GFNLibrarySyncClient::fetchStoreConnections(QString accessToken, QString userId,
                                                                                CancellationToken token)
{
    const Indexed indexed = co_await fetchIndexed(accessToken, userId, token);
    // The set joins the codes of both maps and holds each once, so a store that is only defined
    // and one that is only linked both get an entry.
    std::set<QString> codes;
    for (const auto &entry : indexed.definitions)
        codes.insert(entry.first);
    for (const auto &entry : indexed.links)
        codes.insert(entry.first);
    // These removals must follow both loops, since either map could bring in a placeholder code.
    codes.erase(QString());
    codes.erase(QStringLiteral("UNKNOWN"));
    codes.erase(QStringLiteral("NONE"));

    QList<StoreConnection> connections;
    for (const QString &code : codes) {
        const auto definitionAt = indexed.definitions.find(code);
        const AppStoreDefinition *definition =
            definitionAt == indexed.definitions.end() ? nullptr : &definitionAt->second;
        const auto linkAt = indexed.links.find(code);
        const AccountLinkingData *linking = linkAt == indexed.links.end() ? nullptr : &linkAt->second;
        StoreConnection store;
        store.code = code;
        store.displayName = (definition ? trimmedNonEmpty(definition->label) : std::nullopt).value_or(code);
        store.iconURL = definition ? iconURL(definition->smallImageURL) : std::nullopt;
        store.sortOrder = definition && definition->sortOrder ? *definition->sortOrder : undefinedStoreSortOrder;
        store.accountDisplayName = linking ? trimmedNonEmpty(linking->userDisplayName) : std::nullopt;
        // The link alone decides this; an expired or denied account is still connected and is
        // marked by the flags set further down.
        store.isConnected = linking != nullptr;
        store.supportsSync = definition && definition->supports(gamesSyncingFeature);
        store.supportsAutomaticSignIn = definition && definition->supports(linkingSsoFeature);
        store.supportsLinking = store.supportsSync || store.supportsAutomaticSignIn;
        // An unlinked store keeps an empty snapshot, which is why the reconnect test below checks
        // for one before reading its state.
        if (linking)
            store.snapshot = makeSyncSnapshot(code, *linking);
        // Only values below -1 count as expired: -2 does, while -1, 0 and a missing value do not.
        store.isExpired = linking && linking->expiresIn && *linking->expiresIn < -1;
        store.requiresReconnect =
            store.isExpired || (store.snapshot && store.snapshot->state.kind == ProviderAccountSyncState::Kind::denied);
        connections.append(std::move(store));
    }
    sortStores(connections);
    co_return connections;
}

// Needs just the account query, so it costs one request instead of two. The snapshots keep the
// order of the reply, and repeated stores are not merged.
QCoro::Task<QList<ProviderSyncSnapshot>> GFNLibrarySyncClient::fetchSyncSnapshots(QString accessToken, QString userId,
                                                                                  CancellationToken token)
{
    const QList<StoreData> stores = co_await fetchUserAccount(accessToken, userId, token);
    QList<ProviderSyncSnapshot> snapshots;
    for (const StoreData &store : stores) {
        if (store.accountLinkingData)
            snapshots.append(makeSyncSnapshot(store.store, *store.accountLinkingData));
    }
    co_return snapshots;
}

// Completes without a value once the service has accepted the request; the reply's body is not
// examined.
QCoro::Task<void> GFNLibrarySyncClient::triggerSync(QString providerCode, QString accessToken, CancellationToken token)
{
    // The code goes into the path as given; only the unreserved characters stay unencoded.
    const QByteArray encoded = providerCode.toUtf8().toPercentEncoding(QByteArrayLiteral("-._~"));
    if (encoded.isEmpty())
        throw LibrarySyncError::schema();
    // Resolving follows the rules for relative URLs: a base path of /x/ gives /x/v1/sync/...,
    // whereas /x without the final slash loses its last segment and gives /v1/sync/...
    const QUrl url = m_contract.alsBaseURL.resolved(QUrl(QStringLiteral("v1/sync/") + QString::fromLatin1(encoded), QUrl::StrictMode));
    if (!url.isValid() || url.isRelative() || url.host().isEmpty())
        throw LibrarySyncError::schema();

    HTTPRequest request(url, QByteArrayLiteral("POST"));
    request.timeout = std::chrono::seconds(15);
    request.body = QByteArrayLiteral("{}");
    request.setHeader("Accept", "application/json");
    request.setHeader("Content-Type", "application/json");
    request.setHeader("Authorization", "Bearer " + accessToken.toUtf8());

    HTTPResult result;
    try {
        result = co_await m_transport->data(std::move(request), maximumTriggerReplyBytes, token);
    } catch (const CancellationError &) {
        // Kept apart from the catch-all, which would otherwise report a cancelled trigger as an
        // ambiguous network failure.
        throw CancellationError();
    } catch (const HTTPTransportError &) {
        throw LibrarySyncError::schema(); // the service answered, with something no trigger reply is
    } catch (...) {
        // The request may have reached the service before the connection broke.
        throw LibrarySyncError::networkAmbiguous();
    }
    // Here 202 is the only success; even a 200 is reported as a schema failure.
    validate(result.response, 202);
}

} // namespace veltrana
