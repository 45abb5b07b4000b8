/*
 * Stands in for the services behind the games view model and lets a test choose what each one
 * answers and when. A typical fake method notes its arguments, opens a gate and suspends on it;
 * the test then answers the oldest gate, or sets a standing answer beforehand. Arguments are noted
 * before the wait, so a test can read them while the request is still open. The refresh and store
 * fakes have no gates and merely keep the callbacks they are given. The persistence store at the
 * end is the real one over in-memory parts.
 */
#pragma once

#include "VeltranaPhone/core/AsyncResult.h"
#include "VeltranaPhone/gfn/auth/AuthError.h"
#include "VeltranaPhone/gfn/games/GamesViewModel.h"
#include "VeltranaPhone/platform/InMemoryKeychain.h"
#include "VeltranaPhone/platform/InMemoryPreferencesStore.h"
#include "VeltranaPhone/storage/AppPersistenceStore.h"
#include "VeltranaPhone/storage/KeychainCredentialStore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>

// Fakes of the services the games view model drives. Every request waits on a gate that the
// test opens, so a scenario decides the order in which replies land.
namespace veltrana::testing {

// A first-in, first-out queue of requests of one kind. The handle kept here and the one given to
// the requester share one result, so setting the queued copy ends the requester's wait. A fresh
// Gates has no standing answer and a call count of zero, which is why tests assign an empty one to
// start over.
template <typename T>
class Gates
{
public:
    AsyncResult<T> open()
    {
        AsyncResult<T> gate;
        // At most one of the two is set, because answerAlways and failAlways each clear the other.
        // With neither set the gate stays shut until reply or fail.
        if (m_immediate)
            gate.setValue(*m_immediate);
        else if (m_immediateError)
            gate.setException(m_immediateError);
        m_pending.push_back(gate);
        ++m_calls;
        return gate;
    }
    void reply(T value)
    {
        // The assertion macro returns from the function on failure, which works only in a function
        // returning void. The oldest handle is taken even if a standing answer has already settled
        // it, so going from standing answers to single replies needs a fresh Gates or dropAnswered
        // first.
        ASSERT_FALSE(m_pending.empty()) << "no request waiting";
        AsyncResult<T> gate = m_pending.front();
        // The handle leaves the queue before it is answered, so requests set off by the answer
        // find themselves at the front.
        m_pending.pop_front();
        gate.setValue(std::move(value));
    }
    void fail(std::exception_ptr error)
    {
        ASSERT_FALSE(m_pending.empty()) << "no request waiting";
        AsyncResult<T> gate = m_pending.front();
        m_pending.pop_front();
        gate.setException(error);
    }
    // Later requests answer at once.
    void answerAlways(T value)
    {
        // When T is itself an optional, an empty value still fills m_immediate, so "no value" can
        // be a standing answer too.
        m_immediate = std::move(value);
        m_immediateError = nullptr;
    }
    void failAlways(std::exception_ptr error)
    {
        // Passing a null error removes both standing answers, and later requests wait again.
        m_immediate.reset();
        m_immediateError = error;
    }
    void dropAnswered()
    {
        // Stops at the first gate still waiting: from answered, waiting, answered it removes one
        // and leaves two.
        while (!m_pending.empty() && m_pending.front().isDone())
            m_pending.pop_front();
    }
    [[nodiscard]] int calls() const { return m_calls; }
    [[nodiscard]] qsizetype waiting() const
    {
        // Counts unanswered gates only, whereas calls() also includes requests that were answered
        // at once.
        return std::count_if(m_pending.begin(), m_pending.end(), [](const AsyncResult<T> &g) { return !g.isDone(); });
    }

private:
    std::deque<AsyncResult<T>> m_pending;
    std::optional<T> m_immediate;
    std::exception_ptr m_immediateError;
    int m_calls = 0;
};

class FakeAccount final : public GamesAccount
{
public:
    std::optional<AuthSession> current;
    Gates<QString> tokens;
    Gates<QString> refreshedTokens;
    QStringList rejected;

