#pragma once

#include "VeltranaPhone/platform/PreferencesStore.h"

#include <QHash>

#include <variant>

namespace veltrana {

// Preferences for tests: a hash that keeps each value's kind, like the real store.
class InMemoryPreferencesStore final : public PreferencesStore
{
public:
    [[nodiscard]] std::optional<QByteArray> bytes(const QString &key) const override;
    [[nodiscard]] std::optional<QString> text(const QString &key) const override;
    void setBytes(const QString &key, const QByteArray &value) override;
    void setText(const QString &key, const QString &value) override;
    void remove(const QString &key) override;
    [[nodiscard]] QStringList allKeys() const override;

    [[nodiscard]] bool contains(const QString &key) const { return m_values.contains(key); }

private:
    QHash<QString, std::variant<QByteArray, QString>> m_values;
};

} // namespace veltrana
