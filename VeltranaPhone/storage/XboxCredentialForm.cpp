/*
 * Converts between the Xbox sign-in session and the smaller credential kept in its place. On the
 * way in the session's token is checked field by field, but only its refresh token is kept, beside
 * the tenant, client identifier, scopes and activity scope. On the way back a session is rebuilt
 * around an empty access token. Both directions apply the same text limits, and encodeCredential()
 * then caps the size of the whole.
 */
#include "VeltranaPhone/storage/XboxCredentialForm.h"

#include "VeltranaPhone/core/Json.h"
#include "VeltranaPhone/core/JsonWriter.h"
#include "VeltranaPhone/model/XboxTextRules.h"
#include "VeltranaPhone/storage/XboxAuthError.h"

#include <QJsonArray>

namespace veltrana::xboxcredential {

namespace {

// Refuses the list at the first element that is not a string and names its position in the error
// path; toString() alone would quietly turn a number into an empty text. An empty list passes here
// and is refused by the limits check.
QStringList requireStringList(const QJsonObject &object, QStringView key, const QString &parentPath = {})
{
    const QJsonArray array = json::requireArray(object, key, parentPath);
    QStringList list;
    for (qsizetype index = 0; index < array.size(); ++index) {
        if (!array.at(index).isString())
            throw JSONDecodeError(json::elementPath(json::memberPath(parentPath, key), index),
                                  QStringLiteral("expected a string"));
        list << array.at(index).toString();
    }
    return list;
}

// The texts both conversions share, gathered so that one limits check serves writing and reading
// alike.
struct CredentialFields
{
    QString tenant;
    QString clientID;
    QStringList scopes;
    QString refreshToken;
    std::optional<QString> activityScope;

    [[nodiscard]] bool withinLimits() const
    {
        return credentialTextsWithinLimits(refreshToken, tenant, clientID, scopes, activityScope);
    }
};

} // namespace

bool credentialTextsWithinLimits(const QString &refreshToken, const QString &tenant, const QString &clientID,
                                 const QStringList &scopes, const std::optional<QString> &activityScope)
{
    if (!xbox::isValidTokenText(refreshToken) || !xbox::isValidBoundedText(tenant, maximumTenantBytes)
        || !xbox::isValidBoundedText(clientID, maximumClientIDBytes) || scopes.isEmpty()
        || scopes.size() > maximumScopeCount)
        return false;
    for (const QString &scope : scopes) {
        if (!xbox::isValidBoundedText(scope, maximumScopeBytes))
            return false;
    }
    // An absent activity scope is fine, but one that is present must be valid.
    return !activityScope || xbox::isValidBoundedText(*activityScope, xbox::maximumActivityScopeBytes);
}

QJsonObject credentialFromSession(const QJsonObject &session)
{
    CredentialFields fields;
    fields.tenant = json::requireString(session, u"tenant");
    fields.clientID = json::requireString(session, u"clientID");
    fields.scopes = requireStringList(session, u"scopes");
    // Apart from the refresh token, the token's fields are read only so that a malformed session
    // is refused; their values are dropped. The identity token may be absent.
    const QJsonObject token = json::requireObject(session, u"token");
    (void)json::requireString(token, u"accessToken", QStringLiteral("token"));
    (void)json::requireString(token, u"tokenType", QStringLiteral("token"));
    (void)requireStringList(token, u"scopes", QStringLiteral("token"));
    (void)json::requireDouble(token, u"expiresAt", QStringLiteral("token"));
    (void)json::optionalString(token, u"idToken", QStringLiteral("token"));
    const auto refreshToken = json::optionalString(token, u"refreshToken", QStringLiteral("token"));
    fields.activityScope = json::optionalString(session, u"activityScopeIdentifier");

    // A missing refresh token and a text over its limit end in the same error here, since neither
    // leaves a credential to renew from. The reverse conversion reports a limits failure as
    // persistenceUnavailable instead.
    if (!refreshToken)
        throw XboxAuthError(XboxAuthError::Kind::sessionExpired);
    fields.refreshToken = *refreshToken;
    if (!fields.withinLimits())
        throw XboxAuthError(XboxAuthError::Kind::sessionExpired);

    QJsonObject credential{
        {QStringLiteral("schemaVersion"), schemaVersion},
        {QStringLiteral("tenant"), fields.tenant},
        {QStringLiteral("clientID"), fields.clientID},
        {QStringLiteral("scopes"), QJsonArray::fromStringList(fields.scopes)},
        {QStringLiteral("refreshToken"), fields.refreshToken},
    };
    // Without an activity scope the key is left out, not written as null.
    if (fields.activityScope)
        credential.insert(QStringLiteral("activityScopeIdentifier"), *fields.activityScope);
    return credential;
}

QJsonObject sessionFromCredential(const QJsonObject &credential)
{
    const qint64 version = json::requireInt64(credential, u"schemaVersion");
    CredentialFields fields;
    fields.tenant = json::requireString(credential, u"tenant");
    fields.clientID = json::requireString(credential, u"clientID");
    fields.scopes = requireStringList(credential, u"scopes");
    fields.refreshToken = json::requireString(credential, u"refreshToken");
    fields.activityScope = json::optionalString(credential, u"activityScopeIdentifier");
    // The version is compared after the fields are read, so a credential of another version that
    // also lacks a required field fails on that field first.
    if (version != schemaVersion || !fields.withinLimits())
        throw XboxAuthError(XboxAuthError::Kind::persistenceUnavailable);

    // The earliest date there is: the session must count as expired whatever the clock says.
    const QDateTime distantPast(QDate(1, 1, 1), QTime(0, 0), Qt::UTC);
    // The token's scopes are filled from the session's own list, because the token's list was not
    // stored. After a round trip the two lists are equal even if they differed before.
    const QJsonObject token{
        {QStringLiteral("accessToken"), QString()},
        {QStringLiteral("refreshToken"), fields.refreshToken},
        {QStringLiteral("tokenType"), QStringLiteral("Bearer")},
        {QStringLiteral("scopes"), QJsonArray::fromStringList(fields.scopes)},
        {QStringLiteral("expiresAt"), json::referenceDateSeconds(distantPast)},
    };
    QJsonObject session{
        {QStringLiteral("tenant"), fields.tenant},
        {QStringLiteral("clientID"), fields.clientID},
        {QStringLiteral("scopes"), QJsonArray::fromStringList(fields.scopes)},
        {QStringLiteral("token"), token},
    };
    if (fields.activityScope)
        session.insert(QStringLiteral("activityScopeIdentifier"), *fields.activityScope);
    return session;
}

QByteArray encodeCredential(const QJsonObject &credential)
{
    const auto bytes = json::writeJson(credential);
    // The size is measured on the encoded bytes, so texts that each pass their own limit can still
    // be refused together. Exactly maximumEncodedBytes is accepted, and a value the writer cannot
    // express gives the same error.
    if (!bytes || bytes->size() > maximumEncodedBytes)
        throw XboxAuthError(XboxAuthError::Kind::persistenceUnavailable);
    return *bytes;
}

} // namespace veltrana::xboxcredential
