/*
 * Builds the catalog client's requests, sends them under a size limit and turns the answers into a
 * vpcId or a list of public games. Both fetches here follow one order: build the request, `send`
 * it, let `checkCatalogReply` judge the status, and only then decode the body. These are
 * coroutines on an object that may be destroyed while they wait, so `send` tests for that before
 * it returns a result. Transport and metadata cache must be supplied; the clock, identifier and
 * locale hooks get defaults.
 */
#include "VeltranaPhone/gfn/catalog/GamesClient.h"

#include "VeltranaPhone/core/Json.h"
#include "VeltranaPhone/core/Logging.h"
#include "VeltranaPhone/core/Worker.h"
#include "VeltranaPhone/gfn/auth/NVIDIAAuthAPI.h"
#include "VeltranaPhone/gfn/catalog/CatalogMapping.h"
#include "VeltranaPhone/gfn/catalog/CatalogRequestHeaders.h"
#include "VeltranaPhone/gfn/catalog/GamesError.h"
#include "VeltranaPhone/localization/SupportedLocale.h"
#include "VeltranaPhone/net/LoggableBodyDescription.h"

#include <QJsonDocument>
#include <QLocale>
#include <QPointer>

namespace veltrana {

namespace {

// Used both when the lookup fails and when it succeeds without naming a server.
const QString fallbackVpcId = QStringLiteral("GFN-PC");

QString currentLocaleTag()
{
    return QLocale().name().replace(QLatin1Char('_'), QLatin1Char('-'));
}

} // namespace

// 401 is tested first so that a refused token stays distinct from other failures. Anything but 200
// fails, so even a 204 is reported with its body's description.
void checkCatalogReply(const HTTPResult &result)
{
    if (result.response.statusCode == 401)
        throw GamesError::unauthorized();
    if (!result.response.isHTTP() || result.response.statusCode != 200)
        throw GamesError::fetchFailed(loggableBodyDescription(result.body));
}

RequiredHooks GamesClient::Dependencies::requiredHooks() const
{
    RequiredHooks hooks(QStringLiteral("GamesClient::Dependencies"));
    hooks("transport", transport)("metadataCache", metadataCache);
    return hooks;
}

// The comma expression checks the hooks before any is moved out of `dependencies`. Members
// initialise in the order the class declares them, so `m_configuration` must stay declared ahead
// of the transport and the cache.
GamesClient::GamesClient(GamesClientConfiguration configuration, Dependencies dependencies, QObject *parent)
    : QObject(parent), m_configuration((dependencies.requiredHooks().check(), std::move(configuration))),
      m_transport(std::move(dependencies.transport)),
      m_metadataCache(std::move(dependencies.metadataCache)), m_now(std::move(dependencies.now)),
      m_uuid(std::move(dependencies.uuid)), m_localeCodeProvider(std::move(dependencies.localeCodeProvider)),
      m_listLocaleCodeProvider(std::move(dependencies.listLocaleCodeProvider))
{
    if (!m_now)
        m_now = [] { return QDateTime::currentDateTimeUtc(); };
    if (!m_uuid)
        m_uuid = [] { return QUuid::createUuid(); };
    if (!m_localeCodeProvider)
        m_localeCodeProvider = currentLocaleCode;
    // The list's file name takes hyphens, so a code such as "en_US" becomes "en-US" here.
    if (!m_listLocaleCodeProvider)
        m_listLocaleCodeProvider = [] { return currentLocaleCode().replace(QLatin1Char('_'), QLatin1Char('-')); };
}

QString GamesClient::currentLocaleCode()
{
    return serviceLocaleCode(supportedLocaleIdentifier(currentLocaleTag()));
}

// Built from the inside out to
// {"variants":{"gfn":{"library":{"status":{"notEquals":"NOT_OWNED"}}}}}: it excludes one status
// and does not list the owned ones, so a status the client does not know still matches.
QJsonObject GamesClient::libraryFilter()
{
    const QJsonObject status{{QStringLiteral("notEquals"), QStringLiteral("NOT_OWNED")}};
    const QJsonObject library{{QStringLiteral("status"), status}};
    const QJsonObject gfn{{QStringLiteral("library"), library}};
    return {{QStringLiteral("variants"), QJsonObject{{QStringLiteral("gfn"), gfn}}}};
}

// The limit and the transport are copied to locals before the wait, because `this` may be gone
// afterwards; the shared pointer also keeps the transport alive until the reply arrives.
QCoro::Task<HTTPResult> GamesClient::send(HTTPRequest request, CancellationToken cancellation)
{
    QPointer<GamesClient> self(this);
    const qint64 limit = m_configuration.maximumReplyBytes;
    std::shared_ptr<HTTPTransport> transport = m_transport;
    HTTPResult result;
    try {
        result = co_await transport->data(std::move(request), limit, cancellation);
    } catch (const HTTPTransportError &error) {
        // Only an oversized reply is translated; the other transport errors go on unchanged.
        if (error.kind() != HTTPTransportError::Kind::responseTooLarge)
            throw;
        throw GamesError::fetchFailed(QStringLiteral("the reply is larger than ") + QString::number(limit)
                                      + QStringLiteral(" bytes"));
    }
    // Ends the caller's coroutine as cancelled when the client was destroyed meanwhile. Callers
    // rely on this to use members after awaiting `send`, as `fetchPublicGameList` does with
    // `m_configuration`.
    if (!self)
        throw CancellationError();
    co_return result;
}

HTTPRequest GamesClient::graphQLRequest(const QString &token, const QString &query, const QJsonObject &variables) const
{
    HTTPRequest request(m_configuration.graphQLEndpoint, QByteArrayLiteral("POST"));
    request.timeout = requestTimeout;
    applyNativeRequestHeaders(request, token, m_configuration);
    request.setHeader(QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json"));
    request.body = QJsonDocument(QJsonObject{{QStringLiteral("query"), query}, {QStringLiteral("variables"), variables}})
                       .toJson(QJsonDocument::Compact);
    return request;
}

QCoro::Task<QString> GamesClient::resolveVpcId(std::optional<QString> vpcId, QString token, QString baseURL,
                                               CancellationToken cancellation)
{
    // An empty identifier counts as unknown and leads to the lookup.
    if (vpcId && !vpcId->isEmpty())
        co_return *vpcId;
    // A 401 is swallowed as well, so a refused token is not reported from here. The fallback path
    // touches no member, since the client may no longer exist.
    try {
        co_return co_await fetchServerInfo(std::move(token), std::move(baseURL), cancellation);
    } catch (...) {
        // Any failure of the lookup falls back; the callers test for cancellation themselves.
    }
    co_return fallbackVpcId;
}

QCoro::Task<QString> GamesClient::fetchServerInfo(QString token, QString baseURL, CancellationToken cancellation)
{
    // Without the slash a base path ending in "api" would give "apiv2/serverInfo" instead of
    // "api/v2/serverInfo".
    if (!baseURL.endsWith(QLatin1Char('/')))
        baseURL.append(QLatin1Char('/'));
    const QUrl url(baseURL + QStringLiteral("v2/serverInfo"), QUrl::StrictMode);
    // QUrl also accepts relative texts as valid, so the scheme and host are tested separately.
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        throw NetworkError(NetworkError::Kind::badURL, QNetworkReply::ProtocolInvalidOperationError);
    HTTPRequest request(url);
    request.timeout = requestTimeout;
    applyBrowserRequestHeaders(request, token, m_configuration);
    const HTTPResult result = co_await send(std::move(request), cancellation);
    checkCatalogReply(result);
    const ServerInfoResponse reply = ServerInfoResponse::decode(result.body);
    // An empty identifier counts as none: sent as "vpcId" it would ask the service for nothing.
    if (reply.requestStatus && reply.requestStatus->serverId && !reply.requestStatus->serverId->isEmpty())
        co_return *reply.requestStatus->serverId;
    co_return fallbackVpcId;
}

QCoro::Task<QList<GameInfo>> GamesClient::fetchPublicGameList(CancellationToken cancellation)
{
    const QUrl url(m_configuration.publicListPrefix() + m_listLocaleCodeProvider() + QStringLiteral(".json"),
                   QUrl::StrictMode);
    // An unusable address gives an empty list, where `fetchServerInfo` throws.
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        co_return QList<GameInfo>();
    HTTPRequest request(url);
    request.timeout = requestTimeout;
    request.setHeader(QByteArrayLiteral("Accept"), QByteArrayLiteral("application/json"));
    request.setHeader(QByteArrayLiteral("User-Agent"), NVIDIAAuthAPI::desktopUserAgent().toUtf8());
    const HTTPResult result = co_await send(std::move(request), cancellation);
    checkCatalogReply(result);
    // Copied so that the parsing in the worker uses its own body and host and never reads the
    // client from another thread.
    const QString cdnHost = m_configuration.imageCDNHost;
    // Named before the await: g++ 12 frees a temporary lambda's captures twice inside co_await.
    auto parse = [body = result.body, cdnHost] {
        QString reason;
        const std::optional<QJsonDocument> document = json::tryParseDocument(body, &reason);
        if (!document)
            throw JSONDecodeError(QStringLiteral("public game list"), reason);
        const QJsonValue root = document->isArray() ? QJsonValue(document->array()) : QJsonValue(document->object());
        QList<GameInfo> games;
        // A record that yields no game is left out without failing the list.
        for (const QJsonObject &object : publicGameRecords(root)) {
            if (std::optional<GameInfo> game = parsePublicGame(object, cdnHost))
                games.append(std::move(*game));
        }
        return games;
    };
    auto parsed = runInWorker(std::move(parse));
    // No member is used after this wait, so the client may be destroyed while the worker parses.
    co_return co_await std::move(parsed);
}

} // namespace veltrana
