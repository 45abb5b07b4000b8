#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace veltrana {

// The key-value preferences database. Keys are texts; a value is either bytes (a JSON document)
// or a text, and each read asks for one of the two: a value of the other kind reads as absent.
class PreferencesStore
{
public:
    virtual ~PreferencesStore() = default;

    [[nodiscard]] virtual std::optional<QByteArray> bytes(const QString &key) const = 0;
    [[nodiscard]] virtual std::optional<QString> text(const QString &key) const = 0;
    virtual void setBytes(const QString &key, const QByteArray &value) = 0;
    virtual void setText(const QString &key, const QString &value) = 0;
    // Removing a missing key is no error.
    virtual void remove(const QString &key) = 0;
    // Every key held, in no defined order.
    [[nodiscard]] virtual QStringList allKeys() const = 0;
};

} // namespace veltrana
