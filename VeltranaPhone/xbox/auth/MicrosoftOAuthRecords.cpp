/*
 * Builds, checks, prints and stores the values of a Microsoft sign-in: errors, the configuration
 * with its endpoints, the device authorisation and the token. Input is checked on the way in, so
 * the configuration constructor and the token's fromJson throw rather than hand back a partly
 * filled value. The description methods put a marker in place of secrets, whereas toJson writes
 * the token strings in full so that fromJson can rebuild them.
 */
#include "VeltranaPhone/xbox/auth/MicrosoftOAuthRecords.h"

#include "VeltranaPhone/core/Json.h"
#include "VeltranaPhone/model/XboxTextRules.h"

#include <QJsonArray>

namespace veltrana::xbox {

namespace {

// The message argument appears only for invalidConfiguration; other kinds get a fixed sentence,
// with code or status filled in for server and httpFailure. Without a default label the compiler
// can warn about a new kind that has no case here; at run time it would get the general sentence
// at the end.
QString oauthErrorText(MicrosoftDeviceCodeOAuthError::Kind kind, int status, const QString &code, const QString &message)
{
    using Kind = MicrosoftDeviceCodeOAuthError::Kind;
    switch (kind) {
    case Kind::invalidConfiguration:
        return message;
    case Kind::httpFailure:
        return QStringLiteral("Microsoft OAuth request failed with HTTP %1.").arg(status);
    case Kind::server:
        return QStringLiteral("Microsoft OAuth request failed with %1 (HTTP %2).").arg(code).arg(status);
    case Kind::invalidResponse:
        return QStringLiteral("Microsoft OAuth returned an invalid HTTP response.");
    case Kind::responseTooLarge:
        return QStringLiteral("Microsoft OAuth returned too much data.");
    case Kind::invalidPayload:
        return QStringLiteral("Microsoft OAuth returned an invalid response payload.");
    case Kind::authorizationDeclined:
        return QStringLiteral("Microsoft sign-in was declined.");
    case Kind::authorizationExpired:
        return QStringLiteral("Microsoft sign-in code expired. Please try again.");
    case Kind::transportFailure:
        break;
    }
    return QStringLiteral("Microsoft OAuth request could not be completed.");
}

// Tenant "consumers" and last part "token" give the path /consumers/oauth2/v2.0/token. StrictMode
// makes QUrl refuse a malformed path instead of repairing it, and the constructor then notices
// through isValid().
QUrl endpoint(const QString &tenant, const QString &last)
{
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(MicrosoftDeviceCodeOAuthConfiguration::loginHost);
    url.setPath(QStringLiteral("/") + tenant + QStringLiteral("/oauth2/v2.0/") + last, QUrl::StrictMode);
    return url;
}

QString decimal(double value)
{
    QString text = QString::number(value, 'g', 15);
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')))
        text += QStringLiteral(".0");
    return text;
}

// The first element that is not a string ends the decoding, and the error path names its index.
// toString() alone would silently turn such an element into an empty string.
QStringList stringList(const QJsonArray &array, const QString &path)
{
    QStringList list;
    for (qsizetype index = 0; index < array.size(); ++index) {
        if (!array.at(index).isString())
            throw JSONDecodeError(json::elementPath(path, index), QStringLiteral("expected a string"));
        list << array.at(index).toString();
    }
    return list;
}

} // namespace

MicrosoftDeviceCodeOAuthError::MicrosoftDeviceCodeOAuthError(Kind kind) : MicrosoftDeviceCodeOAuthError(kind, 0, {}, {})
{
}

// The base class is initialised before the members, so the text is built while code and message
// still hold their contents; only afterwards are they moved into the fields.
MicrosoftDeviceCodeOAuthError::MicrosoftDeviceCodeOAuthError(Kind kind, int status, QString code, QString message)
    : Error(oauthErrorText(kind, status, code, message)), m_kind(kind), m_status(status), m_code(std::move(code)),
      m_message(std::move(message))
{
}

MicrosoftDeviceCodeOAuthError MicrosoftDeviceCodeOAuthError::invalidConfiguration(QString message)
{
    return MicrosoftDeviceCodeOAuthError(Kind::invalidConfiguration, 0, {}, std::move(message));
}

MicrosoftDeviceCodeOAuthError MicrosoftDeviceCodeOAuthError::httpFailure(int status)
{
    return MicrosoftDeviceCodeOAuthError(Kind::httpFailure, status, {}, {});
}

MicrosoftDeviceCodeOAuthError MicrosoftDeviceCodeOAuthError::server(int status, QString code)
{
    return MicrosoftDeviceCodeOAuthError(Kind::server, status, std::move(code), {});
}

MicrosoftDeviceCodeOAuthConfiguration::MicrosoftDeviceCodeOAuthConfiguration(const QString &tenant,
                                                                             const QString &clientID,
                                                                             const QStringList &scopes)
    : m_tenant(trimmedWhitespaceAndNewlines(tenant)), m_clientID(trimmedWhitespaceAndNewlines(clientID))
{
    // Trimming comes before the checks, so a scope made of blanks alone turns empty and is
    // rejected below.
    for (const QString &scope : scopes)
        m_scopes << trimmedWhitespaceAndNewlines(scope);
    if (m_tenant.isEmpty() || !isIdentifierText(m_tenant))
        throw MicrosoftDeviceCodeOAuthError::invalidConfiguration(QStringLiteral("Microsoft tenant is invalid."));
    if (m_clientID.isEmpty() || containsWhitespaceOrNewline(m_clientID))
        throw MicrosoftDeviceCodeOAuthError::invalidConfiguration(
            QStringLiteral("Microsoft client identifier is missing or invalid."));
    // An empty list already fails here. OAuth separates scopes with spaces, so a scope with a
    // blank inside would be read as two.
    bool scopesValid = !m_scopes.isEmpty();
    for (const QString &scope : std::as_const(m_scopes))
        scopesValid = scopesValid && !scope.isEmpty() && !containsWhitespaceOrNewline(scope)
                      && !containsControlCharacter(scope);
    if (!scopesValid)
        throw MicrosoftDeviceCodeOAuthError::invalidConfiguration(
            QStringLiteral("At least one valid Microsoft OAuth scope is required."));
    m_deviceAuthorizationEndpoint = endpoint(m_tenant, QStringLiteral("devicecode"));
    m_tokenEndpoint = endpoint(m_tenant, QStringLiteral("token"));
    if (!m_deviceAuthorizationEndpoint.isValid() || !m_tokenEndpoint.isValid())
        throw MicrosoftDeviceCodeOAuthError::invalidConfiguration(
            QStringLiteral("Microsoft OAuth endpoint could not be constructed."));
}

MicrosoftDeviceCodeOAuthConfiguration MicrosoftDeviceCodeOAuthConfiguration::production()
{
    // The client identifier of the application's registration with the Microsoft identity
    // platform: configuration, replaced when the application is registered.
    static const MicrosoftDeviceCodeOAuthConfiguration configuration(
        QStringLiteral("consumers"), QStringLiteral("6a3b1c52-0d4e-4f7a-9b2c-8e5d7f1a3c90"),
        {QStringLiteral("xboxlive.signin"), QStringLiteral("openid"), QStringLiteral("profile"),
         QStringLiteral("offline_access")});
    // Built and checked once, on the first call, and returned by value: a caller that changes the
    // endpoints of its copy leaves the shared one alone.
    return configuration;
}

QString MicrosoftDeviceCodeOAuthConfiguration::description() const
{
    return QStringLiteral("MicrosoftDeviceCodeOAuthConfiguration(tenant: %1, clientID: <redacted>, scopes: %2)")
        .arg(m_tenant)
        .arg(m_scopes.size());
}

// The offset is a literal, correct only because of the conversion before it: 14:00 at two hours
// ahead of UTC prints as 12:00:00 +0000.
QString descriptionDate(const QDateTime &date)
{
    return date.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" +0000");
}

