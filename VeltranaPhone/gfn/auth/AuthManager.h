#pragma once

#include "VeltranaPhone/core/AsyncResult.h"
#include "VeltranaPhone/core/Cancellation.h"
#include "VeltranaPhone/core/RequiredHooks.h"
#include "VeltranaPhone/core/SharedTask.h"
#include "VeltranaPhone/core/TimeSource.h"
#include "VeltranaPhone/gfn/auth/AuthBackgroundScheduler.h"
#include "VeltranaPhone/gfn/auth/AuthSession.h"
#include "VeltranaPhone/gfn/auth/GFNAuthConfiguration.h"
#include "VeltranaPhone/gfn/auth/LoginPhase.h"
#include "VeltranaPhone/gfn/auth/NVIDIAAuthAPIClient.h"
#include "VeltranaPhone/storage/AuthSessionPersistence.h"

#include <QObject>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace veltrana {

using AuthAPIFactory = std::function<std::shared_ptr<NVIDIAAuthAPIClient>()>;

// What the manager is built from. Left empty, the factory reads the "gfn-auth.ini" configuration,
// the store is the shared persistence store and time is the system clock with boot-time sleeps.
// The background scheduler is required (it has no default: without it the token would never be
// renewed in the background): the application passes the in-process scheduler's functions,
// tests inject fakes.
struct AuthManagerParts
{
    std::optional<AuthSession> session;
    // An injected client is kept for the manager's life; otherwise `makeAPI` builds one on need.
    std::shared_ptr<NVIDIAAuthAPIClient> api;
    AuthAPIFactory makeAPI;
    std::shared_ptr<AuthSessionPersistence> persistence;
    AuthBackgroundScheduler backgroundScheduler;
    // `now` is the clock of every expiry decision; `sleep` runs the refresh timer and the retry
    // after a failed renewal, on a clock that keeps counting through a suspend.
    TimeSource time;
    // Wait before trying again after a renewal failed for a passing reason (offline, a 5xx, the
    // service's "try later"); it doubles with every further such failure, up to the cap below.
    std::chrono::milliseconds refreshRetryDelay = std::chrono::seconds(60);
    // The provider a sign-in uses when discovery yields none.
    LoginProvider builtInProvider;

    [[nodiscard]] RequiredHooks requiredHooks() const;
};

// The built-in NVIDIA provider of a configuration: code and name "NVIDIA", priority 0.
[[nodiscard]] LoginProvider builtInNVIDIAProvider(const GFNAuthConfiguration &configuration);

// The login client the application uses: the NVIDIA login service over Qt Network (a new
// network manager per client), the system clock, random UUIDs.
[[nodiscard]] AuthAPIFactory defaultAuthAPIFactory(GFNAuthConfiguration configuration);

// The GFN account session: device-code sign-in, restore at start-up, token renewal (timer, on
// demand, after a rejected token, in the background) and sign-out. Main thread only; late work
// is made harmless by the credential generation, which every sign-in, cancel, sign-out and data
// reset raises and every write compares before it applies.
class AuthManager final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool signedIn READ isSignedIn NOTIFY sessionChanged)
    Q_PROPERTY(bool credentialMutationInProgress READ isCredentialMutationInProgress WRITE
                   setCredentialMutationInProgress NOTIFY credentialMutationInProgressChanged)
    Q_PROPERTY(quint64 credentialGeneration READ credentialGeneration NOTIFY credentialGenerationChanged)
    Q_PROPERTY(bool startupReady READ isStartupReady NOTIFY startupPhaseChanged)

