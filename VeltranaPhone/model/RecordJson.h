#pragma once

#include "VeltranaPhone/core/Errors.h"
#include "VeltranaPhone/core/Json.h"
#include "VeltranaPhone/model/RawValueEnum.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// What the records of this folder add on top of the JSON kit: raw-value enumerations, lists of
// texts and of records, and writing optional members only when present. Reading is strict, as
// for every stored record: wrong types and unknown raw values throw JSONDecodeError.
namespace veltrana::json {

[[nodiscard]] JSONDecodeError unknownRawValue(const QString &path, const QString &text);

// Strict text list; every element must be a string.
[[nodiscard]] QStringList stringList(const QJsonArray &array, const QString &path);
[[nodiscard]] QStringList requireStringList(const QJsonObject &object, QStringView key,
                                            const QString &parentPath = {});
[[nodiscard]] std::optional<QStringList> optionalStringList(const QJsonObject &object,
                                                            QStringView key,
                                                            const QString &parentPath = {});
[[nodiscard]] QJsonArray toJsonArray(const QStringList &texts);

// A 64-bit integer that must also fit an int (frame rates, sizes in pixels, milliseconds).
[[nodiscard]] int checkedInt(qint64 value, const QString &path);
[[nodiscard]] int requireInt(const QJsonObject &object, QStringView key,
                             const QString &parentPath = {});
[[nodiscard]] std::optional<int> optionalInt(const QJsonObject &object, QStringView key,
                                             const QString &parentPath = {});

template <typename E>
[[nodiscard]] E enumFromText(const QString &text, const QString &path)
{
    if (const std::optional<E> value = fromRawValue<E>(text))
        return *value;
    throw unknownRawValue(path, text);
}

template <typename E>
[[nodiscard]] E requireEnum(const QJsonObject &object, QStringView key,
                            const QString &parentPath = {})
{
    return enumFromText<E>(requireString(object, key, parentPath), memberPath(parentPath, key));
}

template <typename E>
[[nodiscard]] std::optional<E> optionalEnum(const QJsonObject &object, QStringView key,
                                            const QString &parentPath = {})
{
    const std::optional<QString> text = optionalString(object, key, parentPath);
    if (!text)
        return std::nullopt;
    return enumFromText<E>(*text, memberPath(parentPath, key));
}

// `decode(const QJsonObject &, const QString &path)` builds one element; a failing element
// fails the whole list.
template <typename Decode>
[[nodiscard]] auto objectList(const QJsonArray &array, const QString &path, Decode decode)
{
    using Element = decltype(decode(QJsonObject(), QString()));
    QList<Element> elements;
    elements.reserve(array.size());
    for (qsizetype i = 0; i < array.size(); ++i) {
        const QString elementPathText = elementPath(path, i);
        if (!array.at(i).isObject())
            throw JSONDecodeError(elementPathText, QStringLiteral("expected an object"));
        elements.append(decode(array.at(i).toObject(), elementPathText));
    }
    return elements;
}

template <typename Encode, typename Element>
[[nodiscard]] QJsonArray toJsonArray(const QList<Element> &elements, Encode encode)
{
    QJsonArray array;
    for (const Element &element : elements)
        array.append(encode(element));
    return array;
}

template <typename T>
void insertIfPresent(QJsonObject &object, const QString &key, const std::optional<T> &value)
{
    if (value)
        object.insert(key, QJsonValue(*value));
}

} // namespace veltrana::json
