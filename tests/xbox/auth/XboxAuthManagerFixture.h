#pragma once

#include "VeltranaPhone/core/VirtualClock.h"
#include "VeltranaPhone/platform/InMemoryKeychain.h"
#include "VeltranaPhone/platform/InMemoryPreferencesStore.h"
#include "VeltranaPhone/storage/AppPersistenceStore.h"
#include "VeltranaPhone/storage/KeychainCredentialStore.h"
#include "VeltranaPhone/xbox/auth/XboxAuthManager.h"

#include "tests/support/TaskTesting.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <deque>

namespace veltrana::xbox::testing {

// Answers renewals from a script; a gate holds them back so tests can overlap calls.
class ScriptedOAuthClient final : public XboxOAuthClient
{
public:
    using Answer = std::function<MicrosoftOAuthToken(const QString &refreshToken)>;

    // With no co_ keyword in its body this is an ordinary function, so the throw comes out of the
    // call itself and not out of the returned task.
    QCoro::Task<MicrosoftDeviceAuthorization> requestDeviceAuthorization(MicrosoftDeviceCodeOAuthConfiguration,
                                                                         CancellationToken) override
    {
        throw MicrosoftDeviceCodeOAuthError(MicrosoftDeviceCodeOAuthError::Kind::transportFailure);
    }
    QCoro::Task<MicrosoftTokenPollResult> pollForToken(MicrosoftDeviceCodeOAuthConfiguration, QString,
                                                       CancellationToken) override
    {
        throw MicrosoftDeviceCodeOAuthError(MicrosoftDeviceCodeOAuthError::Kind::transportFailure);
    }
    QCoro::Task<MicrosoftOAuthToken> refresh(MicrosoftDeviceCodeOAuthConfiguration, QString refreshToken,
                                             CancellationToken token) override
    {
        // Counted before the gate, so a test can see that a renewal has started while it is still
        // held back.
        ++calls;
        if (gate) {
            // The local copy lives in the coroutine, so a test may reset or replace the gate while
            // this call waits on it.
            const AsyncResult<void> waitFor = *gate;
            co_await waitFor.wait(token);
        }
        // Checked before an answer is taken, so a cancelled renewal leaves the script untouched
        // for the next call.
        token.throwIfCancelled();
        if (answers.empty())
            throw MicrosoftDeviceCodeOAuthError(MicrosoftDeviceCodeOAuthError::Kind::transportFailure);
        // The answer leaves the queue before it runs, so it is used up even if it throws, and it
        // may queue further answers itself.
        Answer answer = std::move(answers.front());
        answers.pop_front();
        co_return answer(refreshToken);
    }

    std::deque<Answer> answers;
    std::optional<AsyncResult<void>> gate;
    int calls = 0;
};

class ScriptedAuthorizationClient final : public XboxCloudAccountAuthorizationClient
{
public:
    using Answer = std::function<XboxCloudAuthorizedAccount(const MicrosoftOAuthToken &)>;

    QCoro::Task<XboxCloudAuthorizedAccount> authorizeAccount(MicrosoftOAuthToken token, CancellationToken cancel) override
    {
        ++calls;
        // Recorded before the gate, so the list also holds the access tokens of calls that are
        // later cancelled or fail.
        tokens << token.accessToken;
        if (gate) {
            const AsyncResult<void> waitFor = *gate;
            co_await waitFor.wait(cancel);
        }
        cancel.throwIfCancelled();
        if (answers.empty())
            throw XboxLiveAuthorizationError(XboxLiveAuthorizationError::Kind::transportFailure);
        Answer answer = std::move(answers.front());
        answers.pop_front();
        co_return answer(token);
    }

