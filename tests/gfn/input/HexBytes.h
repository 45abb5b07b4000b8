#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace veltrana::test {

// "03 00 1e" -> bytes; blanks are ignored so vectors can be grouped by field.
inline QByteArray hexBytes(const QString &text)
{
    QString digits = text;
    digits.remove(QLatin1Char(' '));
    return QByteArray::fromHex(digits.toLatin1());
}

// 16-bit fields of a sent message: key, mouse and header fields are big-endian, gamepad fields
// little-endian.
inline std::uint16_t be16(const QByteArray &b, int at)
{
    return std::uint16_t(std::uint8_t(b[at]) << 8 | std::uint8_t(b[at + 1]));
}
inline std::uint16_t le16(const QByteArray &b, int at)
{
    return std::uint16_t(std::uint8_t(b[at]) | std::uint8_t(b[at + 1]) << 8);
}

inline QString spacedHex(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex(' '));
}

} // namespace veltrana::test
