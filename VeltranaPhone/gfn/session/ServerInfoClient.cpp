/*
 * Serves server information from one cached entry or from a GET through the shared transport.
 * fetchServerInfo uses the entry when base URL, account and age fit; otherwise it sends the
 * request, checks the status, parses the body and only then replaces the entry. cachedServerInfo
 * reads the same entry whatever its age, and clearCache drops it.
 */
#include "VeltranaPhone/gfn/session/ServerInfoClient.h"

#include "VeltranaPhone/core/Logging.h"
#include "VeltranaPhone/gfn/session/CloudMatchRequests.h"
#include "VeltranaPhone/gfn/session/ServerInfoParsing.h"
#include "VeltranaPhone/gfn/session/ServiceReplyError.h"
#include "VeltranaPhone/net/LoggableBodyDescription.h"

#include <QPointer>

namespace veltrana {

ServerInfoClient::ServerInfoClient(std::shared_ptr<HTTPTransport> transport,
                                   CloudMatchConfiguration configuration, UUIDFunction uuid,
                                   DeviceIdFunction deviceId, NowFunction now, QObject *parent)
    : QObject(parent), m_transport(std::move(transport)), m_configuration(std::move(configuration)),
      m_uuid(std::move(uuid)), m_deviceId(std::move(deviceId)), m_now(std::move(now))
{
}

std::optional<GFNServerInfo> ServerInfoClient::cachedServerInfo(const QString &baseURL,
                                                                const QString &accountScope) const
{
    if (!m_cache || m_cache->accountScope != accountScope)
        return std::nullopt;
    // Looser than the match in fetchServerInfo, which respects letter case: a base that differs
    // only in case is found here but fetched anew there.
    if (serverinfo::normalizedBaseURL(m_cache->baseURL)
            .compare(serverinfo::normalizedBaseURL(baseURL), Qt::CaseInsensitive)
        != 0)
        return std::nullopt;
    return m_cache->info;
}

void ServerInfoClient::clearCache()
{
    m_cache.reset();
}

QCoro::Task<GFNServerInfo> ServerInfoClient::fetchServerInfo(QString baseURL, QString token,
                                                             QString accountScope,
                                                             CancellationToken cancellation)
{
    const QString base = serverinfo::normalizedBaseURL(baseURL);
    if (m_cache && m_cache->baseURL == base && m_cache->accountScope == accountScope) {
        // An age of 899999 ms is still served; 900000 ms is a miss.
        const qint64 ageMs = m_cache->fetchedAt.msecsTo(m_now());
        // A clock that went back makes the age negative: that is a miss, not a fresh answer.
        if (ageMs >= 0 && ageMs < std::chrono::milliseconds(cacheTTL).count())
            co_return m_cache->info;
    }

    const QUrl url(base + QStringLiteral("/v2/serverInfo"), QUrl::StrictMode);
    // isValid alone is not enough: an empty base leaves "/v2/serverInfo", a valid relative URL
    // without scheme or host.
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        throw NetworkError(NetworkError::Kind::badURL, QNetworkReply::ProtocolUnknownError);

    HTTPRequest request(url);
    request.timeout = requestTimeout;
    cloudmatch::applyHeaders(request,
                             cloudmatch::requestHeaders(m_configuration, token,
                                                        m_uuid().toString(QUuid::WithoutBraces).toUpper(),
                                                        m_deviceId(), true));

    // The client may be destroyed while the request is awaited, so members must not be touched
    // afterwards until self is checked. The parameters are taken by value and survive the
    // suspension.
    QPointer<ServerInfoClient> self(this);
    HTTPResult result = co_await m_transport->data(std::move(request), cancellation);
    if (!self)
        throw CancellationError();

    // A reply that is not HTTP gets -1, which can never pass as 200.
    const int status = result.response.isHTTP() ? result.response.statusCode : -1;
    if (status != 200) {
        qCCritical(lcServerInfo).noquote().nospace()
            << "serverInfo failed: " << status << " body=" << loggableBodyDescription(result.body).left(500);
        throw ServiceReplyError::badServerResponse(status);
    }

    GFNServerInfo info = serverinfo::parseServerInfo(result.body, m_configuration.serviceDomain);
    qCInfo(lcServerInfo).noquote().nospace()
        << "serverInfo: " << info.regions.size() << " regions, local="
        << info.localRegionName.value_or(QStringLiteral("nil"));
    // Reached only after parsing succeeded, so a throw above leaves the earlier entry in place.
    // The age counts from here, not from when the request was sent.
    m_cache = CacheEntry{info, m_now(), base, accountScope};
    co_return info;
}

} // namespace veltrana