    [[nodiscard]] std::optional<AuthSession> session() const override { return current; }
    QCoro::Task<QString> validServiceToken(CancellationToken cancellation = {}) override
    {
        // Thrown inside a coroutine, so the caller meets the error when it awaits the task. No
        // gate is opened, and tokens.calls() stays unchanged for a signed-out account.
        if (!current)
            throw AuthError::noSession();
        co_return co_await tokens.open().wait(cancellation);
    }
    QCoro::Task<QString> refreshAfterRejectedToken(QString token, CancellationToken cancellation = {}) override
    {
        rejected.append(token);
        // Named: g++ 12 loses an exception that leaves a co_await over temporaries.
        AsyncResult<QString> gate = refreshedTokens.open();
        co_return co_await gate.wait(cancellation);
    }

    // Replaces the whole session. The access token is the same for each sign-in, so accounts
    // differ by provider and user id alone. The default base ends in a slash, which lets tests
    // check that the view model strips it.
    void signIn(QString idpId, QString userId, QString base = QStringLiteral("https://session.example/"))
    {
        AuthSession s;
        s.provider.idpId = std::move(idpId);
        s.provider.streamingServiceUrl = std::move(base);
        s.user.userId = std::move(userId);
        s.tokens.accessToken = QStringLiteral("token");
        current = s;
    }
};

class FakeCatalog final : public GamesCatalogClient
{
public:
    Gates<QList<GameInfo>> catalog;
    Gates<QList<GameInfo>> library;
    QList<std::optional<QString>> catalogVpcIds;
    QStringList libraryTokens;

    QCoro::Task<QList<GameInfo>> fetchCatalog(QString, QString, std::optional<QString> vpcId,
                                              CancellationToken cancellation = {}) override
    {
        catalogVpcIds.append(vpcId);
        co_return co_await catalog.open().wait(cancellation);
    }
    QCoro::Task<QList<GameInfo>> fetchLibrary(QString token, QString, std::optional<QString>,
                                              CancellationToken cancellation = {}) override
    {
        libraryTokens.append(token);
        co_return co_await library.open().wait(cancellation);
    }
    // The record of a game that fetchAppData answers with, and the ownership mutation's script.
    std::optional<GameInfo> appData;
    int appDataCalls = 0;
    std::deque<std::exception_ptr> ownershipFailures;
    std::optional<QString> changedAppId;
    QStringList ownershipTokens;

    QCoro::Task<std::optional<GameInfo>> fetchAppData(QString, QString, QString, std::optional<QString>,
                                                      CancellationToken = {}) override
    {
        ++appDataCalls;
        co_return appData;
    }
    // The token is noted before a scripted failure is thrown, so a refused attempt shows up in
    // ownershipTokens as well. Failures are used up front first; once they run out the call
    // succeeds and names changedAppId, or the variant id if none is set.
    QCoro::Task<QString> setVariantOwned(QString token, QString variantId, bool, CancellationToken = {}) override
    {
        ownershipTokens.append(token);
        if (!ownershipFailures.empty()) {
            const std::exception_ptr failure = ownershipFailures.front();
            ownershipFailures.pop_front();
            std::rethrow_exception(failure);
        }
        co_return changedAppId.value_or(variantId);
    }
    QCoro::Task<QMap<QString, GFNGameAvailability>> fetchAvailability(QString, QString, QString,
                                                                      std::optional<QString>,
                                                                      CancellationToken = {}) override
    {
        co_return {};
    }
};

class FakeSessions final : public ActiveSessionsClient, public ActiveSessionStopper
{
public:
    struct Stop
    {
        QString sessionId;
        QString token;
        QString base;
        std::optional<QString> serverIp;
    };
    Gates<QList<ActiveSessionInfo>> replies;
    Gates<bool> stopReplies;
    QList<Stop> stops;
    QCoro::Task<void> stopActiveSession(QString sessionId, QString token, QString base, std::optional<QString> serverIp,
                                        CancellationToken cancellation = {}) override
    {
        // Noted before the wait, so a test can see that the delete was sent while its outcome is
        // still open.
        stops.append({sessionId, token, base, serverIp});
        // The bool is discarded: reply(false) counts as success just like reply(true), and a
        // failed stop needs fail().
        co_await stopReplies.open().wait(cancellation);
    }
    QCoro::Task<QList<ActiveSessionInfo>> getActiveSessions(QString, QString, CancellationToken cancellation = {}) override
    {
        co_return co_await replies.open().wait(cancellation);
    }
};

class FakeMembership final : public MembershipClient
{
public:
    Gates<std::optional<QString>> serverIds;
    Gates<SubscriptionInfo> subscriptions;
    QStringList serverIdBases;
    QStringList subscriptionVpcIds;
    QCoro::Task<std::optional<QString>> fetchServerId(QString, QString base, CancellationToken cancellation = {}) override
    {
        serverIdBases.append(base);
        co_return co_await serverIds.open().wait(cancellation);
    }
    QCoro::Task<SubscriptionInfo> fetchSubscription(QString, QString vpcId, QString,
                                                    CancellationToken cancellation = {}) override
    {
        subscriptionVpcIds.append(vpcId);
        co_return co_await subscriptions.open().wait(cancellation);
    }
};

// Records refreshes without running them. Of the cancels it counts those that ask for a reset;
// cancel(false) leaves no trace.
struct FakeRefreshCoordinator final : games::LibraryRefreshControl
{
    struct Start
    {
        QString userId;
        std::optional<games::StoreCodes> providerCodes;
        std::optional<games::StoreCodes> retryProviderCodes;
        games::TokenResolver resolveToken;
        games::UserCheck userIsCurrent;
        games::LibraryImporter importLibrary;
    };
    bool active = false;
    int resets = 0;
    QList<Start> starts;
    games::StoreCodes failed;
    bool finalFailed = false;

