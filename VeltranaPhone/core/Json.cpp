/*
 * Parses JSON bytes with Qt, turns away what Qt lets through beyond the standard, and converts
 * single values to plain types. Text passes through tryParseDocument, and parseObject and
 * parseArray turn its refusal into a JSONDecodeError. The require and optional readers share one
 * path: a strict converter is handed to readOptional, which readRequired wraps, and a mismatch
 * throws with the dotted path of the member. The lenient readers take a bare value, accept several
 * spellings of it, and answer nullopt where the strict ones would throw. No state is kept between
 * calls.
 */
#include "VeltranaPhone/core/Json.h"

#include "VeltranaPhone/core/Errors.h"
#include "VeltranaPhone/core/JsonWriter.h"

#include <cmath>
#include <limits>

namespace veltrana::json {

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// What Qt 6.4's parser accepts although JSON does not: a raw control character or an unknown
// escape ("\x", "\'") inside a string, and a decimal point without a digit on both sides (".5",
// "1.", "1.e5"). Called only on text Qt has parsed, so the structure is known to be sound and
// one pass that tracks "inside a string" is enough.
const char *nonStandardSyntax(const QByteArray &bytes)
{
    const char *const begin = bytes.constData();
    const char *const end = begin + bytes.size();
    bool inString = false;
    for (const char *p = begin; p < end; ++p) {
        // Unsigned, so that the bytes of a multi-byte UTF-8 character (0x80 and up) don't compare
        // as negative and pass for control characters.
        const unsigned char c = static_cast<unsigned char>(*p);
        if (inString) {
            if (c == '"') {
                inString = false;
            } else if (c < 0x20) {
                return "unescaped control character in a string";
            } else if (c == '\\') {
                // Steps onto the escaped character, and the loop then steps past it. Without this
                // the quote in \" would end the string early and the rest of the text would be
                // read inside out.
                if (++p == end)
                    return "unterminated escape"; // unreachable after Qt, kept for safety
                switch (*p) {
                case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
                // Only the letter is checked here; the hex digits after it are left to Qt's
                // parser.
                case 'u':
                    break;
                default:
                    return "invalid escape sequence";
                }
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '.') {
            // The bounds are tested before the neighbours are read. In "1.e5" the point is
            // followed by 'e', so it is refused; "1.5e3" passes.
            if (p == begin || !isDigit(p[-1]) || p + 1 == end || !isDigit(p[1]))
                return "a decimal point needs digits on both sides";
        }
    }
    return nullptr;
}

// Each name carries its article, so that it fits straight into "expected %1, found %2".
QString typeName(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Null: return QStringLiteral("null");
    case QJsonValue::Bool: return QStringLiteral("a boolean");
    case QJsonValue::Double: return QStringLiteral("a number");
    case QJsonValue::String: return QStringLiteral("a string");
    case QJsonValue::Array: return QStringLiteral("an array");
    case QJsonValue::Object: return QStringLiteral("an object");
    case QJsonValue::Undefined: break;
    }
    return QStringLiteral("nothing");
}

// `what` stands where a member's path would in the error, since a text that fails to parse has no
// members to name.
QJsonDocument parseOrThrow(const QByteArray &bytes, const QString &what)
{
    QString reason;
    std::optional<QJsonDocument> document = tryParseDocument(bytes, &reason);
    if (!document)
        throw JSONDecodeError(what, reason);
    return *document;
}

// ---- Strict conversions: the value as it is, or nothing ----

std::optional<QString> asString(const QJsonValue &v)
{
    return v.isString() ? std::optional(v.toString()) : std::nullopt;
}

std::optional<bool> asBool(const QJsonValue &v)
{
    return v.isBool() ? std::optional(v.toBool()) : std::nullopt;
}

// An integral number that fits in 64 bits, however it was written: 3.0 gives 3, 1.5 gives nothing.
std::optional<qint64> asInt64(const QJsonValue &v)
{
    if (!v.isDouble())
        return std::nullopt;
    // toInteger gives the fallback for a fraction or a value out of range, so the fallback 0 is
    // told from a real 0 by the double.
    const qint64 integer = v.toInteger(0);
    // For 1.5 toInteger falls back to 0 while the double is 1.5, so nothing is returned; for a
    // real 0 both are zero and 0 is returned.
    if (integer != 0 || v.toDouble() == 0.0)
        return integer;
    return std::nullopt;
}

std::optional<double> asDouble(const QJsonValue &v)
{
    return v.isDouble() ? std::optional(v.toDouble()) : std::nullopt;
}

std::optional<QJsonObject> asObject(const QJsonValue &v)
{
    return v.isObject() ? std::optional(v.toObject()) : std::nullopt;
}

std::optional<QJsonArray> asArray(const QJsonValue &v)
{
    return v.isArray() ? std::optional(v.toArray()) : std::nullopt;
}

// A missing key and an explicit null both read as nullopt. Any other value that `convert` declines
// throws, so a wrong type is not mistaken for absence. The return type is the converter's own
// optional.
template <typename Convert>
auto readOptional(const QJsonObject &object, QStringView key, const QString &parentPath,
                  const char *expected, Convert convert) -> decltype(convert(QJsonValue()))
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    // Tests whether the conversion gave a value, not the value itself: a Boolean false or a 0 is
    // returned like any other.
    if (auto converted = convert(value))
        return converted;
    throw JSONDecodeError(memberPath(parentPath, key),
                          QStringLiteral("expected %1, found %2")
                              .arg(QLatin1StringView(expected), typeName(value)));
}

