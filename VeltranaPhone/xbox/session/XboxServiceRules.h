#pragma once

#include <QString>
#include <QStringView>
#include <QUrl>

// The trusted Xbox domains and the small text tests that every Xbox session client applies to
// what it sends and what the services hand back. Hosts compare lower-cased; characters are
// Unicode scalars, lengths UTF-8 bytes unless a rule says characters.
namespace veltrana::xbox {

namespace domains {
inline const QString xboxLive = QStringLiteral("xboxlive.com");
inline const QString gamePassCatalog = QStringLiteral("gamepass.com");
inline const QString xboxServices = QStringLiteral("xboxservices.com");
inline const QString displayCatalogHost = QStringLiteral("displaycatalog.mp.microsoft.com");
} // namespace domains

// The host, lower-cased, is the domain itself or ends with "." and the domain.
[[nodiscard]] bool isHostWithinDomain(const QString &host, const QString &domain);
[[nodiscard]] bool isURLWithinDomain(const QUrl &url, const QString &domain);

// Letters, marks and digits of any script: the alphanumeric set.
[[nodiscard]] bool isAlphanumericScalar(char32_t scalar);
[[nodiscard]] bool isAlphanumericText(QStringView text);
// Alphanumeric or one of `extra`.
[[nodiscard]] bool isAlphanumericOr(QStringView text, QStringView extra);
// The 8-4-4-4-12 hexadecimal form, either case, nothing around it.
[[nodiscard]] bool isHyphenatedUUID(QStringView text);
// Grapheme clusters, the "characters" of the launch-settings and session-path limits.
[[nodiscard]] qsizetype characterCount(const QString &text);
// The first `count` characters (grapheme clusters).
[[nodiscard]] QString firstCharacters(const QString &text, qsizetype count);

} // namespace veltrana::xbox
