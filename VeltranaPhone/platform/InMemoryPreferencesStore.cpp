/*
 * Holds preferences in a hash whose variant values remember whether they were stored as bytes or
 * text. Setters replace whatever the key held, of either kind, and getters return a value only
 * when its kind matches.
 */
#include "VeltranaPhone/platform/InMemoryPreferencesStore.h"

namespace veltrana {

std::optional<QByteArray> InMemoryPreferencesStore::bytes(const QString &key) const
{
    const auto found = m_values.constFind(key);
    // The kind is tested before std::get, which would throw on the other one: after setText on a
    // key, bytes gives nullopt for it.
    if (found == m_values.constEnd() || !std::holds_alternative<QByteArray>(*found))
        return std::nullopt;
    return std::get<QByteArray>(*found);
}

std::optional<QString> InMemoryPreferencesStore::text(const QString &key) const
{
    const auto found = m_values.constFind(key);
    if (found == m_values.constEnd() || !std::holds_alternative<QString>(*found))
        return std::nullopt;
    return std::get<QString>(*found);
}

void InMemoryPreferencesStore::setBytes(const QString &key, const QByteArray &value)
{
    m_values.insert(key, value);
}

void InMemoryPreferencesStore::setText(const QString &key, const QString &value)
{
    m_values.insert(key, value);
}

void InMemoryPreferencesStore::remove(const QString &key)
{
    m_values.remove(key);
}

QStringList InMemoryPreferencesStore::allKeys() const
{
    return m_values.keys();
}

} // namespace veltrana
