/*
 * Fetches the account's server identifier and its subscription, each as a single authorised
 * request. Both methods build a URL, pass it through validURL so that a bad address fails before
 * anything is sent, and hand the request to exchange(), which waits for the transport and turns
 * any status but 200 into an error. What remains for each method is reading the body. The
 * coroutines take their arguments by value because they can outlive the caller's temporaries.
 */
#include "VeltranaPhone/gfn/session/MESClient.h"

#include "VeltranaPhone/gfn/auth/NVIDIAAuthAPI.h"
#include "VeltranaPhone/core/Json.h"
#include "VeltranaPhone/gfn/session/MESError.h"
#include "VeltranaPhone/gfn/session/MESSubscriptionDecoding.h"
#include "VeltranaPhone/localization/SupportedLocale.h"
#include "VeltranaPhone/net/LoggableBodyDescription.h"

#include <QLocale>
#include <QPointer>
#include <QUrlQuery>

namespace veltrana {
namespace {

constexpr std::chrono::seconds requestTimeout{60};

QUrl validURL(const QUrl &url)
{
    // QUrl also accepts relative references as valid, so the scheme and host are tested on their
    // own. An unconfigured membership host ends up here as an empty host.
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        throw MESError::invalidURL();
    return url;
}

} // namespace

MESClient::MESClient(std::shared_ptr<HTTPTransport> transport, MESConfiguration configuration,
                     LocaleFunction locale, QObject *parent)
    : QObject(parent), m_transport(std::move(transport)), m_configuration(std::move(configuration)),
      m_locale(locale ? std::move(locale) : LocaleFunction([] { return QLocale().name().replace(QLatin1Char('_'), QLatin1Char('-')); }))
{
}

QCoro::Task<std::optional<QString>> MESClient::fetchServerId(QString token, QString baseURL,
                                                             CancellationToken cancellation)
{
    // Without this a base ending in "/" would give "//v2/serverInfo". Only one slash is removed.
    if (baseURL.endsWith(QLatin1Char('/')))
        baseURL.chop(1);
    HTTPRequest request(validURL(QUrl(baseURL + QStringLiteral("/v2/serverInfo"), QUrl::StrictMode)));
    request.timeout = requestTimeout;
    const QByteArray origin = m_configuration.webClientOrigin.toUtf8();
    // This request presents itself as a browser with an origin, while fetchSubscription sends
    // "NATIVE" and no origin, so the two lists are kept separate.
    const QList<HTTPRequest::Header> headers{
        {"Authorization", "GFNJWT " + token.toUtf8()},
        {"Accept", "application/json"},
        {"Origin", origin},
        {"Referer", origin + '/'},
        {"nv-client-id", m_configuration.webClientId.toUtf8()},
        {"nv-client-type", "BROWSER"},
        {"nv-client-version", cloudMatchClientVersion},
        {"nv-client-streamer", "WEBRTC"},
        {"nv-device-os", "WINDOWS"},
        {"nv-device-type", "DESKTOP"},
        {"nv-device-make", "UNKNOWN"},
        {"nv-device-model", "UNKNOWN"},
        {"nv-browser-type", "CHROME"},
        {"User-Agent", NVIDIAAuthAPI::desktopUserAgent().toUtf8()},
    };
    request.headers = headers;

    const QByteArray body = co_await exchange(std::move(request), QStringLiteral("serverInfo HTTP "), cancellation);
    const auto document = json::tryParseDocument(body);
    if (!document || !document->isObject())
        co_return std::nullopt;
    // A missing or mistyped "requestStatus" reads as an empty object and its "serverId" as
    // undefined, so the chain needs no checks in between. A number is not converted and gives
    // nullopt; an empty string is returned as present.
    const QJsonValue serverId =
        document->object().value(QLatin1String("requestStatus")).toObject().value(QLatin1String("serverId"));
    co_return serverId.isString() ? std::optional<QString>(serverId.toString()) : std::nullopt;
}

QCoro::Task<SubscriptionInfo> MESClient::fetchSubscription(QString token, QString vpcId, QString userId,
                                                           CancellationToken cancellation)
{
    // An empty identifier means none is known yet, so the configured default is sent in its place.
    if (vpcId.isEmpty())
        vpcId = m_configuration.defaultVpcId;
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    // Strict mode refuses a malformed host and leaves it empty, which validURL then reports as
    // invalidURL.
    url.setHost(m_configuration.membershipHost, QUrl::StrictMode);
    // At 0 the port stays out of the URL and HTTPS uses its standard one.
    if (m_configuration.membershipPort > 0)
        url.setPort(m_configuration.membershipPort);
    url.setPath(QStringLiteral("/v4/subscriptions"));
    QUrlQuery query;
    query.setQueryItems({
        {QStringLiteral("serviceName"), QStringLiteral("gfn_pc")},
        {QStringLiteral("languageCode"), serviceLocaleCode(supportedLocaleIdentifier(m_locale()))},
        {QStringLiteral("vpcId"), vpcId},
        {QStringLiteral("userId"), userId},
    });
    url.setQuery(query);
    HTTPRequest request(validURL(url));
    request.timeout = requestTimeout;
    const QList<HTTPRequest::Header> headers{
        {"Authorization", "GFNJWT " + token.toUtf8()},
        {"nv-client-id", m_configuration.webClientId.toUtf8()},
        {"nv-client-type", "NATIVE"},
        {"nv-client-version", cloudMatchClientVersion},
        {"nv-client-streamer", "NVIDIA-CLASSIC"},
        {"nv-device-os", "WINDOWS"},
        {"nv-device-type", "DESKTOP"},
        {"User-Agent", NVIDIAAuthAPI::desktopUserAgent().toUtf8()},
    };
    request.headers = headers;

    const QByteArray body = co_await exchange(std::move(request), QStringLiteral("HTTP "), cancellation);
    co_return mes::makeSubscriptionInfo(body);
}

QCoro::Task<QByteArray> MESClient::exchange(HTTPRequest request, QString failurePrefix,
                                            CancellationToken cancellation)
{
    // The client may be destroyed while the transport is working; the QPointer then turns null and
    // the call ends as cancelled. After the wait only locals and parameters are used, and both
    // callers also touch no member once exchange() returns. Keep it so, or test for destruction
    // again.
    QPointer<MESClient> self(this);
    const HTTPResult result = co_await m_transport->data(std::move(request), cancellation);
    if (!self)
        throw CancellationError();
    // A response that is not HTTP has no status to report, so -1 stands in and takes the failure
    // path.
    const int status = result.response.isHTTP() ? result.response.statusCode : -1;
    // Other success codes such as 204 fail as well. With the prefix "serverInfo HTTP " a 401 reads
    // "serverInfo HTTP 401: " followed by the loggable form of the body.
    if (status != 200)
        throw MESError::fetchFailed(failurePrefix + QString::number(status) + QStringLiteral(": ")
                                    + loggableBodyDescription(result.body));
    co_return result.body;
}

} // namespace veltrana
