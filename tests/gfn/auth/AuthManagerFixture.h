/*
 * Builds an AuthManager over in-memory parts, so that sign-in state can be tested without a
 * network, a real keychain or real waiting. The constructor stacks credential stores, persistence
 * store and gates on one keychain, and manager() hands that stack, the virtual clock and a
 * scripted login client to a new AuthManager. Tests queue answers, drive the manager, then read
 * the result back from the keychain itself. Teardown has a fixed order: cancel, drain, destroy,
 * drain.
 */
#pragma once

#include "VeltranaPhone/core/VirtualClock.h"
#include "VeltranaPhone/gfn/auth/AuthManager.h"
#include "VeltranaPhone/platform/InMemoryKeychain.h"
#include "VeltranaPhone/platform/InMemoryPreferencesStore.h"
#include "VeltranaPhone/storage/AppPersistenceStore.h"
#include "VeltranaPhone/storage/KeychainCredentialStore.h"

#include "tests/gfn/auth/AuthTestData.h"
#include "tests/gfn/auth/ScriptedAuthAPI.h"
#include "tests/support/TaskTesting.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace veltrana::testing {

// The helpers below look items up under this service name, so it has to match the one
// KeychainCredentialStore uses when none is passed to it.
inline const QString secureStoreService = QStringLiteral("com.brenhallow.Veltrana");

// Awaits a sign-in handed out by startLogin.
inline QCoro::Task<> finished(SharedTask<void> task)
{
    co_await task;
}

// The persistence store over the in-memory keychain, with a gate that can hold loads back.
class GatedPersistence final : public AuthSessionPersistence
{
public:
    explicit GatedPersistence(std::shared_ptr<AppPersistenceStore> store) : m_store(std::move(store)) {}

    // An empty gate lets the call straight through. A test assigns an unfinished AsyncResult to
    // hold the call until it sets the value.
    std::optional<AsyncResult<void>> loadGate;
    std::optional<AsyncResult<void>> deleteGate;
    int loads = 0;

    [[nodiscard]] std::uint64_t authCredentialResetGeneration() const override
    {
        return m_store->authCredentialResetGeneration();
    }
    QCoro::Task<QJsonObject> loadAuthSession() override
    {
        // Counted before the gate, so a load that is still held back already shows.
        ++loads;
        if (loadGate)
            co_await *loadGate;
        co_return co_await m_store->loadAuthSession();
    }
    QCoro::Task<> saveAuthSession(json::OrderedJsonValue session, std::uint64_t generation, std::uint64_t reset) override
    {
        co_await m_store->saveAuthSession(std::move(session), generation, reset);
    }
    QCoro::Task<> deleteAuthSession(std::uint64_t generation, std::uint64_t reset) override
    {
        // The wait comes before the store is touched, so the generation and reset passed in can be
        // out of date by the time the deletion runs.
        if (deleteGate)
            co_await *deleteGate;
        co_await m_store->deleteAuthSession(generation, reset);
    }

private:
    std::shared_ptr<AppPersistenceStore> m_store;
};

class AuthManagerFixture : public ::testing::Test
{
protected:
    AuthManagerFixture()
    {
        AppPersistenceStoreParts parts;
        parts.preferences = std::make_shared<InMemoryPreferencesStore>();
        parts.credentialStore = std::make_shared<KeychainCredentialStore>(CloudCredentialNamespace::riRodavNow, m_keychain);
        parts.xboxCredentialStore =
            std::make_shared<KeychainCredentialStore>(CloudCredentialNamespace::xboxCloudGaming, m_keychain);
        m_store = std::make_shared<AppPersistenceStore>(std::move(parts));
        m_persistence = std::make_shared<GatedPersistence>(m_store);
    }

    // Cancelled sleeps resume through the event loop: let them finish while the clock lives.
    ~AuthManagerFixture() override
    {
        if (m_manager)
            m_manager->cancelAllAuthWork();
        drainEvents();
        m_manager.reset();
        // Lets whatever the manager's destruction ended run out before the clock and the stores
        // go.
        drainEvents();
    }

