#pragma once

#include "VeltranaPhone/storage/XboxAuthError.h"
#include "VeltranaPhone/xbox/auth/MicrosoftOAuthRecords.h"

#include <QJsonObject>

#include <optional>

namespace veltrana::xbox {

using veltrana::XboxAuthError;

// The signed-in Microsoft account as the Xbox side holds it in memory.
struct XboxAuthSession
{
    QString tenant;
    QString clientID;
    QStringList scopes;
    MicrosoftOAuthToken token;
    std::optional<QString> activityScopeIdentifier;

    // The session form the persistence store takes and gives back; fromJson throws JSONDecodeError.
    [[nodiscard]] QJsonObject toJson() const;
    [[nodiscard]] static XboxAuthSession fromJson(const QJsonObject &object);

    friend bool operator==(const XboxAuthSession &, const XboxAuthSession &) = default;
};

// What is written to the secure store in the session's place: only the long-lived part.
struct XboxRefreshTokenCredential
{
    int schemaVersion = 1;
    QString tenant;
    QString clientID;
    QStringList scopes;
    QString refreshToken;
    std::optional<QString> activityScopeIdentifier;

    // XboxAuthError(sessionExpired) for a session without a usable refresh token or out of limits.
    [[nodiscard]] static XboxRefreshTokenCredential fromSession(const XboxAuthSession &session);
    // XboxAuthError(persistenceUnavailable) for another schema or texts out of limits. The token
    // is empty and long expired, so the session is renewed before use.
    [[nodiscard]] XboxAuthSession toSession() const;

    [[nodiscard]] QJsonObject toJson() const;
    [[nodiscard]] static XboxRefreshTokenCredential fromJson(const QJsonObject &object);

    friend bool operator==(const XboxRefreshTokenCredential &, const XboxRefreshTokenCredential &) = default;
};

} // namespace veltrana::xbox
