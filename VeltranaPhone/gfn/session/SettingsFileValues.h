#pragma once

#include <QSettings>
#include <QString>

namespace veltrana {

// A text setting over `field`; a missing or empty value keeps what is there, so a half-filled
// settings file never blanks an address.
inline void readNonEmptySetting(const QSettings &settings, const QString &key, QString &field)
{
    const QString value = settings.value(key).toString().trimmed();
    if (!value.isEmpty())
        field = value;
}

} // namespace veltrana