QString MicrosoftDeviceAuthorization::description() const
{
    // The complete verification URI and the message are left out, since they can carry the user
    // code. All three values go into a single arg() call: with chained calls, a percent escape
    // such as %20 in the encoded URI could be taken for a placeholder.
    return QStringLiteral("MicrosoftDeviceAuthorization(deviceCode: <redacted>, userCode: <redacted>, verificationURI: "
                          "%1, expiresAt: %2, pollingInterval: %3)")
        .arg(verificationURI.toString(QUrl::FullyEncoded), descriptionDate(expiresAt), decimal(pollingInterval));
}

QString MicrosoftOAuthToken::description() const
{
    const auto presence = [](const std::optional<QString> &value) {
        return value ? QStringLiteral("<redacted>") : QStringLiteral("nil");
    };
    return QStringLiteral("MicrosoftOAuthToken(accessToken: <redacted>, refreshToken: %1, idToken: %2, tokenType: %3, "
                          "scopes: %4, expiresAt: %5)")
        .arg(presence(refreshToken), presence(idToken), tokenType)
        .arg(scopes.size())
        .arg(descriptionDate(expiresAt));
}

QJsonObject MicrosoftOAuthToken::toJson() const
{
    QJsonObject object{
        {QStringLiteral("accessToken"), accessToken},
        {QStringLiteral("tokenType"), tokenType},
        {QStringLiteral("scopes"), QJsonArray::fromStringList(scopes)},
        {QStringLiteral("expiresAt"), json::referenceDateSeconds(expiresAt)},
    };
    // An absent optional leaves its key out instead of writing null, so "no refresh token" and
    // "empty refresh token" stay distinct.
    if (refreshToken)
        object.insert(QStringLiteral("refreshToken"), *refreshToken);
    if (idToken)
        object.insert(QStringLiteral("idToken"), *idToken);
    return object;
}

MicrosoftOAuthToken MicrosoftOAuthToken::fromJson(const QJsonObject &object, const QString &path)
{
    MicrosoftOAuthToken token;
    token.accessToken = json::requireString(object, u"accessToken", path);
    token.refreshToken = json::optionalString(object, u"refreshToken", path);
    token.idToken = json::optionalString(object, u"idToken", path);
    token.tokenType = json::requireString(object, u"tokenType", path);
    token.scopes = stringList(json::requireArray(object, u"scopes", path), json::memberPath(path, u"scopes"));
    token.expiresAt = json::dateFromReferenceSeconds(json::requireDouble(object, u"expiresAt", path));
    // A number can be well formed and still give no valid date; without this check the token would
    // carry an expiry that cannot be compared sensibly.
    if (!token.expiresAt.isValid())
        throw JSONDecodeError(json::memberPath(path, u"expiresAt"), QStringLiteral("not a date"));
    return token;
}

} // namespace veltrana::xbox