// readOptional has already thrown for a wrong type, so an empty result here means null or missing,
// and contains() tells the two apart. For {"id": null} under "game", the error names "game.id" and
// says "expected a string, found null".
template <typename Convert>
auto readRequired(const QJsonObject &object, QStringView key, const QString &parentPath,
                  const char *expected, Convert convert)
{
    if (auto value = readOptional(object, key, parentPath, expected, convert))
        return *std::move(value);
    throw JSONDecodeError(memberPath(parentPath, key),
                          object.contains(key) ? QStringLiteral("expected %1, found null")
                                                     .arg(QLatin1StringView(expected))
                                               : QStringLiteral("missing"));
}

// What the readers expect, worded as typeName words what was found, so both halves of an error
// read alike.
constexpr const char *aString = "a string";
constexpr const char *aBoolean = "a boolean";
constexpr const char *anInteger = "an integer";
constexpr const char *aNumber = "a number";
constexpr const char *anObject = "an object";
constexpr const char *anArray = "an array";

// The years 1–9999, the range every date of ours and every printer of dates can hold.
constexpr double earliestUnixSeconds = -62135596800.0;
// The .999 lets in the last millisecond of year 9999.
constexpr double latestUnixSeconds = 253402300799.999;

std::optional<QDateTime> dateFromUnixSeconds(double seconds)
{
    // Checked before the conversion to milliseconds, so llround gets only values that fit in 64
    // bits.
    if (!(seconds >= earliestUnixSeconds && seconds <= latestUnixSeconds)) // false for NaN too
        return std::nullopt;
    // Rounded rather than truncated, so a fraction that a double holds slightly too low still
    // gives its own millisecond.
    return QDateTime::fromMSecsSinceEpoch(std::llround(seconds * 1000.0), Qt::UTC);
}

// Text without a zone is refused, because it would mean a different moment on each device.
// "2024-05-01T12:00:00+02:00" gives 10:00 UTC; the same text without the offset gives nothing.
std::optional<QDateTime> dateFromISOText(const QString &text)
{
    const QDateTime date = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!date.isValid() || date.timeSpec() == Qt::LocalTime)
        return std::nullopt;
    return date.toUTC();
}

} // namespace

// `reason` may be null, and is written only on refusal. Qt must parse first: the scan for
// non-standard syntax relies on the structure being sound.
std::optional<QJsonDocument> tryParseDocument(const QByteArray &bytes, QString *reason)
{
    QJsonParseError error;
    QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError) {
        // Qt 6.4 refuses a bare scalar at the top level and invalid UTF-8 by itself.
        if (reason)
            *reason = QStringLiteral("%1 at byte %2").arg(error.errorString()).arg(error.offset);
        return std::nullopt;
    }
    if (const char *violation = nonStandardSyntax(bytes)) {
        if (reason)
            *reason = QString::fromLatin1(violation);
        return std::nullopt;
    }
    return document;
}

