#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QStringList>

#include <optional>

namespace veltrana {

// The Xbox sign-in session is stored only as its long-lived part: a versioned credential with the
// refresh token. These convert between the session's JSON form (tenant, clientID, scopes, token
// {accessToken, refreshToken?, idToken?, tokenType, scopes, expiresAt}, activityScopeIdentifier?)
// and the credential's (schemaVersion 1, tenant, clientID, scopes, refreshToken,
// activityScopeIdentifier?).
namespace xboxcredential {

inline constexpr qsizetype maximumEncodedBytes = 262144;
inline constexpr int schemaVersion = 1;

// Limits of the stored texts, in UTF-8 bytes: a credential beyond them is no credential we wrote.
inline constexpr qsizetype maximumTenantBytes = 256;
inline constexpr qsizetype maximumClientIDBytes = 512;
inline constexpr qsizetype maximumScopeCount = 32;
inline constexpr qsizetype maximumScopeBytes = 2048;

// The checks both conversions make, in their order: the refresh token a token text, tenant,
// client and each of 1 to 32 scopes bounded texts, an activity scope absent or a bounded text.
// Spaces pass and nothing is trimmed: the stored texts are exactly the session's.
[[nodiscard]] bool credentialTextsWithinLimits(const QString &refreshToken, const QString &tenant,
                                               const QString &clientID, const QStringList &scopes,
                                               const std::optional<QString> &activityScope);

// Throws JSONDecodeError for a session that is not in the session form, and
// XboxAuthError(sessionExpired) for one without a usable refresh token or with texts beyond the
// limits or holding control characters.
[[nodiscard]] QJsonObject credentialFromSession(const QJsonObject &session);

// Throws JSONDecodeError for a blob that is not in the credential form, and
// XboxAuthError(persistenceUnavailable) for another schema version or texts beyond the limits.
// The session has an empty access token, no ID token, token type "Bearer" and an expiry in the
// distant past, so that it is renewed before use.
[[nodiscard]] QJsonObject sessionFromCredential(const QJsonObject &credential);

// Compact JSON; XboxAuthError(persistenceUnavailable) above maximumEncodedBytes.
[[nodiscard]] QByteArray encodeCredential(const QJsonObject &credential);

} // namespace xboxcredential
} // namespace veltrana
