#pragma once

#include "VeltranaPhone/gfn/auth/AuthSession.h"

#include <QJsonObject>

#include <optional>

namespace veltrana {

// The claims of a JWT, unverified: the signature is never checked, these only tell the client
// what the login service already vouched for over TLS.

// The user named by a token's claims ("sub", "preferred_username", "email", "picture",
// "gfn_tier"), or nothing when the token is not three dot-separated segments (empty segments
// dropped), the payload is not strict Base64URL JSON, or it names no subject.
[[nodiscard]] std::optional<AuthUser> decodeUserFromJWT(const QString &token);

// The numeric "exp" claim (seconds since 1970) of a token of exactly three dot-separated parts
// (empty parts kept), or nothing.
[[nodiscard]] std::optional<double> jwtExpiry(const QString &token);

// The display name the login service's claims imply: the preferred user name when given (even
// empty), else the part of the e-mail before its first "@", else "User".
[[nodiscard]] QString displayNameFromClaims(const std::optional<QString> &preferredUsername,
                                            const std::optional<QString> &email);

} // namespace veltrana
