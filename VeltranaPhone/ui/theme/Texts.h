#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace veltrana {

// The localisation lookup as every screen reads it: texts by the system's keys, printf-style
// texts filled safely. The language is chosen once per process, so nothing here changes.
class Texts : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString language READ language CONSTANT)
    Q_PROPERTY(bool rightToLeft READ isRightToLeft CONSTANT)

public:
    explicit Texts(QObject *parent = nullptr);

    Q_INVOKABLE [[nodiscard]] QString get(const QString &key) const;
    Q_INVOKABLE [[nodiscard]] QString format(const QString &key, const QVariantList &args) const;

    [[nodiscard]] QString language() const { return m_language; }
    [[nodiscard]] bool isRightToLeft() const { return m_rightToLeft; }

private:
    QString m_language;
    bool m_rightToLeft = false;
};

} // namespace veltrana
