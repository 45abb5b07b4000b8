#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace veltrana {

// An eight-character user code reads easier as two groups of four: "ABCD — EFGH". Characters
// are counted as the user sees them, so a code with combined characters is not split inside one.
[[nodiscard]] QString groupedDeviceCode(const QString &code);

class DeviceCodeFormat : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;
    Q_INVOKABLE [[nodiscard]] QString grouped(const QString &code) const { return groupedDeviceCode(code); }
};

} // namespace veltrana