QJsonObject parseObject(const QByteArray &bytes, const QString &what)
{
    const QJsonDocument document = parseOrThrow(bytes, what);
    // A parsed document that isn't an object can only be an array, since bare scalars were refused
    // earlier, so the message can name what was found.
    if (!document.isObject())
        throw JSONDecodeError(what, QStringLiteral("expected an object, found an array"));
    return document.object();
}

QJsonArray parseArray(const QByteArray &bytes, const QString &what)
{
    const QJsonDocument document = parseOrThrow(bytes, what);
    if (!document.isArray())
        throw JSONDecodeError(what, QStringLiteral("expected an array, found an object"));
    return document.array();
}

// Together with elementPath this builds paths such as "games[2].title": elementPath("games", 2)
// gives "games[2]", and memberPath adds ".title". At the top level the key stands alone, without a
// leading dot.
QString memberPath(const QString &parentPath, QStringView key)
{
    if (parentPath.isEmpty())
        return key.toString();
    QString path = parentPath;
    path += QLatin1Char('.');
    path += key;
    return path;
}

QString elementPath(const QString &parentPath, qsizetype index)
{
    return parentPath + QLatin1Char('[') + QString::number(index) + QLatin1Char(']');
}

QString requireString(const QJsonObject &o, QStringView key, const QString &parent)
{
    return readRequired(o, key, parent, aString, asString);
}
bool requireBool(const QJsonObject &o, QStringView key, const QString &parent)
{
    return readRequired(o, key, parent, aBoolean, asBool);
}
// Throws for a fraction or a number beyond 64 bits as well as for another type; the message then
// says "expected an integer, found a number".
qint64 requireInt64(const QJsonObject &o, QStringView key, const QString &parent)
{
    return readRequired(o, key, parent, anInteger, asInt64);
}
double requireDouble(const QJsonObject &o, QStringView key, const QString &parent)
{
    return readRequired(o, key, parent, aNumber, asDouble);
}
QJsonObject requireObject(const QJsonObject &o, QStringView key, const QString &parent)
{
    return readRequired(o, key, parent, anObject, asObject);
}
QJsonArray requireArray(const QJsonObject &o, QStringView key, const QString &parent)
{
    return readRequired(o, key, parent, anArray, asArray);
}

std::optional<QString> optionalString(const QJsonObject &o, QStringView key, const QString &parent)
{
    return readOptional(o, key, parent, aString, asString);
}
std::optional<bool> optionalBool(const QJsonObject &o, QStringView key, const QString &parent)
{
    return readOptional(o, key, parent, aBoolean, asBool);
}
std::optional<qint64> optionalInt64(const QJsonObject &o, QStringView key, const QString &parent)
{
    return readOptional(o, key, parent, anInteger, asInt64);
}
std::optional<double> optionalDouble(const QJsonObject &o, QStringView key, const QString &parent)
{
    return readOptional(o, key, parent, aNumber, asDouble);
}
std::optional<QJsonObject> optionalObject(const QJsonObject &o, QStringView key,
                                          const QString &parent)
{
    return readOptional(o, key, parent, anObject, asObject);
}
std::optional<QJsonArray> optionalArray(const QJsonObject &o, QStringView key,
                                        const QString &parent)
{
    return readOptional(o, key, parent, anArray, asArray);
}

// An empty string is returned as it is, unlike in lenientIdentifier. Booleans, null, arrays and
// objects give nothing.
std::optional<QString> lenientString(const QJsonValue &value)
{
    if (value.isString())
        return value.toString();
    if (value.isDouble()) {
        // The writer already spells numbers the way a person would type them.
        if (const std::optional<QByteArray> text = writeJson(value))
            return QString::fromLatin1(*text);
    }
    return std::nullopt;
}

