#pragma once

#include "VeltranaPhone/core/Errors.h"

#include <QDateTime>
#include <QJsonObject>
#include <QStringList>
#include <QUrl>

#include <optional>
#include <variant>

namespace veltrana::xbox {

// Why a Microsoft OAuth request failed; `what()` is the fixed English text users see.
class MicrosoftDeviceCodeOAuthError : public Error
{
public:
    enum class Kind {
        invalidConfiguration,
        httpFailure,
        server,
        invalidResponse,
        responseTooLarge,
        invalidPayload,
        authorizationDeclined,
        authorizationExpired,
        transportFailure,
    };

    explicit MicrosoftDeviceCodeOAuthError(Kind kind);
    static MicrosoftDeviceCodeOAuthError invalidConfiguration(QString message);
    static MicrosoftDeviceCodeOAuthError httpFailure(int status);
    static MicrosoftDeviceCodeOAuthError server(int status, QString code);

    [[nodiscard]] Kind kind() const noexcept { return m_kind; }
    [[nodiscard]] int status() const noexcept { return m_status; }
    [[nodiscard]] const QString &code() const noexcept { return m_code; }
    [[nodiscard]] const QString &message() const noexcept { return m_message; }

    friend bool operator==(const MicrosoftDeviceCodeOAuthError &a, const MicrosoftDeviceCodeOAuthError &b)
    {
        return a.m_kind == b.m_kind && a.m_status == b.m_status && a.m_code == b.m_code && a.m_message == b.m_message;
    }

private:
    MicrosoftDeviceCodeOAuthError(Kind kind, int status, QString code, QString message);

    Kind m_kind;
    int m_status = 0;
    QString m_code;
    QString m_message;
};

// Tenant, client and scopes of the Microsoft sign-in, checked once and stored trimmed, with the
// two endpoints derived from the tenant.
class MicrosoftDeviceCodeOAuthConfiguration
{
public:
    static inline const QString loginHost = QStringLiteral("login.microsoftonline.com");

    // Throws MicrosoftDeviceCodeOAuthError(invalidConfiguration).
    MicrosoftDeviceCodeOAuthConfiguration(const QString &tenant, const QString &clientID, const QStringList &scopes);

    // Tenant "consumers", the application's client and the four Xbox sign-in scopes.
    [[nodiscard]] static MicrosoftDeviceCodeOAuthConfiguration production();

    [[nodiscard]] const QString &tenant() const { return m_tenant; }
    [[nodiscard]] const QString &clientID() const { return m_clientID; }
    [[nodiscard]] const QStringList &scopes() const { return m_scopes; }
    [[nodiscard]] const QUrl &deviceAuthorizationEndpoint() const { return m_deviceAuthorizationEndpoint; }
    [[nodiscard]] const QUrl &tokenEndpoint() const { return m_tokenEndpoint; }
    [[nodiscard]] QString description() const;

    friend bool operator==(const MicrosoftDeviceCodeOAuthConfiguration &, const MicrosoftDeviceCodeOAuthConfiguration &) = default;

    // Tests point the endpoints at a local server; the checks above still apply to the rest.
    void setEndpointsForTesting(QUrl deviceAuthorization, QUrl token)
    {
        m_deviceAuthorizationEndpoint = std::move(deviceAuthorization);
        m_tokenEndpoint = std::move(token);
    }

private:
    QString m_tenant;
    QString m_clientID;
    QStringList m_scopes;
    QUrl m_deviceAuthorizationEndpoint;
    QUrl m_tokenEndpoint;
};

struct MicrosoftDeviceAuthorization
{
    QString deviceCode;
    QString userCode;
    QUrl verificationURI;
    std::optional<QUrl> verificationURIComplete;
    QDateTime expiresAt;
    double pollingInterval = 5.0;
    std::optional<QString> message;

    [[nodiscard]] QString description() const;
    friend bool operator==(const MicrosoftDeviceAuthorization &, const MicrosoftDeviceAuthorization &) = default;
};

struct MicrosoftOAuthToken
{
    QString accessToken;
    std::optional<QString> refreshToken;
    std::optional<QString> idToken;
    QString tokenType = QStringLiteral("Bearer");
    QStringList scopes;
    QDateTime expiresAt;

    [[nodiscard]] QString description() const;
    // The member "token" of the stored session: the six keys in field order, "expiresAt" in the
    // stored date form (seconds since 2001-01-01). fromJson throws JSONDecodeError.
    [[nodiscard]] QJsonObject toJson() const;
    [[nodiscard]] static MicrosoftOAuthToken fromJson(const QJsonObject &object, const QString &path = {});
    friend bool operator==(const MicrosoftOAuthToken &, const MicrosoftOAuthToken &) = default;
};

struct MicrosoftTokenPending
{
    friend bool operator==(MicrosoftTokenPending, MicrosoftTokenPending) { return true; }
};
struct MicrosoftTokenSlowDown
{
    friend bool operator==(MicrosoftTokenSlowDown, MicrosoftTokenSlowDown) { return true; }
};
// One poll's outcome: the token, "not yet", or "ask less often".
using MicrosoftTokenPollResult = std::variant<MicrosoftOAuthToken, MicrosoftTokenPending, MicrosoftTokenSlowDown>;

// UTC as "2026-01-31 12:00:00 +0000", the form every description prints.
[[nodiscard]] QString descriptionDate(const QDateTime &date);

} // namespace veltrana::xbox
