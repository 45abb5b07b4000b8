#include "VeltranaPhone/storage/XboxCredentialForm.h"

#include "VeltranaPhone/core/Json.h"
#include "VeltranaPhone/core/JsonWriter.h"
#include "VeltranaPhone/storage/XboxAuthError.h"

#include <QJsonArray>

namespace veltrana::xboxcredential {

namespace {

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

bool hasControlCharacter(const QString &text)
{
    for (const QChar character : text) {
        if (character.category() == QChar::Other_Control)
            return true;
    }
    return false;
}

bool withinLimit(const QString &text, qsizetype limit)
{
    return text.size() <= limit && !hasControlCharacter(text);
}

struct CredentialFields
{
    QString tenant;
    QString clientID;
    QStringList scopes;
    QString refreshToken;
    std::optional<QString> activityScope;

    [[nodiscard]] bool withinLimits() const
    {
        if (!withinLimit(tenant, maximumTenantLength) || !withinLimit(clientID, maximumClientIDLength)
            || scopes.size() > maximumScopeCount)
            return false;
        for (const QString &scope : scopes) {
            if (!withinLimit(scope, maximumScopeLength))
                return false;
        }
        return !activityScope || withinLimit(*activityScope, maximumActivityScopeLength);
    }
};

} // namespace

QJsonObject credentialFromSession(const QJsonObject &session)
{
    CredentialFields fields;
    fields.tenant = json::requireString(session, u"tenant");
    fields.clientID = json::requireString(session, u"clientID");
    fields.scopes = requireStringList(session, u"scopes");
    const QJsonObject token = json::requireObject(session, u"token");
    (void)json::requireString(token, u"accessToken", QStringLiteral("token"));
    (void)json::requireString(token, u"tokenType", QStringLiteral("token"));
    (void)requireStringList(token, u"scopes", QStringLiteral("token"));
    (void)json::requireDouble(token, u"expiresAt", QStringLiteral("token"));
    (void)json::optionalString(token, u"idToken", QStringLiteral("token"));
    const auto refreshToken = json::optionalString(token, u"refreshToken", QStringLiteral("token"));
    fields.activityScope = json::optionalString(session, u"activityScopeIdentifier");

    if (!refreshToken || refreshToken->trimmed().isEmpty() || !fields.withinLimits())
        throw XboxAuthError(XboxAuthError::Kind::sessionExpired);
    fields.refreshToken = *refreshToken;

    QJsonObject credential{
        {QStringLiteral("schemaVersion"), schemaVersion},
        {QStringLiteral("tenant"), fields.tenant},
        {QStringLiteral("clientID"), fields.clientID},
        {QStringLiteral("scopes"), QJsonArray::fromStringList(fields.scopes)},
        {QStringLiteral("refreshToken"), fields.refreshToken},
    };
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
    if (version != schemaVersion || !fields.withinLimits())
        throw XboxAuthError(XboxAuthError::Kind::persistenceUnavailable);

    // The earliest date there is: the session must count as expired whatever the clock says.
    const QDateTime distantPast(QDate(1, 1, 1), QTime(0, 0), Qt::UTC);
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
    if (!bytes || bytes->size() > maximumEncodedBytes)
        throw XboxAuthError(XboxAuthError::Kind::persistenceUnavailable);
    return *bytes;
}

} // namespace veltrana::xboxcredential
