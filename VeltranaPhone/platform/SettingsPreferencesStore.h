#pragma once

#include "VeltranaPhone/platform/PreferencesStore.h"

#include <QSettings>

#include <memory>

namespace veltrana {

// Preferences in an INI file through QSettings. Values keep their kind: bytes are written as
// QByteArray, texts as QString. QSettings caches in memory and writes back on its own, so calls
// are cheap; it is reentrant, so one instance belongs to one thread.
class SettingsPreferencesStore final : public PreferencesStore
{
public:
    // The application's own file in the user's config folder.
    SettingsPreferencesStore();
    // An explicit file, for tests.
    explicit SettingsPreferencesStore(const QString &filePath);

    [[nodiscard]] std::optional<QByteArray> bytes(const QString &key) const override;
    [[nodiscard]] std::optional<QString> text(const QString &key) const override;
    void setBytes(const QString &key, const QByteArray &value) override;
    void setText(const QString &key, const QString &value) override;
    void remove(const QString &key) override;
    [[nodiscard]] QStringList allKeys() const override;

    // Writes pending changes to the file now.
    void sync();
    [[nodiscard]] QString fileName() const { return m_settings->fileName(); }

private:
    std::unique_ptr<QSettings> m_settings;
};

} // namespace veltrana