    std::deque<Answer> answers;
    std::optional<AsyncResult<void>> gate;
    int calls = 0;
    QStringList tokens;
};

class RecordingCatalogCache final : public XboxCatalogSnapshotRemoval
{
public:
    QCoro::Task<> removeSnapshots(QString scope) override
    {
        removed << scope;
        co_return;
    }
    QStringList removed;
};

// Keeps the two counts apart, so a test can tell whether credentials were discarded or
// invalidated.
class CountingLifecycle final : public XboxLocalCredentialLifecycle
{
public:
    QCoro::Task<> discardLocalCredentials() override
    {
        ++discards;
        co_return;
    }
    QCoro::Task<> invalidateLocalCredentials() override
    {
        ++invalidations;
        co_return;
    }
    int discards = 0;
    int invalidations = 0;
};

// Passes every call on to another keychain, counting removals and, while a gate is set, holding
// reads back until the test opens it.
class ObservedKeychain final : public Keychain
{
public:
    // The inner keychain must not be null, as the calls below use it without a check.
    explicit ObservedKeychain(std::shared_ptr<Keychain> inner) : m_inner(std::move(inner)) {}
    QCoro::Task<QByteArray> read(QString service, QString account) override
    {
        // The inner read begins only after the gate opens, so it returns what the keychain holds
        // then and not what it held when the read was requested. The wait takes no cancellation
        // token, so opening the gate is what ends it.
        if (readGate) {
            const AsyncResult<void> open = *readGate;
            co_await open;
        }
        co_return co_await m_inner->read(std::move(service), std::move(account));
    }
    QCoro::Task<> write(QString service, QString account, QByteArray secret) override
    {
        co_await m_inner->write(std::move(service), std::move(account), std::move(secret));
    }
    QCoro::Task<> remove(QString service, QString account) override
    {
        // Counted before the call is passed on, so a removal that fails counts as well.
        ++removals;
        co_await m_inner->remove(std::move(service), std::move(account));
    }

    std::optional<AsyncResult<void>> readGate;
    int removals = 0;

private:
    std::shared_ptr<Keychain> m_inner;
};

// A manager over the real persistence store (in-memory keychain), scripted clients and a virtual
// clock whose sleeps are what the scheduled refresh waits on.
class XboxAuthManagerTest : public ::testing::Test
{
protected:
    XboxAuthManagerTest() { rebuildStore(); }
    // The manager's cancelled sleeps end through posted events: let them run while the clock
    // they sleep on still exists.
    ~XboxAuthManagerTest() override
    {
        m_manager.reset();
        veltrana::testing::drainEvents();
    }

    // Creates empty preferences but reuses m_keychain, so stored credentials survive, much as if
    // the app had started again with its settings lost. parts() hands out a bare pointer to the
    // store, so a manager built earlier must not be used after this.
    void rebuildStore()
    {
        AppPersistenceStoreParts parts;
        parts.preferences = std::make_shared<InMemoryPreferencesStore>();
        parts.credentialStore = std::make_shared<KeychainCredentialStore>(CloudCredentialNamespace::riRodavNow, m_keychain);
        parts.xboxCredentialStore =
            std::make_shared<KeychainCredentialStore>(CloudCredentialNamespace::xboxCloudGaming, m_keychain);
        m_store = std::make_unique<AppPersistenceStore>(std::move(parts));
    }

    // Gives a complete default set that a test can alter and pass to makeManager. The callbacks
    // capture the fixture, so a manager built from it must not outlive the fixture.
    XboxAuthManagerParts parts()
    {
        XboxAuthManagerParts parts;
        parts.configuration = MicrosoftDeviceCodeOAuthConfiguration::production();
        parts.accountAuthorizationClientFactory = [this] {
            ++m_factoryCalls;
            return m_authorizer;
        };
        parts.credentialLifecycle = m_lifecycle;
        parts.persistence = m_store.get();
        parts.catalogCache = m_catalog;
        parts.oauthClient = m_oauth;
        parts.now = [this] { return m_clock.now(); };
        parts.sleep = [this](std::chrono::milliseconds duration, CancellationToken token) {
            // Noted before the sleep starts, so sleeps that are later cancelled are listed too.
            m_sleeps << duration;
            return m_clock.sleep(duration, std::move(token));
        };
        return parts;
    }

    void makeManager(std::optional<XboxAuthManagerParts> given = std::nullopt)
    {
        // Destroys the old manager first; the assignment alone would build the new one while the
        // old one was still alive on the same store and clients.
        m_manager.reset();
        m_manager = std::make_unique<XboxAuthManager>(given ? std::move(*given) : parts());
    }

