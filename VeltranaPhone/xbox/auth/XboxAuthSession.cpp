/*
 * Converts the Xbox session to and from JSON and to and from a smaller credential that holds the
 * refresh token. The session form carries the whole token object, while the credential form
 * carries only what is needed to obtain a new token. Size limits and the schema version are
 * checked in the conversions between session and credential, not while JSON is read. A session
 * made from a credential therefore starts out expired and has to be renewed before use.
 */
#include "VeltranaPhone/xbox/auth/XboxAuthSession.h"

#include "VeltranaPhone/core/Json.h"
#include "VeltranaPhone/model/XboxTextRules.h"
#include "VeltranaPhone/storage/XboxCredentialForm.h"

#include <QJsonArray>

namespace veltrana::xbox {

namespace {

// One element of another type rejects the whole list, and the error names its position: a number
// in third place is reported at index 2. An empty array gives an empty list.
QStringList stringList(const QJsonObject &object, QStringView key)
{
    const QJsonArray array = json::requireArray(object, key);
    QStringList list;
    for (qsizetype index = 0; index < array.size(); ++index) {
        if (!array.at(index).isString())
            throw JSONDecodeError(json::elementPath(key.toString(), index), QStringLiteral("expected a string"));
        list << array.at(index).toString();
    }
    return list;
}

bool withinLimits(const QString &refreshToken, const QString &tenant, const QString &clientID,
                  const QStringList &scopes, const std::optional<QString> &activityScope)
{
    return xboxcredential::credentialTextsWithinLimits(refreshToken, tenant, clientID, scopes, activityScope);
}

} // namespace

QJsonObject XboxAuthSession::toJson() const
{
    QJsonObject object{
        {QStringLiteral("tenant"), tenant},
        {QStringLiteral("clientID"), clientID},
        {QStringLiteral("scopes"), QJsonArray::fromStringList(scopes)},
        {QStringLiteral("token"), token.toJson()},
    };
    // Left out when absent, not written as null; `fromJson` reads it as optional.
    if (activityScopeIdentifier)
        object.insert(QStringLiteral("activityScopeIdentifier"), *activityScopeIdentifier);
    return object;
}

XboxAuthSession XboxAuthSession::fromJson(const QJsonObject &object)
{
    XboxAuthSession session;
    session.tenant = json::requireString(object, u"tenant");
    session.clientID = json::requireString(object, u"clientID");
    session.scopes = stringList(object, u"scopes");
    session.token = MicrosoftOAuthToken::fromJson(json::requireObject(object, u"token"), QStringLiteral("token"));
    session.activityScopeIdentifier = json::optionalString(object, u"activityScopeIdentifier");
    return session;
}

// Refuses a session that `toSession` could not read back: both directions apply the same limits.
// The missing token is tested first because the limit check dereferences it.
XboxRefreshTokenCredential XboxRefreshTokenCredential::fromSession(const XboxAuthSession &session)
{
    if (!session.token.refreshToken
        || !withinLimits(*session.token.refreshToken, session.tenant, session.clientID, session.scopes,
                         session.activityScopeIdentifier))
        throw XboxAuthError(XboxAuthError::Kind::sessionExpired);
    return XboxRefreshTokenCredential{1,
                                      session.tenant,
                                      session.clientID,
                                      session.scopes,
                                      *session.token.refreshToken,
                                      session.activityScopeIdentifier};
}

// The version is tested here, so a credential of another schema can be decoded but never becomes a
// session.
XboxAuthSession XboxRefreshTokenCredential::toSession() const
{
    if (schemaVersion != 1 || !withinLimits(refreshToken, tenant, clientID, scopes, activityScopeIdentifier))
        throw XboxAuthError(XboxAuthError::Kind::persistenceUnavailable);
    MicrosoftOAuthToken token;
    token.refreshToken = refreshToken;
    token.tokenType = QStringLiteral("Bearer");
    token.scopes = scopes;
    // A date long past marks the token as expired, which makes `refreshAuthorizedAccount` renew it
    // before authorising.
    token.expiresAt = QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC);
    return XboxAuthSession{tenant, clientID, scopes, token, activityScopeIdentifier};
}

QJsonObject XboxRefreshTokenCredential::toJson() const
{
    QJsonObject object{
        {QStringLiteral("schemaVersion"), schemaVersion},
        {QStringLiteral("tenant"), tenant},
        {QStringLiteral("clientID"), clientID},
        {QStringLiteral("scopes"), QJsonArray::fromStringList(scopes)},
        {QStringLiteral("refreshToken"), refreshToken},
    };
    if (activityScopeIdentifier)
        object.insert(QStringLiteral("activityScopeIdentifier"), *activityScopeIdentifier);
    return object;
}

XboxRefreshTokenCredential XboxRefreshTokenCredential::fromJson(const QJsonObject &object)
{
    XboxRefreshTokenCredential credential;
    const qint64 version = json::requireInt64(object, u"schemaVersion");
    // Versions outside ±1000 become -1 before the narrowing. A plain cast of 4294967297 to a
    // 32-bit int would give 1 and pass as the supported schema.
    credential.schemaVersion = version > 1000 || version < -1000 ? -1 : static_cast<int>(version);
    credential.tenant = json::requireString(object, u"tenant");
    credential.clientID = json::requireString(object, u"clientID");
    credential.scopes = stringList(object, u"scopes");
    credential.refreshToken = json::requireString(object, u"refreshToken");
    credential.activityScopeIdentifier = json::optionalString(object, u"activityScopeIdentifier");
    return credential;
}

} // namespace veltrana::xbox
