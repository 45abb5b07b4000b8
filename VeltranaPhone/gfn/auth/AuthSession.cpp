/*
 * Turns a signed-in session into JSON and back. Both encoders run the same template and differ
 * only in the object type they fill, while the decoder reads the same keys and stops with an
 * exception at the first one that does not fit. Dates pass through small helpers that refuse
 * values which cannot be represented, so neither direction yields a session with a broken expiry
 * date.
 */
#include "VeltranaPhone/gfn/auth/AuthSession.h"

#include "VeltranaPhone/core/Json.h"
#include "VeltranaPhone/storage/JSONEncodeError.h"

#include <cmath>

namespace veltrana {

namespace {

// JSON has no NaN or infinity, so a date without a finite number of seconds stops the encoding.
// Midnight UTC on 2 January 2001 becomes 86400.
QJsonValue dateValue(const QDateTime &date)
{
    const double seconds = json::referenceDateSeconds(date);
    if (!std::isfinite(seconds))
        throw JSONEncodeError();
    return seconds;
}

// A number of the right type can still lie outside what QDateTime can hold; that is reported under
// the member's full path, like other decoding errors.
QDateTime requireDate(const QJsonObject &object, QStringView key, const QString &path)
{
    const QDateTime date = json::dateFromReferenceSeconds(json::requireDouble(object, key, path));
    if (!date.isValid())
        throw JSONDecodeError(json::memberPath(path, key), QStringLiteral("date out of range"));
    return date;
}

// The first read only tells whether a value is there. A present value goes through requireDate, so
// an out-of-range date throws instead of passing as absent.
std::optional<QDateTime> optionalDate(const QJsonObject &object, QStringView key, const QString &path)
{
    if (!json::optionalDouble(object, key, path))
        return std::nullopt;
    return requireDate(object, key, path);
}

} // namespace

namespace {

// One builder for both forms, so the stored key order and the plain object never drift apart.
template <typename Object>
Object encodeSession(const AuthSession &session)
{
    // Leaves the key out rather than writing null, so an absent value and an empty string stay
    // distinct in the stored form.
    const auto insertOptional = [](Object &object, const QString &key, const std::optional<QString> &value) {
        if (value)
            object.insert(key, *value);
    };

    // For the ordered object the sequence of insert calls is the key order of the stored item;
    // moving a line here changes what is written. QJsonObject sorts its keys, so there the
    // sequence has no effect.
    const LoginProvider &p = session.provider;
    Object provider;
    provider.insert(QStringLiteral("idpId"), p.idpId);
    provider.insert(QStringLiteral("code"), p.code);
    provider.insert(QStringLiteral("displayName"), p.displayName);
    provider.insert(QStringLiteral("streamingServiceUrl"), p.streamingServiceUrl);
    provider.insert(QStringLiteral("priority"), p.priority);

    const AuthTokens &t = session.tokens;
    Object tokens;
    tokens.insert(QStringLiteral("accessToken"), t.accessToken);
    insertOptional(tokens, QStringLiteral("refreshToken"), t.refreshToken);
    insertOptional(tokens, QStringLiteral("idToken"), t.idToken);
    tokens.insert(QStringLiteral("expiresAt"), dateValue(t.expiresAt));
    insertOptional(tokens, QStringLiteral("clientToken"), t.clientToken);
    if (t.clientTokenExpiresAt)
        tokens.insert(QStringLiteral("clientTokenExpiresAt"), dateValue(*t.clientTokenExpiresAt));

    const AuthUser &u = session.user;
    Object user;
    user.insert(QStringLiteral("userId"), u.userId);
    user.insert(QStringLiteral("displayName"), u.displayName);
    insertOptional(user, QStringLiteral("email"), u.email);
    insertOptional(user, QStringLiteral("avatarUrl"), u.avatarUrl);
    user.insert(QStringLiteral("membershipTier"), u.membershipTier);

    Object result;
    result.insert(QStringLiteral("provider"), std::move(provider));
    result.insert(QStringLiteral("tokens"), std::move(tokens));
    result.insert(QStringLiteral("user"), std::move(user));
    return result;
}

} // namespace

QJsonObject authSessionToJson(const AuthSession &session)
{
    return encodeSession<QJsonObject>(session);
}

json::OrderedJsonObject authSessionToStoredJson(const AuthSession &session)
{
    return encodeSession<json::OrderedJsonObject>(session);
}

AuthSession authSessionFromJson(const QJsonObject &object)
{
    using namespace json;
    // These names serve both as keys in the root object and as path prefixes, so an error in a
    // token field names the tokens section.
    const QString providerPath = QStringLiteral("provider");
    const QString tokensPath = QStringLiteral("tokens");
    const QString userPath = QStringLiteral("user");
    // The three sections are required before any field is read, so a missing section is reported
    // ahead of a bad field in another.
    const QJsonObject provider = requireObject(object, providerPath);
    const QJsonObject tokens = requireObject(object, tokensPath);
    const QJsonObject user = requireObject(object, userPath);

    AuthSession session;
    session.provider.idpId = requireString(provider, u"idpId", providerPath);
    session.provider.code = requireString(provider, u"code", providerPath);
    session.provider.displayName = requireString(provider, u"displayName", providerPath);
    session.provider.streamingServiceUrl = requireString(provider, u"streamingServiceUrl", providerPath);
    // The default of 0 in LoginProvider does not apply here: a stored session without a priority
    // is refused. The same holds for the membership tier and its "FREE" default.
    session.provider.priority = requireInt64(provider, u"priority", providerPath);

    session.tokens.accessToken = requireString(tokens, u"accessToken", tokensPath);
    session.tokens.refreshToken = optionalString(tokens, u"refreshToken", tokensPath);
    session.tokens.idToken = optionalString(tokens, u"idToken", tokensPath);
    session.tokens.expiresAt = requireDate(tokens, u"expiresAt", tokensPath);
    session.tokens.clientToken = optionalString(tokens, u"clientToken", tokensPath);
    session.tokens.clientTokenExpiresAt = optionalDate(tokens, u"clientTokenExpiresAt", tokensPath);

    session.user.userId = requireString(user, u"userId", userPath);
    session.user.displayName = requireString(user, u"displayName", userPath);
    session.user.email = optionalString(user, u"email", userPath);
    session.user.avatarUrl = optionalString(user, u"avatarUrl", userPath);
    session.user.membershipTier = requireString(user, u"membershipTier", userPath);
    return session;
}

} // namespace veltrana
