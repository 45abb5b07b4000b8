#pragma once

#include <QByteArray>
#include <QString>

namespace veltrana::test {

// "03 00 1e" -> bytes; blanks are ignored so vectors can be grouped by field.
inline QByteArray hexBytes(const QString &text)
{
    QString digits = text;
    digits.remove(QLatin1Char(' '));
    return QByteArray::fromHex(digits.toLatin1());
}

inline QString spacedHex(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex(' '));
}

} // namespace veltrana::test
