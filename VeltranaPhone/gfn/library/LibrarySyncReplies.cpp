/*
 * Turns the JSON bodies of two GraphQL replies, the store definitions and an account's linked
 * stores, into typed values. Both decoders walk down from the root through small helpers that hand
 * on the member path, so a JSONDecodeError can name the spot that failed. Optional members that
 * are missing or null stay empty, while a malformed one fails the whole reply. Errors reported by
 * the service are only collected beside the data; checkGraphQLErrors is the separate step that
 * turns them into a LibrarySyncError.
 */
#include "VeltranaPhone/gfn/library/LibrarySyncReplies.h"

#include "VeltranaPhone/core/DecimalNumberText.h"
#include "VeltranaPhone/core/Errors.h"
#include "VeltranaPhone/core/Json.h"
#include "VeltranaPhone/gfn/library/LibrarySyncTypes.h"

#include <QRegularExpression>

#include <cmath>
#include <cstdlib>

namespace veltrana {

namespace {

using namespace veltrana::json;

// A member that may be missing or null; a present value of the wrong type fails the reply.
template <typename Decode>
auto optionalMember(const QJsonObject &object, QStringView key, const QString &path, Decode decode)
    -> std::optional<decltype(decode(QJsonValue(), QString()))>
{
    // An absent key reads as Undefined and an explicit null as Null; both mean "not given", so
    // decode only ever sees a real value.
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    return decode(value, memberPath(path, key));
}

QJsonObject asObject(const QJsonValue &value, const QString &path)
{
    if (!value.isObject())
        throw JSONDecodeError(path, QStringLiteral("expected an object"));
    return value.toObject();
}

// Fails as a whole: one element that is not an object, or that decode rejects, throws and no
// partial list is returned. The element's index goes into the path.
template <typename Decode>
auto listOf(const QJsonValue &value, const QString &path, Decode decode)
{
    if (!value.isArray())
        throw JSONDecodeError(path, QStringLiteral("expected an array"));
    QList<decltype(decode(QJsonObject(), QString()))> list;
    const QJsonArray array = value.toArray();
    for (qsizetype i = 0; i < array.size(); ++i) {
        const QString elementAt = elementPath(path, i);
        list.append(decode(asObject(array.at(i), elementAt), elementAt));
    }
    return list;
}

template <typename T>
T require(std::optional<T> value, const QString &path, const char *reason)
{
    if (!value)
        throw JSONDecodeError(path, QString::fromLatin1(reason));
    return std::move(*value);
}

std::int64_t flexibleIntOrThrow(const QJsonValue &value, const QString &path)
{
    return require(flexibleInt(value), path, "Expected an integer or integer string");
}

QDateTime flexibleDateOrThrow(const QJsonValue &value, const QString &path)
{
    return require(flexibleDate(value), path, "Expected an ISO-8601 date or Unix timestamp");
}

AppStoreFeature decodeFeature(const QJsonObject &object, const QString &path)
{
    return {optionalString(object, u"__typename", path), optionalBool(object, u"supported", path)};
}

AppStoreDefinition decodeDefinition(const QJsonObject &object, const QString &path)
{
    AppStoreDefinition definition;
    definition.store = requireString(object, u"store", path);
    definition.label = optionalString(object, u"label", path);
    definition.sortOrder = optionalInt64(object, u"sortOrder", path);
    definition.smallImageURL = optionalString(object, u"smallImageUrl", path);
    // Unlike the optional members above, the feature list must be there. Null is reported as
    // missing too, while an empty array is accepted and gives a store without features.
    const QString featuresPath = memberPath(path, u"features");
    if (!object.contains(u"features") || object.value(u"features").isNull())
        throw JSONDecodeError(featuresPath, QStringLiteral("missing"));
    definition.features = listOf(object.value(u"features"), featuresPath, decodeFeature);
    return definition;
}

AccountSyncingData decodeSyncing(const QJsonValue &value, const QString &path)
{
    const QJsonObject object = asObject(value, path);
    AccountSyncingData syncing;
    // The count may come as 42 or "42"; a present value that is neither an integer nor integer
    // text throws instead of being dropped.
    syncing.totalNumberOfSyncedGfnGames = optionalMember(object, u"totalNumberOfSyncedGfnGames", path, flexibleIntOrThrow);
    syncing.syncState = optionalString(object, u"syncState", path);
    syncing.syncDate = optionalMember(object, u"syncDate", path, flexibleDateOrThrow);
    return syncing;
}

AccountLinkingData decodeLinking(const QJsonValue &value, const QString &path)
{
    const QJsonObject object = asObject(value, path);
    AccountLinkingData linking;
    linking.userDisplayName = optionalString(object, u"userDisplayName", path);
    linking.expiresIn = optionalMember(object, u"expiresIn", path, flexibleIntOrThrow);
    linking.accountSyncingData = optionalMember(object, u"accountSyncingData", path, decodeSyncing);
    return linking;
}

// A store without linking data is kept in the list with that part empty, so only a missing store
// code rejects the entry.
StoreData decodeStoreData(const QJsonObject &object, const QString &path)
{
    return {requireString(object, u"store", path), optionalMember(object, u"accountLinkingData", path, decodeLinking)};
}

// Keeps one entry per reported error even when it has no extensions or no code. Dropping such
// entries would make a failed reply look like one without errors, since checkGraphQLErrors passes
// an empty list.
std::optional<QList<GraphQLErrorCode>> decodeErrors(const QJsonObject &root)
{
    return optionalMember(root, u"errors", QString(), [](const QJsonValue &value, const QString &path) {
        return listOf(value, path, [](const QJsonObject &object, const QString &at) {
            const auto extensions = optionalMember(object, u"extensions", at, asObject);
            return GraphQLErrorCode{extensions ? optionalString(*extensions, u"code", memberPath(at, u"extensions"))
                                               : std::nullopt};
        });
    });
}

QDateTime dateFromUnix(double seconds)
{
    // Larger values are taken as milliseconds: 1700000000000 becomes 1700000000, the same instant
    // in November 2023 as the plain seconds value. Exactly 10000000000 still counts as seconds.
    if (seconds > 10'000'000'000.0)
        seconds /= 1000.0;
    // Rounding comes before the integer cast, which would otherwise cut off a millisecond when a
    // fraction such as .123 is stored slightly too low. The negated comparison below also catches
    // NaN, and its bound keeps the cast within qint64.
    const double milliseconds = std::round(seconds * 1000.0);
    // Beyond what QDateTime can hold (a few hundred million years) counts as unreadable.
    if (!(std::fabs(milliseconds) < 8.0e18))
        return {};
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(milliseconds), Qt::UTC);
}

} // namespace

// A feature listed without a supported flag counts as not supported, because an empty optional
// never equals true.
bool AppStoreDefinition::supports(const QString &feature) const
{
    return std::any_of(features.begin(), features.end(), [&feature](const AppStoreFeature &f) {
        return f.typeName == feature && f.supported == true;
    });
}

StaticAppDataReply decodeStaticAppDataReply(const QByteArray &body)
{
    const QJsonObject root = parseObject(body, QStringLiteral("staticAppData"));
    StaticAppDataReply reply;
    // The inner decoder returns an optional itself, so optionalMember yields a nested one here:
    // the outer level is empty when data is missing or null, the inner one when data is present
    // but lacks the definitions.
    reply.data = optionalMember(root, u"data", QString(), [](const QJsonValue &value, const QString &path) {
        const QJsonObject data = asObject(value, path);
        return optionalMember(data, u"appStoreDefinitions", path, [](const QJsonValue &list, const QString &at) {
            return listOf(list, at, decodeDefinition);
        });
    });
    // Reached only if the data decoded, so malformed data throws before the service's errors are
    // read.
    reply.errors = decodeErrors(root);
    return reply;
}

UserAccountReply decodeUserAccountReply(const QByteArray &body)
{
    const QJsonObject root = parseObject(body, QStringLiteral("userAccount"));
    UserAccountReply reply;
    reply.data = optionalMember(root, u"data", QString(), [](const QJsonValue &value, const QString &path) {
        const QJsonObject data = asObject(value, path);
        return optionalMember(data, u"userAccount", path, [](const QJsonValue &account, const QString &at) {
            const QJsonObject object = asObject(account, at);
            const QString storesPath = memberPath(at, u"storesData");
            // An account object must carry its store list; an account with no stores is expressed
            // by an empty array, not by null.
            if (!object.contains(u"storesData") || object.value(u"storesData").isNull())
                throw JSONDecodeError(storesPath, QStringLiteral("missing"));
            return listOf(object.value(u"storesData"), storesPath, decodeStoreData);
        });
    });
    reply.errors = decodeErrors(root);
    return reply;
}

std::optional<qint64> flexibleInt(const QJsonValue &value)
{
    if (value.isDouble())
        return integerValue(value);
    if (!value.isString())
        return std::nullopt;
    // The pattern is stricter than toLongLong, which would also accept surrounding spaces. Digits
    // with one optional sign pass; "1.0" and "1e3" do not.
    static const QRegularExpression decimal(QStringLiteral("^[+-]?[0-9]+$"));
    const QString text = value.toString();
    if (!decimal.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const qint64 parsed = text.toLongLong(&ok, 10);
    // Text that matches the pattern can still overflow: "9223372036854775808" is one above the
    // qint64 maximum and gives no value.
    if (!ok)
        return std::nullopt;
    return parsed;
}

std::optional<QDateTime> flexibleDate(const QJsonValue &value)
{
    const auto valid = [](QDateTime date) -> std::optional<QDateTime> {
        if (!date.isValid())
            return std::nullopt;
        return date;
    };
    if (value.isDouble())
        return valid(dateFromUnix(value.toDouble()));
    if (!value.isString())
        return std::nullopt;
    const QString text = value.toString();
    const QByteArray latin = text.toLatin1();
    // Characters outside Latin-1 are replaced in the conversion, so the round trip differs and
    // such text skips the number parser. Numeric text is tried before the date form and follows
    // the same seconds or milliseconds rule as a JSON number.
    if (text == QString::fromLatin1(latin)) {
        const std::optional<double> number = parseDecimalNumber(std::string_view(latin.constData(), std::size_t(latin.size())));
        if (number && std::isfinite(*number))
            return valid(dateFromUnix(*number));
    }
    // An internet date-time: date, time and an explicit zone; fractional seconds optional.
    static const QRegularExpression internetDate(QStringLiteral(
        "^\\d{4}-\\d{2}-\\d{2}[Tt]\\d{2}:\\d{2}:\\d{2}(\\.\\d+)?([Zz]|[+-]\\d{2}:\\d{2})$"));
    // Requiring a zone matters because Qt would read a date-time without one as local time, making
    // the result depend on the device.
    if (!internetDate.match(text).hasMatch())
        return std::nullopt;
    // Upper-casing turns the permitted lower-case t and z into the standard letters. The pattern
    // checks only the shape, so month 13 is caught by the validity test.
    // "2024-05-01T12:00:00+02:00" ends up as 10:00 UTC.
    QDateTime date = QDateTime::fromString(text.toUpper(), Qt::ISODateWithMs);
    if (!date.isValid())
        return std::nullopt;
    return date.toUTC();
}

void checkGraphQLErrors(const std::optional<QList<GraphQLErrorCode>> &errors)
{
    if (!errors || errors->isEmpty())
        return;
    const auto any = [&errors](std::initializer_list<QLatin1String> codes) {
        return std::any_of(errors->begin(), errors->end(), [&codes](const GraphQLErrorCode &error) {
            if (!error.code)
                return false;
            const QString upper = error.code->toUpper();
            return std::any_of(codes.begin(), codes.end(), [&upper](QLatin1String code) { return upper == code; });
        });
    };
    // The order sets the precedence when errors are mixed: a list with "FORBIDDEN" and
    // "unauthenticated" throws unauthorized, whichever comes first. Errors with no code or an
    // unlisted one fall through to schema.
    if (any({QLatin1String("UNAUTHENTICATED"), QLatin1String("UNAUTHORIZED")}))
        throw LibrarySyncError::unauthorized();
    if (any({QLatin1String("FORBIDDEN")}))
        throw LibrarySyncError::forbidden();
    throw LibrarySyncError::schema();
}

} // namespace veltrana
