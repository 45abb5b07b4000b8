/*
 * Turns a control-channel message into a StreamTimeWarning. The message passes through a chain of
 * checks, each giving nullopt on failure: JSON object, timerNotification object, whole-number
 * code, known code. Only the remaining time is optional, so a bad value there does not cost the
 * warning.
 */
#include "VeltranaPhone/model/StreamTimeWarning.h"

#include "VeltranaPhone/core/Json.h"

#include <QJsonObject>
#include <QJsonValue>

#include <cmath>

namespace veltrana {

namespace {

// A JSON number with no fraction that fits 64 bits; booleans and numeric texts are not numbers.
std::optional<qint64> integerValue(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // The bound lies just under 2^63 (about 9.223e18), since converting a double outside the
    // 64-bit range is undefined. 3.0 passes, 3.5 does not.
    if (!std::isfinite(number) || std::trunc(number) != number || std::fabs(number) >= 9.2e18)
        return std::nullopt;
    return qint64(number);
}

std::optional<int> warningCode(qint64 serviceCode)
{
    // Codes 1 and 2 both become 1, 4 becomes 2 and 6 becomes 3; any other code, such as 3, drops
    // the message.
    switch (serviceCode) {
    case 1:
    case 2: return 1;
    case 4: return 2;
    case 6: return 3;
    default: return std::nullopt;
    }
}

} // namespace

std::optional<StreamTimeWarning> StreamTimeWarning::parse(const QByteArray &message)
{
    const std::optional<QJsonDocument> document = json::tryParseDocument(message);
    if (!document || !document->isObject())
        return std::nullopt;
    const QJsonValue notification = document->object().value(u"timerNotification");
    if (!notification.isObject())
        return std::nullopt;
    const QJsonObject fields = notification.toObject();
    const std::optional<qint64> serviceCode = integerValue(fields.value(u"code"));
    if (!serviceCode)
        return std::nullopt;
    const std::optional<int> code = warningCode(*serviceCode);
    if (!code)
        return std::nullopt;
    StreamTimeWarning warning;
    warning.code = *code;
    // A missing, fractional or negative time leaves the field empty: code 4 with -5 seconds still
    // gives warning 2.
    if (const std::optional<qint64> seconds = integerValue(fields.value(u"secondsLeft")); seconds && *seconds >= 0)
        warning.secondsLeft = seconds;
    return warning;
}

} // namespace veltrana
