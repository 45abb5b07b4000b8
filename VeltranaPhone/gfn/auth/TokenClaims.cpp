/*
 * Reads claims from the middle segment of a JWT, for the user's profile and for the expiry time.
 * Both readers share payloadObject(), which turns the segment into a JSON object, and both answer
 * with none instead of throwing when the token does not fit.
 */
#include "VeltranaPhone/gfn/auth/TokenClaims.h"

#include "VeltranaPhone/core/Errors.h"
#include "VeltranaPhone/core/Json.h"

namespace veltrana {

namespace {

std::optional<QJsonObject> payloadObject(QString segment)
{
    // JWTs use the URL alphabet of Base64 and drop the padding. Both are restored here: a segment
    // of 10 characters gets two "=" to reach 12.
    segment.replace(QLatin1Char('-'), QLatin1Char('+')).replace(QLatin1Char('_'), QLatin1Char('/'));
    while (segment.size() % 4 != 0)
        segment.append(QLatin1Char('='));
    // Strict alphabet: whitespace or any other character fails the token instead of being skipped.
    for (const QChar c : segment) {
        const char16_t u = c.unicode();
        const bool alphabet = (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9')
            || u == u'+' || u == u'/' || u == u'=';
        if (!alphabet)
            return std::nullopt;
    }
    const auto decoded = QByteArray::fromBase64Encoding(segment.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    const auto document = json::tryParseDocument(*decoded);
    if (!document || !document->isObject())
        return std::nullopt;
    return document->object();
}

} // namespace

QString displayNameFromClaims(const std::optional<QString> &preferredUsername, const std::optional<QString> &email)
{
    if (preferredUsername)
        return *preferredUsername;
    if (email) {
        const qsizetype at = email->indexOf(QLatin1Char('@'));
        // The part before the "@" serves as the name, or the whole text if there is none.
        return at < 0 ? *email : email->left(at);
    }
    return QStringLiteral("User");
}

std::optional<AuthUser> decodeUserFromJWT(const QString &token)
{
    // Empty parts are dropped before counting, so "a.b." has two segments here but three in
    // jwtExpiry().
    const QStringList segments = token.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    if (segments.size() != 3)
        return std::nullopt;
    const auto payload = payloadObject(segments.at(1));
    if (!payload)
        return std::nullopt;
    // An optional claim that fails to decode, such as the picture, discards the whole user, not
    // just that field.
    try {
        const auto sub = json::optionalString(*payload, u"sub");
        const auto email = json::optionalString(*payload, u"email");
        const auto preferred = json::optionalString(*payload, u"preferred_username");
        const auto picture = json::optionalString(*payload, u"picture");
        const auto tier = json::optionalString(*payload, u"gfn_tier");
        if (!sub)
            return std::nullopt;
        AuthUser user;
        user.userId = *sub;
        user.displayName = displayNameFromClaims(preferred, email);
        user.email = email;
        user.avatarUrl = picture;
        user.membershipTier = tier.value_or(QStringLiteral("FREE"));
        return user;
    } catch (const JSONDecodeError &) {
        return std::nullopt;
    }
}

std::optional<double> jwtExpiry(const QString &token)
{
    const QStringList parts = token.split(QLatin1Char('.'));
    if (parts.size() != 3)
        return std::nullopt;
    const auto payload = payloadObject(parts.at(1));
    if (!payload)
        return std::nullopt;
    // A numeric claim in seconds since 1970, possibly with a fraction, hence the double. A number
    // written as a JSON string gives none.
    const QJsonValue exp = payload->value(QStringLiteral("exp"));
    if (!exp.isDouble())
        return std::nullopt;
    return exp.toDouble();
}

} // namespace veltrana