// Takes a non-empty string, an integral number, or an object that holds one of these under a
// nested key. Each recursion goes one level deeper into the value, so it ends with the nesting.
std::optional<QString> lenientIdentifier(const QJsonValue &value,
                                         std::initializer_list<QStringView> nestedKeys)
{
    if (value.isString()) {
        QString text = value.toString();
        return text.isEmpty() ? std::nullopt : std::optional(std::move(text));
    }
    if (const std::optional<qint64> number = asInt64(value))
        return QString::number(*number);
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (QStringView key : nestedKeys) {
            const QJsonValue nested = object.value(key);
            // The first key that is present and not null decides, even if it yields nothing. With
            // the keys id and slug, {"id": null, "slug": "abc"} gives "abc", but {"id": "",
            // "slug": "abc"} gives nothing.
            if (!nested.isUndefined() && !nested.isNull())
                return lenientIdentifier(nested, nestedKeys);
        }
    }
    return std::nullopt;
}

std::optional<qint64> integerValue(const QJsonValue &value)
{
    return asInt64(value);
}

// Text must be a whole decimal integer: "42" reads as 42, while "4.0" and "0x10" give nothing,
// although the JSON number 4.0 reads as 4.
std::optional<qint64> lenientInt64(const QJsonValue &value)
{
    if (value.isString()) {
        bool ok = false;
        const qint64 number = value.toString().toLongLong(&ok, 10); // spaces around are allowed
        return ok ? std::optional(number) : std::nullopt;
    }
    return asInt64(value);
}

std::optional<double> lenientDouble(const QJsonValue &value)
{
    double number = 0;
    if (value.isDouble()) {
        number = value.toDouble();
    } else if (value.isString()) {
        bool ok = false;
        number = value.toString().toDouble(&ok); // also reads "inf" and "nan": refused below
        if (!ok)
            return std::nullopt;
    } else {
        return std::nullopt;
    }
    return std::isfinite(number) ? std::optional(number) : std::nullopt;
}

// Accepts true and false, the same words as text in any case with spaces around, and the numbers 0
// and 1. The text "1" gives nothing.
std::optional<bool> lenientBool(const QJsonValue &value)
{
    if (value.isBool())
        return value.toBool();
    if (value.isString()) {
        const QString text = value.toString().trimmed();
        if (text.compare(QLatin1StringView("true"), Qt::CaseInsensitive) == 0)
            return true;
        if (text.compare(QLatin1StringView("false"), Qt::CaseInsensitive) == 0)
            return false;
        return std::nullopt;
    }
    const std::optional<qint64> number = asInt64(value);
    // An empty optional equals neither number, so 0.5, null or an array falls through to nullopt.
    if (number == 0 || number == 1)
        return *number == 1;
    return std::nullopt;
}

std::optional<QDateTime> lenientDate(const QJsonValue &value)
{
    if (value.isString()) {
        // Numeric text is tried first, as Unix seconds: "1700000000" is 2023-11-14 22:13:20 UTC. A
        // number outside the accepted years gives nothing and is not retried as ISO text; a text
        // like "2024-05-01T12:00:00Z" isn't a number and goes on to the ISO reader.
        if (const std::optional<double> seconds = lenientDouble(value))
            return dateFromUnixSeconds(*seconds);
        return dateFromISOText(value.toString());
    }
    if (value.isDouble())
        return dateFromUnixSeconds(value.toDouble());
    return std::nullopt;
}

// An invalid date becomes NaN, which dateFromReferenceSeconds turns back into an invalid date.
double referenceDateSeconds(const QDateTime &date)
{
    if (!date.isValid())
        return std::numeric_limits<double>::quiet_NaN();
    // The offset is subtracted in whole milliseconds, and only the difference is divided, so the
    // milliseconds aren't lost to rounding along the way.
    return double(date.toMSecsSinceEpoch() - referenceDateUnixOffsetSeconds * 1000) / 1000.0;
}

// The range is checked after the shift to Unix time. Anything outside it comes back as an invalid
// QDateTime, so callers test isValid().
QDateTime dateFromReferenceSeconds(double seconds)
{
    return dateFromUnixSeconds(seconds + double(referenceDateUnixOffsetSeconds)).value_or(QDateTime());
}

} // namespace veltrana::json
