/*
 * Strict readers for text lists and int-sized numbers, built on the general JSON functions. The
 * require and optional forms differ only in how they treat an absent member; both then share one
 * check, stringList or checkedInt, so a bad value fails the same way in either.
 */
#include "VeltranaPhone/model/RecordJson.h"

#include <limits>

namespace veltrana::json {

// Only builds the error; enumFromText throws it.
JSONDecodeError unknownRawValue(const QString &path, const QString &text)
{
    return JSONDecodeError(path, QStringLiteral("unknown value \"%1\"").arg(text));
}

// Stops at the first element that is not a string and reports its index. An empty array gives an
// empty list.
QStringList stringList(const QJsonArray &array, const QString &path)
{
    QStringList texts;
    texts.reserve(array.size());
    for (qsizetype i = 0; i < array.size(); ++i) {
        if (!array.at(i).isString())
            throw JSONDecodeError(elementPath(path, i), QStringLiteral("expected a string"));
        texts.append(array.at(i).toString());
    }
    return texts;
}

QStringList requireStringList(const QJsonObject &object, QStringView key,
                              const QString &parentPath)
{
    return stringList(requireArray(object, key, parentPath), memberPath(parentPath, key));
}

// An absent member gives nullopt, an empty array an empty list.
std::optional<QStringList> optionalStringList(const QJsonObject &object, QStringView key,
                                              const QString &parentPath)
{
    const std::optional<QJsonArray> array = optionalArray(object, key, parentPath);
    if (!array)
        return std::nullopt;
    return stringList(*array, memberPath(parentPath, key));
}

QJsonArray toJsonArray(const QStringList &texts)
{
    return QJsonArray::fromStringList(texts);
}

// Both int limits are accepted: 2147483647 passes and 2147483648 throws, where a plain cast would
// change the value.
int checkedInt(qint64 value, const QString &path)
{
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        throw JSONDecodeError(path, QStringLiteral("number out of range"));
    return int(value);
}

int requireInt(const QJsonObject &object, QStringView key, const QString &parentPath)
{
    return checkedInt(requireInt64(object, key, parentPath), memberPath(parentPath, key));
}

std::optional<int> optionalInt(const QJsonObject &object, QStringView key,
                               const QString &parentPath)
{
    const std::optional<qint64> value = optionalInt64(object, key, parentPath);
    if (!value)
        return std::nullopt;
    return checkedInt(*value, memberPath(parentPath, key));
}

} // namespace veltrana::json