    // The credential carries a refresh token but no access token. Its refresh-0 differs from the
    // refresh-1 of renewed tokens, so a test can tell whether a renewal's token was saved.
    [[nodiscard]] static XboxAuthSession storedSession(std::optional<QString> scope = std::nullopt)
    {
        const auto configuration = MicrosoftDeviceCodeOAuthConfiguration::production();
        XboxRefreshTokenCredential credential{1, configuration.tenant(), configuration.clientID(),
                                              configuration.scopes(), QStringLiteral("refresh-0"), scope};
        return credential.toSession();
    }

    // Writes to the keychain directly, not through the store, so a test can set up any credential
    // before the manager runs. The service and account must match those that stored() reads.
    void storeCredential(const XboxRefreshTokenCredential &credential)
    {
        m_keychain->setItem(KeychainCredentialStore::applicationService, QStringLiteral("xbox-auth-session"),
                            QJsonDocument(credential.toJson()).toJson(QJsonDocument::Compact));
    }
    void storeSession(const XboxAuthSession &session)
    {
        storeCredential(XboxRefreshTokenCredential::fromSession(session));
    }
    [[nodiscard]] std::optional<XboxRefreshTokenCredential> stored() const
    {
        const auto item = m_keychain->item(KeychainCredentialStore::applicationService, QStringLiteral("xbox-auth-session"));
        if (!item)
            return std::nullopt;
        return XboxRefreshTokenCredential::fromJson(QJsonDocument::fromJson(*item).object());
    }

    // The expiry counts from the virtual clock's present time, so a negative lifetime gives a
    // token that has already expired.
    MicrosoftOAuthToken renewedToken(const QString &access, qint64 lifetime = 3600,
                                     std::optional<QString> refresh = QStringLiteral("refresh-1"))
    {
        MicrosoftOAuthToken token;
        token.accessToken = access;
        token.refreshToken = std::move(refresh);
        token.scopes = MicrosoftDeviceCodeOAuthConfiguration::production().scopes();
        token.expiresAt = m_clock.now().addSecs(lifetime);
        return token;
    }
    void answerRenewal(const QString &access, qint64 lifetime = 3600)
    {
        // The token is made when the renewal runs, not when it is queued: if the clock moves on
        // 600 seconds in between, a lifetime of 3600 ends 4200 seconds after queueing.
        m_oauth->answers.push_back([this, access, lifetime](const QString &) { return renewedToken(access, lifetime); });
    }
    void failRenewal(MicrosoftDeviceCodeOAuthError error)
    {
        // The return type has to be spelled out: a lambda that only throws would be deduced as
        // returning void and would not convert to Answer.
        m_oauth->answers.push_back([error](const QString &) -> MicrosoftOAuthToken { throw error; });
    }
    XboxCloudAuthorizedAccount account(const QString &identifier, qint64 lifetime,
                                       QString scope = QStringLiteral("xbox-activity-computed"))
    {
        return XboxCloudAuthorizedAccount{identifier, scope, QStringLiteral("Player"), m_clock.now().addSecs(lifetime)};
    }
    void answerAuthorization(const QString &identifier, qint64 lifetime = 3600,
                             QString scope = QStringLiteral("xbox-activity-computed"))
    {
        m_authorizer->answers.push_back([this, identifier, lifetime, scope](const MicrosoftOAuthToken &) {
            return account(identifier, lifetime, scope);
        });
    }

    void run(QCoro::Task<> task) { veltrana::testing::runSync(std::move(task)); }
    void settle() { veltrana::testing::drainEvents(); }

    VirtualClock m_clock;
    std::shared_ptr<InMemoryKeychain> m_keychain = std::make_shared<InMemoryKeychain>();
    std::unique_ptr<AppPersistenceStore> m_store;
    std::shared_ptr<ScriptedOAuthClient> m_oauth = std::make_shared<ScriptedOAuthClient>();
    std::shared_ptr<ScriptedAuthorizationClient> m_authorizer = std::make_shared<ScriptedAuthorizationClient>();
    std::shared_ptr<RecordingCatalogCache> m_catalog = std::make_shared<RecordingCatalogCache>();
    std::shared_ptr<CountingLifecycle> m_lifecycle = std::make_shared<CountingLifecycle>();
    std::unique_ptr<XboxAuthManager> m_manager;
    // The durations the manager asked for, in order, which lets a test check when a refresh was
    // scheduled without waiting for it.
    QList<std::chrono::milliseconds> m_sleeps;
    int m_factoryCalls = 0;
};

} // namespace veltrana::xbox::testing
