/*
 * Builds the errors, the checked configuration and the loggable descriptions used by Xbox
 * authentication, and derives an activity identifier from an account identifier. Errors get a
 * fixed text from their kind, or a text composed by a factory that also keeps the details as
 * fields. The configuration checks its inputs before it assigns a member, so an invalid one throws
 * during construction and no object results. Descriptions replace tokens and user hashes with a
 * placeholder.
 */
#include "VeltranaPhone/xbox/auth/XboxLiveAuthorization.h"

#include "VeltranaPhone/model/XboxTextRules.h"
#include "VeltranaPhone/xbox/auth/MicrosoftOAuthRecords.h"

#include <QCryptographicHash>

namespace veltrana::xbox {

namespace {

// An empty result marks the kinds whose factories below compose the text, so those should be built
// through the factories.
QString errorText(XboxLiveAuthorizationError::Kind kind)
{
    using Kind = XboxLiveAuthorizationError::Kind;
    switch (kind) {
    case Kind::invalidConfiguration:
    case Kind::service:
    case Kind::credentialUnavailable:
        return {}; // these carry their own text
    case Kind::invalidMicrosoftToken:
        return QStringLiteral("Microsoft sign-in returned an invalid access token.");
    case Kind::microsoftTokenExpired:
        return QStringLiteral("Microsoft sign-in expired. Please sign in again.");
    case Kind::invalidResponse:
        return QStringLiteral("Xbox authentication returned an invalid HTTP response.");
    case Kind::responseTooLarge:
        return QStringLiteral("Xbox authentication returned too much data.");
    case Kind::invalidPayload:
        return QStringLiteral("Xbox authentication returned an invalid response payload.");
    case Kind::transportFailure:
        return QStringLiteral("Xbox authentication could not be completed.");
    case Kind::accountNotAuthorized:
        return QStringLiteral("The Xbox account authorization is no longer available.");
    case Kind::credentialExpired:
        // Leaves the switch for the text below, which also serves as the fallback for a value
        // outside the enumeration.
        break;
    }
    return QStringLiteral("Xbox authorization expired. Please sign in again.");
}

bool isCredentialFreeHTTPS(const QUrl &url)
{
    // The limit applies to the percent-encoded form, so an "é" in the path counts as the 6 bytes
    // of "%C3%A9". User name, password, query and fragment must be absent; a path is allowed.
    return url.isValid() && utf8Length(url.toString(QUrl::FullyEncoded)) <= 2048
           && url.scheme().toLower() == QStringLiteral("https") && !url.host().isEmpty() && url.userName().isEmpty()
           && url.password().isEmpty() && !url.hasQuery() && !url.hasFragment();
}

// Tests whole Unicode scalars, not UTF-16 units. The caller's length check has to rule out empty
// text.
bool isNumericText(QStringView text)
{
    return allScalars(text, [](char32_t scalar) { return QChar::isNumber(scalar); });
}

} // namespace

XboxLiveAuthorizationError::XboxLiveAuthorizationError(Kind kind) : XboxLiveAuthorizationError(kind, errorText(kind)) {}

XboxLiveAuthorizationError::XboxLiveAuthorizationError(Kind kind, QString text) : Error(std::move(text)), m_kind(kind) {}

XboxLiveAuthorizationError XboxLiveAuthorizationError::invalidConfiguration(QString message)
{
    return XboxLiveAuthorizationError(Kind::invalidConfiguration, std::move(message));
}

// Status 403 with code 15 gives "service error 15 (HTTP 403)"; without a code the text names the
// HTTP status alone. An error code of 0 still counts as present, because the optional is tested
// and not its value.
XboxLiveAuthorizationError XboxLiveAuthorizationError::service(int status, std::optional<quint64> xboxErrorCode)
{
    XboxLiveAuthorizationError error(
        Kind::service,
        xboxErrorCode ? QStringLiteral("Xbox authentication failed with service error %1 (HTTP %2).")
                            .arg(*xboxErrorCode)
                            .arg(status)
                      : QStringLiteral("Xbox authentication failed with HTTP %1.").arg(status));
    // Kept beside the text so that callers can tell errors apart without parsing the message.
    error.m_status = status;
    error.m_xboxErrorCode = xboxErrorCode;
    return error;
}

XboxLiveAuthorizationError XboxLiveAuthorizationError::credentialUnavailable(XboxLiveRelyingParty party)
{
    // The message reads the party's identifier before the party is moved into the error; the other
    // order could leave the name blank.
    XboxLiveAuthorizationError error(
        Kind::credentialUnavailable,
        QStringLiteral("No Xbox credential is available for %1.").arg(party.identifier));
    error.m_party = std::move(party);
    return error;
}

XboxLiveAuthorizationConfiguration::XboxLiveAuthorizationConfiguration(const QUrl &userAuthenticationEndpoint,
                                                                       const QUrl &xstsAuthorizationEndpoint,
                                                                       XboxLiveRelyingParty userTokenRelyingParty,
                                                                       const QString &contractVersion,
                                                                       const QString &sandboxID)
{
    // Becomes the site name later, so that name follows the user endpoint and cannot be set
    // separately. Lowering it makes differently cased URLs give the same name.
    const QString host = userAuthenticationEndpoint.host().toLower();
    // 253 is the longest host name DNS allows in text form.
    if (!isCredentialFreeHTTPS(userAuthenticationEndpoint) || !isCredentialFreeHTTPS(xstsAuthorizationEndpoint)
        || host.isEmpty() || utf8Length(host) > 253)
        throw XboxLiveAuthorizationError::invalidConfiguration(QStringLiteral("Xbox authentication endpoints must be credential-free HTTPS URLs."));
    // Trimmed first and measured afterwards: " 1 " is accepted and kept as "1", while blanks alone
    // have length 0 and are refused. The sandbox identifier follows the same order.
    const QString version = trimmedWhitespaceAndNewlines(contractVersion);
    const qsizetype versionBytes = utf8Length(version);
    if (versionBytes < 1 || versionBytes > 8 || !isNumericText(version))
        throw XboxLiveAuthorizationError::invalidConfiguration(QStringLiteral("Xbox contract version is invalid."));
    const QString sandbox = trimmedWhitespaceAndNewlines(sandboxID);
    // Lengths are UTF-8 bytes, so a character outside ASCII takes up more than one of the 64.
    const qsizetype sandboxBytes = utf8Length(sandbox);
    if (sandboxBytes < 1 || sandboxBytes > 64 || !isIdentifierText(sandbox))
        throw XboxLiveAuthorizationError::invalidConfiguration(QStringLiteral("Xbox sandbox identifier is invalid."));
    m_userAuthenticationEndpoint = userAuthenticationEndpoint;
    m_xstsAuthorizationEndpoint = xstsAuthorizationEndpoint;
    m_userTokenSiteName = host;
    m_userTokenRelyingParty = std::move(userTokenRelyingParty);
    m_contractVersion = version;
    m_sandboxID = sandbox;
}

QString XboxUserToken::description() const
{
    return QStringLiteral("XboxUserToken(token: <redacted>, userHash: <redacted>, expiresAt: %1)")
        .arg(descriptionDate(expiresAt));
}

QString XboxXSTSCredential::description() const
{
    // The three-argument arg() fills the places in one pass, so a "%2" inside the party's
    // identifier stays as text. For the gamertag the output shows merely whether one exists.
    return QStringLiteral("XboxXSTSCredential(token: <redacted>, userHash: <redacted>, relyingParty: %1, expiresAt: %2, "
                          "gamertag: %3)")
        .arg(relyingParty.identifier, descriptionDate(expiresAt),
             gamertag ? QStringLiteral("<redacted>") : QStringLiteral("nil"));
}

QStringList hexEncodedDigestBytes(const QByteArray &digest)
{
    QStringList bytes;
    bytes.reserve(digest.size());
    // The cast keeps bytes from 0x80 up from turning negative where char is signed. Width 2 with a
    // zero fill keeps the leading zero: 0x0A gives "0a".
    for (const char byte : digest)
        bytes << QStringLiteral("%1").arg(static_cast<unsigned char>(byte), 2, 16, QLatin1Char('0'));
    return bytes;
}

QString makeActivityScopeIdentifier(const QString &accountIdentifier)
{
    // The same account gives the same identifier on each call. The prefix is part of the hashed
    // text, so changing it would change the results for existing accounts.
    const QByteArray digest = QCryptographicHash::hash(
        (QStringLiteral("veltrana.xbox.activity.v1:") + accountIdentifier).toUtf8(), QCryptographicHash::Sha256);
    // 32 digest bytes become 64 hex digits, which with the 14-character prefix makes 78
    // characters. The account identifier itself does not appear.
    return QStringLiteral("xbox-activity-") + hexEncodedDigestBytes(digest).join(QString());
}

} // namespace veltrana::xbox