public:
    // The retries after renewals that failed for a passing reason: at most this many in a row,
    // none further apart than the cap (a Retry-After beyond it included).
    static constexpr int maximumPassingRefreshRetries = 10;
    static constexpr std::chrono::minutes maximumRefreshRetryDelay{30};

    explicit AuthManager(AuthManagerParts parts, QObject *parent = nullptr);
    ~AuthManager() override;

    // ---- Observed state ----
    [[nodiscard]] const std::optional<AuthSession> &session() const { return m_session; }
    [[nodiscard]] bool isSignedIn() const { return m_session.has_value(); }
    [[nodiscard]] const LoginPhase &loginPhase() const { return m_loginPhase; }
    [[nodiscard]] AuthStartupPhase startupPhase() const { return m_startupPhase; }
    [[nodiscard]] bool isStartupReady() const { return m_startupPhase == AuthStartupPhase::ready; }
    [[nodiscard]] quint64 credentialGeneration() const { return m_credentialGeneration; }
    [[nodiscard]] quint64 refreshTaskGeneration() const { return m_refreshTaskGeneration; }
    [[nodiscard]] bool isCredentialMutationInProgress() const { return m_credentialMutationInProgress; }
    // The settings screen sets this just before a data reset and clears it through
    // endCredentialMutation or clearLocalSession.
    void setCredentialMutationInProgress(bool inProgress);
    [[nodiscard]] bool isLoginRunning() const { return m_activeLogin.has_value(); }
    [[nodiscard]] bool hasActiveRefresh() const { return m_activeRefreshTask.has_value(); }
    [[nodiscard]] bool hasRefreshTimer() const { return m_refreshTimer.has_value(); }
    [[nodiscard]] bool hasLoginClient() const { return m_api != nullptr; }

    // ---- Login client and storage ----
    [[nodiscard]] std::shared_ptr<NVIDIAAuthAPIClient> currentAPI();
    // Stores the session when `generation` is still current and no credential mutation runs;
    // otherwise CancellationError. The store's own errors pass through.
    QCoro::Task<> persistSession(AuthSession session, quint64 generation, CancellationToken token = {});

    // ---- Sign-in ----
    // The NVIDIA provider a sign-in falls back on when discovery yields none.
    [[nodiscard]] LoginProvider builtInProvider() const;
    // Starts the device-code sign-in with the chosen provider (or the service's first one); the
    // returned task ends when it does. While a sign-out or reset runs it starts nothing.
    SharedTask<void> startLogin(std::optional<LoginProvider> provider = std::nullopt);
    void cancelLogin();

    // ---- Renewal ----
    // Renews when the access token has less than 600 s left; never fails.
    QCoro::Task<> refreshSessionIfNeeded(CancellationToken token = {});
    // refreshSessionIfNeeded, then re-arms the timer and the background request.
    QCoro::Task<> refreshAndReschedule(CancellationToken token = {});
    // The token GFN services accept (the ID token, else the access token), renewed first when it
    // has less than 600 s left.
    QCoro::Task<QString> validServiceToken(CancellationToken token = {});
    // After a service refused `rejectedToken`: the token to repeat the request with.
    QCoro::Task<QString> refreshAfterRejectedToken(QString rejectedToken, CancellationToken token = {});
    QCoro::Task<AuthSession> singleFlightRefresh(AuthSession snapshot, bool allowsFallback, CancellationToken token = {});
    void ensureCurrentGeneration(quint64 generation, const CancellationToken &token) const;
    [[nodiscard]] bool hasUnexpiredCredential(const AuthSession &session) const;
    [[nodiscard]] qint64 secondsUntilExpiry(const AuthSession &session) const;

    // ---- Timers, cancellation, sign-out ----
    void scheduleRefreshTimer();
    void scheduleBackgroundRefresh();
    void cancelPendingTasks();
    void invalidatePendingWork();
    void endCredentialMutation();
    void clearLocalSession();
    void cancelAllAuthWork();
    // Removes the stored credential and the session; AuthError::secureStorageUnavailable when
    // the secure store refused and nothing newer happened meanwhile.
    QCoro::Task<> signOut();

    // ---- Start-up ----
    // Loads the stored session once; callers during the load wait for it. Never fails.
    QCoro::Task<> restorePersistedSession();
    // Why the last restore found no session although one may be stored: the secure store was
    // locked. Empty otherwise. The stored item is kept for a later restore.
    [[nodiscard]] const QString &restoreFailureMessage() const { return m_restoreFailureMessage; }
    // Restores once more after a locked secure store; nothing while signed in or without such a
    // failure. Never fails.
    QCoro::Task<> retryPersistedSessionRestore();
    // The session in use could not be kept in the secure store (none on this desktop, or one
    // that refused): it lasts only while the app runs. Cleared by a later save that succeeds
    // and when the session ends. `credentialKeptChanged` follows it.
    [[nodiscard]] bool isSessionKeptForThisRunOnly() const { return m_sessionKeptForThisRunOnly; }

