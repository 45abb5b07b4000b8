/*
 * Defines the values passed along Xbox Live sign-in: the request configuration, the user token,
 * the XSTS credential obtained with it for one relying party, and the error thrown when a step
 * fails. The token client fills the two token types, and the vault stores the second one keyed by
 * relying party, which is why the party type has ordering and hashing as well as equality. Both
 * token types carry the user hash so that later steps can check that they belong to the same user.
 */
#pragma once

#include "VeltranaPhone/core/Errors.h"

#include <QDateTime>
#include <QHash>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace veltrana::xbox {

struct XboxLiveRelyingParty
{
    QString identifier;

    friend bool operator==(const XboxLiveRelyingParty &, const XboxLiveRelyingParty &) = default;
    // Turns the signed result of compare into an ordering that agrees with the case-sensitive
    // equality; the vault's std::map relies on it to spot a second credential for one party. "A"
    // and "a" are two different parties.
    friend auto operator<=>(const XboxLiveRelyingParty &a, const XboxLiveRelyingParty &b)
    {
        return a.identifier.compare(b.identifier) <=> 0;
    }
};

// Has to hash the same field that equality compares: if the two drifted apart, QSet lookups of
// equal parties could miss.
inline size_t qHash(const XboxLiveRelyingParty &party, size_t seed = 0)
{
    return ::qHash(party.identifier, seed);
}

class XboxLiveAuthorizationError : public Error
{
public:
    enum class Kind {
        invalidConfiguration,
        service,
        credentialUnavailable,
        invalidMicrosoftToken,
        microsoftTokenExpired,
        invalidResponse,
        responseTooLarge,
        invalidPayload,
        transportFailure,
        accountNotAuthorized,
        credentialExpired,
    };

    explicit XboxLiveAuthorizationError(Kind kind);
    static XboxLiveAuthorizationError invalidConfiguration(QString message);
    // The token client passes the HTTP status of a reply outside 200 to 299; the code is absent,
    // not zero, when the body held no readable XErr.
    static XboxLiveAuthorizationError service(int status, std::optional<quint64> xboxErrorCode);
    static XboxLiveAuthorizationError credentialUnavailable(XboxLiveRelyingParty party);

    [[nodiscard]] Kind kind() const noexcept { return m_kind; }
    [[nodiscard]] int status() const noexcept { return m_status; }
    [[nodiscard]] std::optional<quint64> xboxErrorCode() const noexcept { return m_xboxErrorCode; }
    [[nodiscard]] const XboxLiveRelyingParty &relyingParty() const noexcept { return m_party; }

    // The text takes part too, so two errors of one kind with different messages are unequal.
    friend bool operator==(const XboxLiveAuthorizationError &a, const XboxLiveAuthorizationError &b)
    {
        return a.m_kind == b.m_kind && a.m_status == b.m_status && a.m_xboxErrorCode == b.m_xboxErrorCode
               && a.m_party == b.m_party && a.text() == b.text();
    }

private:
    XboxLiveAuthorizationError(Kind kind, QString text);

    Kind m_kind;
    int m_status = 0;
    std::optional<quint64> m_xboxErrorCode;
    XboxLiveRelyingParty m_party;
};

// The validated endpoints and request constants of the Xbox Live user-token and XSTS services.
class XboxLiveAuthorizationConfiguration
{
public:
    // Throws XboxLiveAuthorizationError(invalidConfiguration).
    XboxLiveAuthorizationConfiguration(const QUrl &userAuthenticationEndpoint, const QUrl &xstsAuthorizationEndpoint,
                                       XboxLiveRelyingParty userTokenRelyingParty, const QString &contractVersion,
                                       const QString &sandboxID);

    [[nodiscard]] const QUrl &userAuthenticationEndpoint() const { return m_userAuthenticationEndpoint; }
    [[nodiscard]] const QUrl &xstsAuthorizationEndpoint() const { return m_xstsAuthorizationEndpoint; }
    [[nodiscard]] const QString &userTokenSiteName() const { return m_userTokenSiteName; }
    [[nodiscard]] const XboxLiveRelyingParty &userTokenRelyingParty() const { return m_userTokenRelyingParty; }
    [[nodiscard]] const QString &contractVersion() const { return m_contractVersion; }
    [[nodiscard]] const QString &sandboxID() const { return m_sandboxID; }

    friend bool operator==(const XboxLiveAuthorizationConfiguration &, const XboxLiveAuthorizationConfiguration &) = default;

private:
    QUrl m_userAuthenticationEndpoint;
    QUrl m_xstsAuthorizationEndpoint;
    // Has no constructor argument of its own, unlike the other members; the token client sends it
    // as SiteName.
    QString m_userTokenSiteName;
    XboxLiveRelyingParty m_userTokenRelyingParty;
    QString m_contractVersion;
    QString m_sandboxID;
};

struct XboxUserToken
{
    QString token;
    QString userHash;
    QDateTime expiresAt;

    [[nodiscard]] QString description() const;
    friend bool operator==(const XboxUserToken &, const XboxUserToken &) = default;
};

struct XboxXSTSCredential
{
    QString token;
    QString userHash;
    XboxLiveRelyingParty relyingParty;
    QDateTime expiresAt;
    // Absent when the first xui entry of the reply had no gtg text; the credential is accepted
    // without it.
    std::optional<QString> gamertag;

    [[nodiscard]] QString description() const;
    friend bool operator==(const XboxXSTSCredential &, const XboxXSTSCredential &) = default;
};

// The stable scope of an Xbox user's account-local data: a SHA-256 of the user hash, so the
// scope names the account without revealing it. 78 characters.
[[nodiscard]] QString makeActivityScopeIdentifier(const QString &accountIdentifier);
[[nodiscard]] QStringList hexEncodedDigestBytes(const QByteArray &digest);

} // namespace veltrana::xbox
