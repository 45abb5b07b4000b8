/*
 * Reads JSON values whose form varies and returns an empty optional or list where no accepted form
 * fits. addressText and identifierText first unwrap an object's "value" member through nestedValue
 * and call themselves on it, then try the plain forms. Numbers pass through integralNumber, which
 * refuses fractions and out-of-range figures before anything is converted.
 */
#include "VeltranaPhone/gfn/session/TolerantValues.h"

#include "VeltranaPhone/core/Json.h"

#include <QCborValue>
#include <QJsonArray>
#include <QJsonObject>

#include <cmath>

namespace veltrana::tolerant {

namespace {

// An integral JSON number inside [minimum, maximum]; never a boolean.
std::optional<qint64> integralNumber(const QJsonValue &value, double minimum, double maximum)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    if (!std::isfinite(number) || std::floor(number) != number || number < minimum
        || number > maximum)
        return std::nullopt;
    // The checks above leave a whole number in range, so toInteger does not fall back to its
    // default of 0.
    return value.toInteger();
}

std::optional<QJsonValue> nestedValue(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonValue nested = value.toObject().value(QLatin1String("value"));
    if (nested.isUndefined() || nested.isNull())
        return std::nullopt;
    return nested;
}

} // namespace

std::optional<QString> addressText(const QJsonValue &value)
{
    // If the inner value is unreadable, control falls through; an object matches none of the forms
    // below, so the result is no value.
    if (const auto nested = nestedValue(value)) {
        if (auto text = addressText(*nested))
            return text;
    }
    if (const auto number = integralNumber(value, 0, 4294967295.0)) {
        const auto n = static_cast<quint32>(*number);
        return QStringLiteral("%1.%2.%3.%4")
            .arg((n >> 24) & 0xff)
            .arg((n >> 16) & 0xff)
            .arg((n >> 8) & 0xff)
            .arg(n & 0xff);
    }
    if (value.isArray()) {
        const QJsonArray list = value.toArray();
        // Starting from false for an empty list keeps first() from being called on one.
        bool allTexts = !list.isEmpty();
        for (const QJsonValue &element : list)
            allTexts = allTexts && element.isString();
        if (allTexts)
            return list.first().toString();
    }
    if (value.isString())
        return value.toString();
    return std::nullopt;
}

std::optional<QString> identifierText(const QJsonValue &value)
{
    if (const auto nested = nestedValue(value)) {
        if (auto text = identifierText(*nested))
            return text;
    }
    if (value.isString())
        return value.toString();
    if (value.isDouble()) {
        // Qt keeps an integer literal of the signed 64-bit range exactly; anything else it holds
        // as a double, exact only up to 2^53 (a reader with the body reads larger ones from it).
        const QCborValue exact = QCborValue::fromJsonValue(value);
        if (exact.isInteger())
            return QString::number(exact.toInteger());
        if (const auto number = integralNumber(value, -9007199254740992.0, 9007199254740992.0))
            return QString::number(*number);
    }
    return std::nullopt;
}

QStringList textList(const QJsonValue &value)
{
    if (value.isArray()) {
        QStringList texts;
        for (const QJsonValue &element : value.toArray()) {
            // One element that is not text discards the whole list: ["a", 1] gives an empty list,
            // not ["a"].
            if (!element.isString())
                return {};
            texts.append(element.toString());
        }
        return texts;
    }
    if (value.isString())
        return {value.toString()};
    return {};
}

std::optional<qint64> integer(const QJsonValue &value)
{
    // Booleans are refused here, so the result for true does not depend on how lenientInt64 treats
    // it.
    if (value.isBool())
        return std::nullopt;
    return json::lenientInt64(value);
}

} // namespace veltrana::tolerant
