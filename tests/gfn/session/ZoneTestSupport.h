#pragma once

#include "VeltranaPhone/platform/PreferencesStore.h"

#include <QHash>

namespace veltrana::testing {

// The zone client's preferences for tests: bytes and texts kept apart, as the real store does.
class ZonePreferences final : public PreferencesStore
{
public:
    [[nodiscard]] std::optional<QByteArray> bytes(const QString &key) const override
    {
        return m_bytes.contains(key) ? std::optional<QByteArray>(m_bytes.value(key)) : std::nullopt;
    }
    [[nodiscard]] std::optional<QString> text(const QString &) const override { return std::nullopt; }
    void setBytes(const QString &key, const QByteArray &value) override { m_bytes.insert(key, value); }
    void setText(const QString &, const QString &) override {}
    void remove(const QString &key) override { m_bytes.remove(key); }
    [[nodiscard]] QStringList allKeys() const override { return m_bytes.keys(); }

private:
    QHash<QString, QByteArray> m_bytes;
};

} // namespace veltrana::testing
