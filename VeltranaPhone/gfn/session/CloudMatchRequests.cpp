/*
 * Builds the common parts of a session service request and decides which addresses may receive the
 * session token. Headers are gathered in a map first and copied onto the request as a separate
 * step. The service-domain and discovered-host checks share tokenWorthyURL as their first gate,
 * then differ in how they compare the host, while normalizedZoneURL applies its own HTTPS-only
 * test. Unacceptable text gives nullopt or false, except in requestURL, which throws.
 */
#include "VeltranaPhone/gfn/session/CloudMatchRequests.h"

#include "VeltranaPhone/gfn/auth/NVIDIAAuthAPI.h"
#include "VeltranaPhone/gfn/session/CloudMatchError.h"
#include "VeltranaPhone/localization/SupportedLocale.h"

#include <QLocale>
#include <QRegularExpression>

namespace veltrana::cloudmatch {

HeaderMap requestHeaders(const CloudMatchConfiguration &configuration, const QString &token,
                         const QString &clientId, const QString &deviceId, bool withOrigin)
{
    // Map keys compare byte by byte, so "Origin" and "origin" would be two entries; keep one
    // spelling per header when adding to the list.
    HeaderMap headers{
        {"User-Agent", NVIDIAAuthAPI::desktopUserAgent().toUtf8()},
        {"Authorization", "GFNJWT " + token.toUtf8()},
        {"Accept", "application/json"},
        {"Content-Type", "application/json"},
        {"nv-browser-type", "CHROME"},
        {"nv-client-id", clientId.toUtf8()},
        {"nv-client-streamer", "WEBRTC"},
        {"nv-client-type", "NATIVE"},
        {"nv-client-version", cloudMatchClientVersion},
        {"nv-device-make", "UNKNOWN"},
        {"nv-device-model", "UNKNOWN"},
        {"nv-device-os", "WINDOWS"},
        {"nv-device-type", "DESKTOP"},
        {"x-device-id", deviceId.toUtf8()},
    };
    if (withOrigin) {
        headers.emplace("Origin", configuration.webClientOrigin.toUtf8());
        // The slash is appended unconditionally, so webClientOrigin is expected without one at its
        // end.
        headers.emplace("Referer", configuration.webClientOrigin.toUtf8() + '/');
    }
    return headers;
}

void applyHeaders(HTTPRequest &request, const HeaderMap &headers)
{
    for (const auto &[name, value] : headers)
        request.setHeader(name, value);
}

std::optional<QString> normalizedZoneURL(const CloudMatchConfiguration &configuration,
                                         const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    const QString trimmed = text->trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    const QUrl url(trimmed, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    const QString host = url.host().toLower();
    // HTTPS is demanded here whatever requireHTTPS says, unlike in isServiceBaseURL.
    if (scheme != QLatin1String("https") || host.isEmpty()
        || !host.endsWith(configuration.domainSuffix().toLower()))
        return std::nullopt;
    // The left side is lower case and has no trailing slash, so only a defaultBaseURL written the
    // same way can match and be dropped.
    if (QStringLiteral("https://") + host == configuration.defaultBaseURL)
        return std::nullopt;
    return QStringLiteral("https://") + host + QLatin1Char('/');
}

QList<std::pair<QString, QString>> sessionQueryItems(const StreamSettings &settings)
{
    QString language = settings.gameLanguage;
    // Only the exact text "automatic" is resolved; any other setting is sent as it stands.
    if (language == QLatin1String("automatic"))
        language = serviceLocaleCode(supportedLocaleIdentifier(QLocale().name()));
    return {{QStringLiteral("keyboardLayout"), settings.keyboardLayout},
            {QStringLiteral("languageCode"), language}};
}

QString serverURLPrefix(const CloudMatchConfiguration &configuration, const QString &base,
                        const std::optional<QString> &serverIp)
{
    // Presence alone decides: an empty but present serverIp still goes to serverAddressURL instead
    // of falling back to base.
    return serverIp ? configuration.serverAddressURL(*serverIp) : base;
}

namespace {

// A base the token may go to at all: HTTPS (or plain HTTP where allowed), a host, and no
// credentials, which would go to the host in the clear of the request line's authority.
std::optional<QUrl> tokenWorthyURL(const QString &text, bool allowsHTTP)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("https") && !(allowsHTTP && scheme == QLatin1String("http")))
        return std::nullopt;
    return url;
}

bool isOnServiceDomain(const QString &serviceDomain, const QString &text, bool allowsHTTP)
{
    const std::optional<QUrl> url = tokenWorthyURL(text, allowsHTTP);
    if (!url)
        return false;
    const QString host = url->host().toLower();
    const QString domain = serviceDomain.toLower();
    // The added dot makes the match start at a label boundary: for the domain "example.net",
    // "eu.example.net" passes and "badexample.net" does not. An empty domain has to be refused
    // first, or the suffix would be a lone "." that matches a host ending in a dot.
    return !domain.isEmpty() && (host == domain || host.endsWith(QLatin1Char('.') + domain));
}

int effectivePort(const QUrl &url)
{
    // Filling in the scheme's default lets an HTTPS URL without a port equal one that spells out
    // 443, while 8443 stays different.
    return url.port(url.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0 ? 80 : 443);
}

} // namespace

bool isServiceBaseURL(const CloudMatchConfiguration &configuration, const QString &base)
{
    return isOnServiceDomain(configuration.serviceDomain, base, !configuration.requireHTTPS);
}

bool isServiceHTTPSURL(const QString &serviceDomain, const QString &text)
{
    return isOnServiceDomain(serviceDomain, text, false);
}

bool isDiscoveredServiceBaseURL(const CloudMatchConfiguration &configuration, const QString &base,
                                const QString &discovered)
{
    const std::optional<QUrl> url = tokenWorthyURL(base, !configuration.requireHTTPS);
    const std::optional<QUrl> named = tokenWorthyURL(discovered, !configuration.requireHTTPS);
    // Hosts must be equal as a whole, and paths play no part. An empty `discovered` has no host,
    // so it fails tokenWorthyURL and the answer is false.
    return url && named && url->host().compare(named->host(), Qt::CaseInsensitive) == 0
        && url->scheme().compare(named->scheme(), Qt::CaseInsensitive) == 0
        && effectivePort(*url) == effectivePort(*named);
}

bool isUsableSessionId(const QString &sessionId)
{
    static const QRegularExpression unreserved(QStringLiteral("^[A-Za-z0-9._~-]+$"));
    // "." and ".." consist of permitted characters but act as path steps, so ".." would move the
    // request to a parent path.
    return unreserved.match(sessionId).hasMatch() && sessionId != QLatin1String(".")
        && sessionId != QLatin1String("..");
}

QUrl requestURL(const QString &prefix, const QString &path, const QString &context)
{
    // The two texts are joined with no slash added or removed, so a prefix from normalizedZoneURL,
    // which ends in "/", needs a path without a leading one.
    const QUrl url(prefix + path, QUrl::StrictMode);
    // A relative reference such as "/v2/x" counts as valid for QUrl, hence the separate host and
    // scheme tests. The host is not compared with the service domain here; that is left to the
    // base URL checks above.
    if (!url.isValid() || url.host().isEmpty() || url.scheme().isEmpty())
        throw CloudMatchError::invalidRequestURL(context);
    return url;
}

} // namespace veltrana::cloudmatch
