#pragma once

#include <QDateTime>
#include "VeltranaPhone/core/JsonWriter.h"

#include <QJsonObject>
#include <QString>

#include <optional>

namespace veltrana {

// The identity provider an account signed in with; its streaming service URL is the base address
// of the GFN session service for that account.
struct LoginProvider
{
    QString idpId;
    QString code;
    QString displayName;
    QString streamingServiceUrl;
    qint64 priority = 0;
};

struct AuthTokens
{
    QString accessToken;
    std::optional<QString> refreshToken;
    std::optional<QString> idToken;
    QDateTime expiresAt;
    std::optional<QString> clientToken;
    std::optional<QDateTime> clientTokenExpiresAt;

    // What GFN services accept: the ID token when there is one.
    [[nodiscard]] const QString &serviceToken() const { return idToken ? *idToken : accessToken; }
};

struct AuthUser
{
    QString userId;
    QString displayName;
    std::optional<QString> email;
    std::optional<QString> avatarUrl;
    QString membershipTier = QStringLiteral("FREE");
};

struct AuthSession
{
    LoginProvider provider;
    AuthTokens tokens;
    AuthUser user;

    // Who the session belongs to: a renewed session of the same account keeps these.
    [[nodiscard]] bool isSameAccount(const AuthSession &other) const
    {
        return provider.idpId == other.provider.idpId && user.userId == other.user.userId;
    }
};

// The stored JSON form: keys "provider", "tokens", "user"; dates as seconds since 2001-01-01;
// absent optionals left out. Encoding throws JSONEncodeError for an invalid date.
[[nodiscard]] QJsonObject authSessionToJson(const AuthSession &session);
// The same form with every object's keys in the order the secure-store item is written in
// (each record's fields in declaration order), not sorted.
[[nodiscard]] json::OrderedJsonObject authSessionToStoredJson(const AuthSession &session);
// Strict: a missing required key or a wrong type throws JSONDecodeError; null reads as absent.
[[nodiscard]] AuthSession authSessionFromJson(const QJsonObject &object);

} // namespace veltrana
