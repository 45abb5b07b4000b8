#include "VeltranaPhone/gfn/auth/AuthManager.h"

#include "VeltranaPhone/core/Errors.h"
#include "VeltranaPhone/core/BootTimeClock.h"
#include "VeltranaPhone/gfn/auth/NVIDIAAuthAPI.h"
#include "VeltranaPhone/storage/AppPersistenceStore.h"
#include "VeltranaPhone/storage/KeychainError.h"
#include "VeltranaPhone/net/NetworkAccessHTTPTransport.h"

#include <QNetworkAccessManager>
#include <QPointer>

#include <utility>

namespace veltrana {

AuthAPIFactory defaultAuthAPIFactory(GFNAuthConfiguration configuration)
{
    return [configuration]() -> std::shared_ptr<NVIDIAAuthAPIClient> {
        // The login service is one of the deployment's TLS peers: it trusts the configured
        // authority too. An unreadable authority file leaves the system's trust, and the sign-in
        // then fails as a secure-connection error that the sign-in screen shows.
        QList<QSslCertificate> trusted;
        try {
            trusted = configuration.trustedCertificates();
        } catch (const std::exception &error) {
            qWarning("[Auth] certificate authority: %s", error.what());
        }
        auto transport = std::make_shared<NetworkAccessHTTPTransport>(std::move(trusted));
        return std::make_shared<NVIDIAAuthAPI>(configuration, std::move(transport), TimeSource::system());
    };
}

LoginProvider builtInNVIDIAProvider(const GFNAuthConfiguration &configuration)
{
    return LoginProvider{configuration.nvidiaIdpId, QStringLiteral("NVIDIA"), QStringLiteral("NVIDIA"),
                         configuration.defaultStreamingServiceUrl, 0};
}

RequiredHooks AuthManagerParts::requiredHooks() const
{
    RequiredHooks hooks(QStringLiteral("AuthManagerParts"));
    hooks("backgroundScheduler.cancel", backgroundScheduler.cancel)("backgroundScheduler.submit",
                                                                    backgroundScheduler.submit);
    return hooks;
}

AuthManager::AuthManager(AuthManagerParts parts, QObject *parent)
    : QObject(parent),
      m_api((parts.requiredHooks().check(), std::move(parts.api))),
      m_makeAPI(std::move(parts.makeAPI)),
      m_retainsInjectedAPI(m_api != nullptr),
      m_persistence(std::move(parts.persistence)),
      m_backgroundScheduler(std::move(parts.backgroundScheduler)),
      m_time(std::move(parts.time)),
      m_refreshRetryDelay(parts.refreshRetryDelay),
      m_builtInProvider(std::move(parts.builtInProvider))
{
    // What the application leaves out comes from the application's own services.
    if (!m_makeAPI || m_builtInProvider.code.isEmpty()) {
        const GFNAuthConfiguration configuration = GFNAuthConfiguration::standard();
        if (!m_makeAPI)
            m_makeAPI = defaultAuthAPIFactory(configuration);
        if (m_builtInProvider.code.isEmpty())
            m_builtInProvider = builtInNVIDIAProvider(configuration);
    }
    if (!m_persistence) // the shared store lives as long as the application; it is not ours to free
        m_persistence = std::shared_ptr<AuthSessionPersistence>(&AppPersistenceStore::shared(), [](auto *) {});
    if (!m_time.now)
        m_time.now = [] { return QDateTime::currentDateTimeUtc(); };
    if (!m_time.sleep)
        m_time.sleep = [](std::chrono::milliseconds duration, CancellationToken token) {
            return bootClockSleep(duration, std::move(token));
        };
    setSession(std::move(parts.session));
}

// Work still in flight holds only a QPointer to the manager and ends at its next check; what
// waits (the renewal timer's sleep, a sign-in's polling, a renewal) is cancelled here, or a wait
// of hours would keep its coroutine alive past the manager, to the end of the process.
AuthManager::~AuthManager()
{
    // No pendingWorkChanged: nobody may look at a manager that is going.
    for (auto *task : {&m_loginTask, &m_refreshTimer})
        if (auto running = std::exchange(*task, std::nullopt))
            running->cancel.cancel();
    if (auto refresh = std::exchange(m_activeRefreshTask, std::nullopt))
        refresh->cancel.cancel();
}

void AuthManager::setSession(std::optional<AuthSession> session)
{
    m_session = std::move(session);
    if (!m_session)
        setSessionKeptForThisRunOnly(false);
    emit sessionChanged();
    // A sign-in or sign-out since the restore makes its failure old news.
    setRestoreFailureMessage(QString());
}

void AuthManager::setLoginPhase(LoginPhase phase)
{
    if (m_loginPhase == phase)
        return;
    m_loginPhase = std::move(phase);
    emit loginPhaseChanged();
}

void AuthManager::setStartupPhase(AuthStartupPhase phase)
{
    if (m_startupPhase == phase)
        return;
    m_startupPhase = phase;
    emit startupPhaseChanged();
}

void AuthManager::setCredentialMutationInProgress(bool inProgress)
{
    if (m_credentialMutationInProgress == inProgress)
        return;
    m_credentialMutationInProgress = inProgress;
    emit credentialMutationInProgressChanged();
}

void AuthManager::advanceCredentialGeneration()
{
    ++m_credentialGeneration;
    // Failures of the credential that was current count no more against the next one.
    m_passingRefreshFailures = 0;
    emit credentialGenerationChanged();
}

template <typename Task>
void AuthManager::cancelAndClearTask(std::optional<Task> &task)
{
    if (!task)
        return;
    // Cleared before cancelling: a task that ends inside cancel() finds its slot already free.
    CancellationSource source = task->cancel;
    task.reset();
    source.cancel();
    emit pendingWorkChanged();
}

void AuthManager::cancelAndClear(std::optional<RunningTask> &task)
{
    cancelAndClearTask(task);
}

void AuthManager::cancelAndClearRefreshTask()
{
    cancelAndClearTask(m_activeRefreshTask);
}

void AuthManager::dropLoginClient()
{
    if (!m_retainsInjectedAPI)
        m_api.reset();
}

std::shared_ptr<NVIDIAAuthAPIClient> AuthManager::currentAPI()
{
    if (!m_api)
        m_api = m_makeAPI();
    return m_api;
}

QCoro::Task<> AuthManager::persistSession(AuthSession session, quint64 generation, CancellationToken token)
{
    token.throwIfCancelled();
    if (m_credentialMutationInProgress || m_credentialGeneration != generation)
        throw CancellationError();
    const auto persistence = m_persistence;
    const std::uint64_t resetGeneration = persistence->authCredentialResetGeneration();
    QPointer<AuthManager> self(this);
    try {
        co_await persistence->saveAuthSession(authSessionToStoredJson(session), generation, resetGeneration);
    } catch (const KeychainError &) {
        // Never kept anywhere else instead: the user is told the sign-in will not be remembered.
        if (self && m_credentialGeneration == generation)
            setSessionKeptForThisRunOnly(true);
        throw;
    }
    if (self && m_credentialGeneration == generation)
        setSessionKeptForThisRunOnly(false);
}

void AuthManager::setSessionKeptForThisRunOnly(bool only)
{
    if (m_sessionKeptForThisRunOnly == only)
        return;
    m_sessionKeptForThisRunOnly = only;
    emit credentialKeptChanged();
}

} // namespace veltrana
