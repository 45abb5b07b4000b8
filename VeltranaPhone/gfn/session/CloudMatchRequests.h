#pragma once

#include "VeltranaPhone/gfn/session/CloudMatchConfiguration.h"
#include "VeltranaPhone/model/StreamSettings.h"
#include "VeltranaPhone/net/HTTPTransport.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <map>
#include <optional>
#include <utility>

// What every request of the session service client has in common: headers, zone URLs, query
// items and the URL checks that keep the session token on the service's own hosts.
namespace veltrana::cloudmatch {

using HeaderMap = std::map<QByteArray, QByteArray>;

// The fourteen identification headers, plus "Origin" and "Referer" with `withOrigin`.
[[nodiscard]] HeaderMap requestHeaders(const CloudMatchConfiguration &configuration,
                                       const QString &token, const QString &clientId,
                                       const QString &deviceId, bool withOrigin);

void applyHeaders(HTTPRequest &request, const HeaderMap &headers);

// "https://" + the lower-cased host + "/" for an HTTPS URL under the service domain that is not
// the default base URL; nothing otherwise. Port, path and query are dropped.
[[nodiscard]] std::optional<QString> normalizedZoneURL(const CloudMatchConfiguration &configuration,
                                                       const std::optional<QString> &text);

// "keyboardLayout" then "languageCode"; "automatic" resolves through the current locale.
[[nodiscard]] QList<std::pair<QString, QString>> sessionQueryItems(const StreamSettings &settings);

// The prefix of poll and stop URLs: "https://" + the server address when one is given, else base.
[[nodiscard]] QString serverURLPrefix(const CloudMatchConfiguration &configuration, const QString &base,
                                      const std::optional<QString> &serverIp);

// Whether a session-service base URL may carry the token: a URL with a host that is the service
// domain or under it (and HTTPS unless the configuration allows plain HTTP).
[[nodiscard]] bool isServiceBaseURL(const CloudMatchConfiguration &configuration,
                                    const QString &base);
// Whether `base` is on the very host (and port) of `discovered`, the streaming service that
// provider discovery named for the signed-in account, under the same scheme and credential rules.
// A partner's service lives outside the service domain; its subdomains are not trusted with it.
[[nodiscard]] bool isDiscoveredServiceBaseURL(const CloudMatchConfiguration &configuration,
                                              const QString &base, const QString &discovered);

// Whether a zone or region address may be used: an HTTPS URL without user info whose host is
// `serviceDomain` or under it. Stored settings and served lists are both checked with it.
[[nodiscard]] bool isServiceHTTPSURL(const QString &serviceDomain, const QString &text);

// A session identifier that fits in one path segment as it stands.
[[nodiscard]] bool isUsableSessionId(const QString &sessionId);

// `prefix` + `path` as a URL with a scheme and a host, or CloudMatchError::invalidRequestURL.
[[nodiscard]] QUrl requestURL(const QString &prefix, const QString &path, const QString &context);

} // namespace veltrana::cloudmatch
