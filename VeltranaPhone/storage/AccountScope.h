#pragma once

#include <QString>

#include <optional>

namespace veltrana {

// Lower-case hex of the SHA-256 digest of the text's UTF-8 bytes.
[[nodiscard]] QString sha256HexString(const QString &text);

// Names a signed-in account in cache file names and scoped values without revealing it: the
// digest of the identity provider's identifier, a line feed and the user identifier.
[[nodiscard]] QString accountScopeIdentifier(const QString &idpId, const QString &userId);

// A scope is used in file names, so only a present, non-empty text of ASCII letters, digits,
// "-" and "_" is accepted: no dot, separator or anything else that could change the path.
[[nodiscard]] bool isValidAccountScope(const std::optional<QString> &scope);

// The catalog and metadata files' scope: unpadded URL-safe Base64 of the locale code, U+001F
// and the network identifier ("default" when absent; an empty one stays empty).
[[nodiscard]] QString cacheScopeToken(const QString &localeCode, const std::optional<QString> &vpcId);

} // namespace veltrana