    [[nodiscard]] bool isRunActive() const override { return active; }
    void cancel(bool reset) override { resets += reset ? 1 : 0; }
    void startRefresh(QString userId, std::optional<games::StoreCodes> providerCodes,
                      std::optional<games::StoreCodes> retryProviderCodes, games::TokenResolver resolveToken,
                      games::UserCheck userIsCurrent, games::LibraryImporter importLibrary) override
    {
        starts.append({userId, providerCodes, retryProviderCodes, resolveToken, userIsCurrent, importLibrary});
    }
    [[nodiscard]] games::StoreCodes failedProviderCodes() const override { return failed; }
    [[nodiscard]] bool finalStepFailed() const override { return finalFailed; }
};

struct FakeStoreConnections final : games::StoreConnectionsControl
{
    bool busy = false;
    std::function<void()> busyChanged;
    int resets = 0;
    QList<games::StoreAccount> list;
    // The flows that were started, with their completions, for the test to confirm.
    QList<std::pair<games::StoreAccount, Completion>> links;
    QList<std::pair<games::StoreAccount, Completion>> unlinks;
    std::optional<games::LibraryAccountContext> lastContext;

    [[nodiscard]] bool isBusy() const override { return busy; }
    void observeBusy(std::function<void()> changed) override { busyChanged = std::move(changed); }
    // As the coordinator does: the flag, then its observer.
    void setBusy(bool value)
    {
        // The observer is called even when the value did not change, so filtering out repeats is
        // left to whoever observes.
        busy = value;
        if (busyChanged)
            busyChanged();
    }
    void cancel(bool reset) override { resets += reset ? 1 : 0; }
    [[nodiscard]] QList<games::StoreAccount> stores() const override { return list; }
    void connect(games::StoreAccount store, games::LibraryAccountContext context, Completion onLinked) override
    {
        lastContext = context;
        links.append({store, onLinked});
    }
    void disconnect(games::StoreAccount store, games::LibraryAccountContext context, Completion onUnlinked) override
    {
        lastContext = context;
        unlinks.append({store, onUnlinked});
    }
};

// The real persistence store over memory preferences and a temporary cache folder.
inline std::shared_ptr<AppPersistenceStore> memoryStore(std::shared_ptr<PreferencesStore> preferences,
                                                        const QString &cacheFolder)
{
    // One keychain serves both credential stores, which are told apart by their namespace. The
    // preferences come from the caller, so a test can read the stored bytes directly.
    auto keychain = std::make_shared<InMemoryKeychain>();
    AppPersistenceStoreParts parts;
    parts.preferences = std::move(preferences);
    parts.cacheDirectory = cacheFolder;
    parts.credentialStore = std::make_shared<KeychainCredentialStore>(CloudCredentialNamespace::riRodavNow, keychain);
    parts.xboxCredentialStore =
        std::make_shared<KeychainCredentialStore>(CloudCredentialNamespace::xboxCloudGaming, keychain);
    return std::make_shared<AppPersistenceStore>(std::move(parts));
}

} // namespace veltrana::testing
