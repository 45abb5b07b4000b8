/*
 * Gives storage tests an AppPersistenceStore whose backing pieces outlive it. The temporary
 * folder, the preferences, the keychain and both credential stores belong to the fixture, while
 * the store itself can be dropped and built again over them, so a test can write through one store
 * and read back through the next. The helpers reach the cache files and keychain items directly,
 * past the store, to plant data or check what was written.
 */
#pragma once

#include "VeltranaPhone/platform/InMemoryKeychain.h"
#include "VeltranaPhone/platform/SettingsPreferencesStore.h"
#include "VeltranaPhone/storage/AppPersistenceStore.h"
#include "VeltranaPhone/storage/KeychainCredentialStore.h"

#include "tests/support/TaskTesting.h"
#include "tests/support/UndeletableFolder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace veltrana::testing {

// A store over a real INI file and a real Caches folder in a temporary directory, with the
// in-memory keychain (the keychain itself is tested against the real Secret Service).
class StoreFixture : public ::testing::Test
{
protected:
    StoreFixture() { rebuildStore(); }

    // Without an argument the store gets `cachesPath()`; with `withCaches` false, `cacheDirectory`
    // is ignored and the part keeps its default.
    void rebuildStore(std::optional<QString> cacheDirectory = std::nullopt, bool withCaches = true)
    {
        // The old store is destroyed before its successor is built, so two never work over the
        // same preferences and folder at once.
        m_store.reset();
        AppPersistenceStoreParts parts;
        parts.preferences = m_preferences;
        if (withCaches)
            parts.cacheDirectory = cacheDirectory.value_or(cachesPath());
        parts.credentialStore = m_gfnStore;
        parts.xboxCredentialStore = m_xboxStore;
        m_store = std::make_unique<AppPersistenceStore>(std::move(parts));
    }

    [[nodiscard]] QString cachesPath() const { return m_root.filePath(QStringLiteral("Caches")); }
    [[nodiscard]] QString cacheFile(const QString &name) const { return QDir(cachesPath()).filePath(name); }
    void writeCacheFile(const QString &name, const QByteArray &bytes) const
    {
        QDir().mkpath(cachesPath());
        QFile file(cacheFile(name));
        // A failed assertion returns from this helper only; the calling test goes on.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    [[nodiscard]] QByteArray readCacheFile(const QString &name) const
    {
        QFile file(cacheFile(name));
        // A missing file and an empty one both read as empty bytes.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    [[nodiscard]] QStringList cacheFileNames() const
    {
        // Sorted by name, so tests can compare whole lists; hidden entries are left out.
        return QDir(cachesPath()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
    }

    [[nodiscard]] std::optional<QByteArray> gfnItem() const
    {
        return m_keychain->item(KeychainCredentialStore::applicationService, QStringLiteral("gfn-auth-session"));
    }
    [[nodiscard]] std::optional<QByteArray> xboxItem() const
    {
        return m_keychain->item(KeychainCredentialStore::applicationService, QStringLiteral("xbox-auth-session"));
    }

    // Declared first because `m_preferences` builds its path from it, and destroyed last, so the
    // folder outlives the store that uses it.
    QTemporaryDir m_root;
    std::shared_ptr<SettingsPreferencesStore> m_preferences =
        std::make_shared<SettingsPreferencesStore>(m_root.filePath(QStringLiteral("prefs.ini")));
    std::shared_ptr<InMemoryKeychain> m_keychain = std::make_shared<InMemoryKeychain>();
    std::shared_ptr<KeychainCredentialStore> m_gfnStore =
        std::make_shared<KeychainCredentialStore>(CloudCredentialNamespace::riRodavNow, m_keychain);
    std::shared_ptr<KeychainCredentialStore> m_xboxStore =
        std::make_shared<KeychainCredentialStore>(CloudCredentialNamespace::xboxCloudGaming, m_keychain);
    std::unique_ptr<AppPersistenceStore> m_store;
};

// The error a call throws, for checking its kind; fails the test when it throws nothing.
template <typename E>
std::optional<E> thrownBy(const std::function<void()> &call)
{
    // An exception of another type is not caught here and passes on to the caller.
    try {
        call();
    } catch (const E &error) {
        return error;
    }
    ADD_FAILURE() << "the call did not throw the expected error";
    return std::nullopt;
}

} // namespace veltrana::testing
