/*
 * Describes a response body for the log without showing secrets. The body is parsed, then written
 * out again member by member, and a member whose key looks sensitive gets a placeholder in place
 * of its value. The decision rests on the key alone, after its spelling has been normalised. A
 * body that cannot be parsed or written is described by its size only.
 */
#include "VeltranaPhone/net/LoggableBodyDescription.h"

#include "VeltranaPhone/core/Json.h"
#include "VeltranaPhone/core/JsonWriter.h"
#include "VeltranaPhone/core/Logging.h"

#include <QVarLengthArray>

namespace veltrana {

namespace {

// The key as words: "IDToken" → "id_token", "Refresh-Token" → "refresh_token". Splitting humps
// matters because services spell the same secret "device_code" and "deviceCode".
QVarLengthArray<char16_t, 64> normalizedKey(QStringView key)
{
    QVarLengthArray<char16_t, 64> words;
    for (qsizetype i = 0; i < key.size(); ++i) {
        const QChar c = key[i];
        // A capital starts a new word after a lower-case letter or digit ("deviceCode"), or when
        // it ends a run of capitals and a lower-case letter follows. In "IDToken" the D follows a
        // capital but precedes another, so no break; the T precedes "o", so the break falls there.
        if (c.isUpper() && i > 0) {
            const QChar previous = key[i - 1];
            const bool hump = previous.isLower() || previous.isDigit();
            const bool endOfCapitals = previous.isUpper() && i + 1 < key.size() && key[i + 1].isLower();
            if (hump || endOfCapitals)
                words.append(u'_');
        }
        words.append(c == u'-' ? u'_' : c.toLower().unicode());
    }
    return words;
}

bool isSensitiveKey(QStringView key)
{
    const QVarLengthArray<char16_t, 64> words = normalizedKey(key);
    const QStringView name(words.constData(), words.size());
    static constexpr QLatin1StringView containedWords[] = {
        QLatin1StringView("token"), QLatin1StringView("secret"), QLatin1StringView("password"),
        QLatin1StringView("credential"), QLatin1StringView("verifier"),
    };
    // "code" counts only as the whole key or the last word, so "codec" stays readable. The suffix
    // rule needs the word breaks: "deviceCode" matches as "device_code", and "statusCode" is
    // redacted by the same rule.
    if (name == QLatin1StringView("authorization") || name == QLatin1StringView("code")
        || name.endsWith(QLatin1StringView("_code")))
        return true;
    for (QLatin1StringView word : containedWords) {
        if (name.contains(word))
            return true;
    }
    // Keys, signatures, cookies and bare JWTs open an account as surely as a token does. These
    // are matched with the word breaks removed, since "apikey", "api_key" and "X-Api-Key" name
    // the same thing.
    QVarLengthArray<char16_t, 64> joined;
    // "X-Api-Key" arrives as "x_api_key" and becomes "xapikey", which contains "apikey".
    for (char16_t c : words) {
        if (c != u'_')
            joined.append(c);
    }
    const QStringView compact(joined.constData(), joined.size());
    static constexpr QLatin1StringView joinedWords[] = {
        QLatin1StringView("apikey"), QLatin1StringView("privatekey"), QLatin1StringView("signature"),
        QLatin1StringView("cookie"), QLatin1StringView("jwt"),
    };
    for (QLatin1StringView word : joinedWords) {
        if (compact.contains(word))
            return true;
    }
    return false;
}

// Redacts while writing: the body is walked once, and no redacted copy is ever built.
void writeRedacted(json::JsonWriter &writer, const QJsonValue &value)
{
    if (value.isObject()) {
        // The key is tested before the value is looked at, so a sensitive key hides everything
        // below it, nested objects and arrays included.
        writer.writeObject(value.toObject(), [&](const QString &key, const QJsonValue &member) {
            if (isSensitiveKey(key))
                writer.writeString(logging::redacted());
            else
                writeRedacted(writer, member);
        });
    } else if (value.isArray()) {
        // Elements have no key of their own; objects among them are checked by their own members'
        // keys.
        writer.writeArray(value.toArray(),
                          [&](const QJsonValue &element) { writeRedacted(writer, element); });
    } else {
        writer.writeValue(value);
    }
}

QString sized(const char *prefix, const QByteArray &body)
{
    // The prefix must be Latin-1 text. A 512-byte HTML page gives "(non-JSON response, 512
    // bytes)".
    return QStringLiteral("(%1, %2 bytes)").arg(QLatin1StringView(prefix)).arg(body.size());
}

} // namespace

QString loggableBodyDescription(const QByteArray &body)
{
    if (body.isEmpty())
        return QStringLiteral("(empty)");
    // Without a parsed structure there are no keys to judge by, so no part of the content is
    // shown.
    const std::optional<QJsonDocument> document = json::tryParseDocument(body);
    if (!document)
        return sized("non-JSON response", body);

    json::JsonWriter writer({.sortedKeys = true, .escapeForwardSlashes = true});
    // The root has no key, so the walk starts with its members or elements.
    writeRedacted(writer, document->isObject() ? QJsonValue(document->object())
                                               : QJsonValue(document->array()));
    const std::optional<QByteArray> text = writer.take();
    if (!text)
        return sized("unprintable JSON response", body);
    return QString::fromUtf8(*text);
}

} // namespace veltrana
