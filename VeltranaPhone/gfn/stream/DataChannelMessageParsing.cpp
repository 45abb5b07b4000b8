/*
 * Reads binary reports, the input handshake and JSON control messages from data channels. Each
 * parser checks length and type before it uses a value, and reports an unsuitable message as an
 * empty optional or false instead of throwing.
 */
#include "VeltranaPhone/gfn/stream/DataChannelMessageParsing.h"

#include "VeltranaPhone/core/Json.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <cstring>
#include <limits>

namespace veltrana {

std::optional<double> parseGameFrameRateReport(const QByteArray &message)
{
    if (message.isEmpty())
        return std::nullopt;
    QByteArray report;
    if (quint8(message[0]) == 4)
        report = message;
    else if (quint8(message[0]) == 3)
        report = message.mid(1);
    else
        return std::nullopt;
    // The double occupies bytes 25 to 32, hence the minimum of 33, counted after a framing byte is
    // dropped.
    if (report.size() < 33 || quint8(report[0]) < 4)
        return std::nullopt;
    // Builds the little-endian value from its highest byte down, whatever the host's byte order;
    // memcpy then reinterprets the bits without an aliasing violation.
    std::uint64_t bits = 0;
    for (int i = 7; i >= 0; --i)
        bits = (bits << 8) | quint8(report[25 + i]);
    double fps = 0;
    std::memcpy(&fps, &bits, sizeof fps);
    if (!std::isfinite(fps) || fps < 0 || fps >= 1000)
        return std::nullopt;
    return fps;
}

std::optional<int> parseInputHandshakeVersion(const QByteArray &message)
{
    if (message.size() < 2)
        return std::nullopt;
    // The bytes 0e 02 03 00 give 0x020e and version 3, while 0e 03 gives 0x030e, which is itself
    // the version.
    const int firstWord = quint8(message[0]) | (quint8(message[1]) << 8);
    if (firstWord == 0x020e) {
        if (message.size() >= 4)
            return quint8(message[2]) | (quint8(message[3]) << 8);
        // A three-byte message ends here too, since half a version word is not read.
        return 2;
    }
    if (quint8(message[0]) == 0x0e)
        return firstWord;
    return std::nullopt;
}

namespace {
std::optional<QJsonObject> jsonObject(const QByteArray &message)
{
    QJsonParseError error{};
    const auto document = QJsonDocument::fromJson(message, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}
} // namespace

std::optional<int> parseGameSessionHdrMode(const QByteArray &message)
{
    const auto object = jsonObject(message);
    if (!object)
        return std::nullopt;
    const auto mode = object->value(QStringLiteral("gameSessionHdrMode"));
    if (!mode.isObject())
        return std::nullopt;
    const auto value = json::integerValue(mode.toObject().value(QStringLiteral("hdrMode")));
    // The range is tested before the cast, so a large number is refused instead of wrapped.
    if (!value || *value < std::numeric_limits<int>::min() || *value > std::numeric_limits<int>::max())
        return std::nullopt;
    return int(*value);
}

bool hasExitMessage(const QByteArray &message)
{
    const auto object = jsonObject(message);
    return object && object->contains(QStringLiteral("exitMessage"));
}

} // namespace veltrana