    // Each call replaces the manager, so references from an earlier call dangle. Clock, keychain
    // and logs carry over, and the given session lives in memory only: call store() as well when a
    // test needs it in the keychain.
    AuthManager &manager(std::optional<AuthSession> session = std::nullopt, bool injectAPI = false)
    {
        if (m_manager) {
            m_manager->cancelAllAuthWork();
            drainEvents();
        }
        AuthManagerParts parts;
        parts.session = std::move(session);
        if (injectAPI)
            parts.api = m_api;
        // Reads m_loginClient and m_api when the manager asks for a client, so a test that swaps
        // either one does so before that.
        parts.makeAPI = [this] {
            ++m_apisBuilt;
            return m_loginClient ? m_loginClient : std::static_pointer_cast<NVIDIAAuthAPIClient>(m_api);
        };
        parts.persistence = m_persistence;
        // Only records what was asked for. Nothing here ever fires a background request.
        parts.backgroundScheduler = AuthBackgroundScheduler{
            [this](const QString &identifier) { m_schedulerLog << QStringLiteral("cancel ") + identifier; },
            [this](const QString &identifier, const QDateTime &earliest) {
                m_schedulerLog << QStringLiteral("submit ") + identifier;
                m_submittedDates << earliest;
            },
        };
        parts.time = m_clock.timeSource();
        parts.builtInProvider = LoginProvider{QStringLiteral("nvidia-idp"), QStringLiteral("NVIDIA"),
                                              QStringLiteral("NVIDIA"), QStringLiteral("https://default.example/"), 0};
        m_manager = std::make_unique<AuthManager>(std::move(parts));
        return *m_manager;
    }

    [[nodiscard]] QDateTime in(qint64 seconds) const { return m_clock.now().addSecs(seconds); }
    [[nodiscard]] AuthSession sessionExpiringIn(qint64 seconds) const { return sampleSession(in(seconds)); }

    [[nodiscard]] std::optional<AuthSession> storedSession() const
    {
        const auto item = m_keychain->item(secureStoreService, QStringLiteral("gfn-auth-session"));
        if (!item)
            return std::nullopt;
        return authSessionFromJson(QJsonDocument::fromJson(*item).object());
    }
    // Every key of the stored item, in the order it is written.
    [[nodiscard]] QStringList storedKeys() const
    {
        const auto item = m_keychain->item(secureStoreService, QStringLiteral("gfn-auth-session"));
        QStringList keys;
        // Works on the raw text because QJsonObject sorts its keys and would lose the written
        // order. Keys of nested objects are matched too, and a missing item gives an empty list.
        static const QRegularExpression key(QStringLiteral(R"re("([A-Za-z]+)":)re"));
        for (auto it = key.globalMatch(QString::fromUtf8(item.value_or(QByteArray()))); it.hasNext();)
            keys << it.next().captured(1);
        return keys;
    }
    void store(const AuthSession &session)
    {
        // Goes past the manager, the gates and the generation checks, like an item left by an
        // earlier run.
        m_keychain->setItem(secureStoreService, QStringLiteral("gfn-auth-session"),
                            QJsonDocument(authSessionToJson(session)).toJson(QJsonDocument::Compact));
    }

    // Sets no refresh, ID or client token, so a renewal answered with this has to keep or drop the
    // old ones itself.
    [[nodiscard]] static AuthTokens tokens(const QString &access, const QDateTime &expiresAt)
    {
        AuthTokens result;
        result.accessToken = access;
        result.expiresAt = expiresAt;
        return result;
    }

    VirtualClock m_clock;
    std::shared_ptr<InMemoryKeychain> m_keychain = std::make_shared<InMemoryKeychain>();
    std::shared_ptr<AppPersistenceStore> m_store;
    std::shared_ptr<GatedPersistence> m_persistence;
    std::shared_ptr<ScriptedAuthAPI> m_api = std::make_shared<ScriptedAuthAPI>();
    // When set, the manager's login client in place of the scripted one (a real client over a
    // scripted transport, say).
    std::shared_ptr<NVIDIAAuthAPIClient> m_loginClient;
    int m_apisBuilt = 0;
    QStringList m_schedulerLog;
    QList<QDateTime> m_submittedDates;
    std::unique_ptr<AuthManager> m_manager;
};

} // namespace veltrana::testing