Q_SIGNALS:
    void sessionChanged();
    void loginPhaseChanged();
    void startupPhaseChanged();
    void restoreFailureChanged();
    void credentialKeptChanged();
    void credentialGenerationChanged();
    void credentialMutationInProgressChanged();
    void pendingWorkChanged();
    // A renewal failed for a reason that may pass; the session is kept and renewal retried.
    void tokenRefreshFailed(const QString &message);

private:
    struct ActiveLogin
    {
        quint64 generation = 0;
        std::optional<AuthSession> priorSession;
    };
    struct RunningTask
    {
        CancellationSource cancel;
        quint64 id = 0;
        bool isRetry = false; // the timer of a renewal that failed for a passing reason
    };
    struct RefreshTask
    {
        CancellationSource cancel;
        quint64 generation = 0;
        std::optional<SharedTask<AuthSession>> task;
    };

    void setSession(std::optional<AuthSession> session);
    void setLoginPhase(LoginPhase phase);
    void setStartupPhase(AuthStartupPhase phase);
    void advanceCredentialGeneration();
    template <typename Task>
    void cancelAndClearTask(std::optional<Task> &task);
    void cancelAndClear(std::optional<RunningTask> &task);
    void cancelAndClearRefreshTask();
    void dropLoginClient();
    [[nodiscard]] QDateTime now() const { return m_time.now(); }

    QCoro::Task<> loginFlow(quint64 generation, std::optional<LoginProvider> provider,
                            std::shared_ptr<NVIDIAAuthAPIClient> api, CancellationToken token);
    QCoro::Task<> runLogin(quint64 generation, std::optional<LoginProvider> provider,
                           std::shared_ptr<NVIDIAAuthAPIClient> api, CancellationToken token);
    void endActiveLogin(quint64 generation);
    QCoro::Task<> restorePriorCredential(ActiveLogin login, quint64 generation, std::uint64_t resetGeneration);

    QCoro::Task<AuthSession> runRefreshTask(quint64 taskGeneration, AuthSession snapshot, quint64 generation,
                                            CancellationToken token);
    QCoro::Task<AuthSession> performRefresh(AuthSession snapshot, quint64 generation, CancellationToken token);
    QCoro::Task<> applyFailurePolicy(AuthSession snapshot, quint64 generation, std::exception_ptr error);
    // The login service refused the credential itself: the session ends, and the sign-in screen
    // says why.
    QCoro::Task<> endRefusedSession(quint64 generation, std::exception_ptr error);
    void startTimer(std::chrono::milliseconds delay, bool isRetry);
    // The wait before retry number `failures` (1 for the first).
    [[nodiscard]] std::chrono::milliseconds refreshRetryDelay(int failures,
                                                              std::optional<std::chrono::seconds> retryAfter) const;
    QCoro::Task<> timerWakeUp(std::chrono::milliseconds delay, CancellationToken token);
    void finishStartup();
    void setRestoreFailureMessage(QString message);

    std::optional<AuthSession> m_session;
    LoginPhase m_loginPhase;
    AuthStartupPhase m_startupPhase = AuthStartupPhase::pending;
    std::shared_ptr<NVIDIAAuthAPIClient> m_api;
    AuthAPIFactory m_makeAPI;
    bool m_retainsInjectedAPI = false;
    std::shared_ptr<AuthSessionPersistence> m_persistence;
    AuthBackgroundScheduler m_backgroundScheduler;
    TimeSource m_time;
    std::chrono::milliseconds m_refreshRetryDelay;
    int m_passingRefreshFailures = 0; // in a row, since the last renewal or credential change
    LoginProvider m_builtInProvider;
    std::optional<RunningTask> m_loginTask;
    std::optional<ActiveLogin> m_activeLogin;
    std::optional<RefreshTask> m_activeRefreshTask;
    quint64 m_refreshTaskGeneration = 0;
    std::optional<RunningTask> m_refreshTimer;
    quint64 m_timerIds = 0;
    quint64 m_credentialGeneration = 0;
    bool m_credentialMutationInProgress = false;
    std::vector<AsyncResult<void>> m_sessionRestoreWaiters;
    QString m_restoreFailureMessage;
    bool m_sessionKeptForThisRunOnly = false;
    void setSessionKeptForThisRunOnly(bool only);
};

} // namespace veltrana
