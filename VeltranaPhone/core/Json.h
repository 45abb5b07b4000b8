#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringView>

#include <initializer_list>
#include <optional>

// The JSON kit: one parser, strict readers for the records we store ourselves, lenient readers for
// what services send, and the stored date form. Writing lives in JsonWriter.h.
namespace veltrana::json {

// ---- Parsing -----------------------------------------------------------------------------------

// A whole JSON text whose top level is an object or an array. Qt's parser lets through a few
// things that are not JSON (raw control characters and unknown escapes inside strings, numbers
// such as ".5" and "1."); those are refused here too, so "parses" means the same everywhere in
// the program. Never throws; `reason` (when given) says why a text was refused.
[[nodiscard]] std::optional<QJsonDocument> tryParseDocument(const QByteArray &bytes,
                                                            QString *reason = nullptr);

// Throw JSONDecodeError (path = `what`) for malformed text or the other top-level type.
[[nodiscard]] QJsonObject parseObject(const QByteArray &bytes, const QString &what);
[[nodiscard]] QJsonArray parseArray(const QByteArray &bytes, const QString &what);

// ---- Paths for error messages ------------------------------------------------------------------

// "tokens" + "expiresAt" → "tokens.expiresAt"; an empty parent gives just the key.
[[nodiscard]] QString memberPath(const QString &parentPath, QStringView key);
// "games" + 3 → "games[3]".
[[nodiscard]] QString elementPath(const QString &parentPath, qsizetype index);

// ---- Strict readers, for our own stored records ------------------------------------------------
// A missing key or a value of the wrong type throws JSONDecodeError whose path is
// memberPath(parentPath, key). The optional… forms give nullopt for an absent key or null, and
// still throw for a present value of the wrong type: a corrupt record must not read as "unset".

[[nodiscard]] QString requireString(const QJsonObject &object, QStringView key,
                                    const QString &parentPath = {});
[[nodiscard]] bool requireBool(const QJsonObject &object, QStringView key,
                               const QString &parentPath = {});
// A number that is integral and fits in 64 bits: 3.5 and 1e30 fail.
[[nodiscard]] qint64 requireInt64(const QJsonObject &object, QStringView key,
                                  const QString &parentPath = {});
[[nodiscard]] double requireDouble(const QJsonObject &object, QStringView key,
                                   const QString &parentPath = {});
[[nodiscard]] QJsonObject requireObject(const QJsonObject &object, QStringView key,
                                        const QString &parentPath = {});
[[nodiscard]] QJsonArray requireArray(const QJsonObject &object, QStringView key,
                                      const QString &parentPath = {});

[[nodiscard]] std::optional<QString> optionalString(const QJsonObject &object, QStringView key,
                                                    const QString &parentPath = {});
[[nodiscard]] std::optional<bool> optionalBool(const QJsonObject &object, QStringView key,
                                               const QString &parentPath = {});
[[nodiscard]] std::optional<qint64> optionalInt64(const QJsonObject &object, QStringView key,
                                                  const QString &parentPath = {});
[[nodiscard]] std::optional<double> optionalDouble(const QJsonObject &object, QStringView key,
                                                   const QString &parentPath = {});
[[nodiscard]] std::optional<QJsonObject> optionalObject(const QJsonObject &object, QStringView key,
                                                        const QString &parentPath = {});
[[nodiscard]] std::optional<QJsonArray> optionalArray(const QJsonObject &object, QStringView key,
                                                      const QString &parentPath = {});

// ---- Lenient readers, for service replies ------------------------------------------------------
// Services change a field's type between versions and regions; these take every form seen for
// a field and give nullopt for anything else. They never throw.

// A string as it is; a number as its JSON text ("42", not "42.0"; "3.5").
[[nodiscard]] std::optional<QString> lenientString(const QJsonValue &value);
// An integral number as text, a non-empty string, or an object whose first present (non-null)
// key of `nestedKeys` holds an identifier itself ({"id": {"value": 7}} with {u"id", u"value"}).
[[nodiscard]] std::optional<QString>
lenientIdentifier(const QJsonValue &value, std::initializer_list<QStringView> nestedKeys = {u"id"});
// An integral JSON number that fits in 64 bits; text, fractions and 1e30 give nothing.
[[nodiscard]] std::optional<qint64> integerValue(const QJsonValue &value);
// An integral number that fits, or decimal text around which spaces are allowed (" 42 ").
[[nodiscard]] std::optional<qint64> lenientInt64(const QJsonValue &value);
// A finite number, or the text of one.
[[nodiscard]] std::optional<double> lenientDouble(const QJsonValue &value);
// true/false, the text "true"/"false" in any case, or the number 0 or 1.
[[nodiscard]] std::optional<bool> lenientBool(const QJsonValue &value);
// ISO-8601 date and time with an explicit zone ("Z", "+01:00"), with or without fractional
// seconds; or Unix time in seconds as a number or numeric text. A zone-less text is refused: it
// would mean a different instant on every machine. The result is in UTC.
[[nodiscard]] std::optional<QDateTime> lenientDate(const QJsonValue &value);

// ---- The stored date form ----------------------------------------------------------------------
// Dates are stored as floating-point seconds since 2001-01-01T00:00:00Z. QDateTime holds
// milliseconds, so a stored value reads back rounded to the nearest millisecond.

inline constexpr qint64 referenceDateUnixOffsetSeconds = 978307200;

// NaN for an invalid date, so that writing it fails instead of storing a made-up instant.
[[nodiscard]] double referenceDateSeconds(const QDateTime &date);
// UTC; an invalid QDateTime for NaN, infinities and values beyond the years 1–9999.
[[nodiscard]] QDateTime dateFromReferenceSeconds(double seconds);

} // namespace veltrana::json
