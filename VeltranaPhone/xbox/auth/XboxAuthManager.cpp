/*
 * Holds the Xbox sign-in state in memory, restores it from the stored session at startup, and
 * tears it down on a data reset or deactivation. State changes go through setters that emit a
 * signal only when the value differs. Work that suspends notes the credential generation first and
 * compares it afterwards, so a result that arrives after invalidatePendingWork() is not applied.
 * The OAuth and account clients are created on first use and dropped at teardown, except for an
 * injected OAuth client.
 */
#include "VeltranaPhone/xbox/auth/XboxAuthManager.h"

#include "VeltranaPhone/model/XboxTextRules.h"
#include "VeltranaPhone/net/NetworkAccessHTTPTransport.h"
#include "VeltranaPhone/storage/KeychainError.h"

#include <QNetworkAccessManager>
#include <QPointer>
#include <QSet>

#include <cmath>

namespace veltrana::xbox {

namespace {

std::shared_ptr<HTTPTransport> ephemeralTransport()
{
    // A manager of its own with no cookie jar and no cache: nothing of the sign-in outlives it.
    auto session = std::make_shared<QNetworkAccessManager>();
    // QNetworkAccessManager creates a cookie jar by itself unless one has been set, so the
    // explicit null is what keeps cookies out.
    session->setCookieJar(nullptr);
    session->setCache(nullptr);
    return std::make_shared<NetworkAccessHTTPTransport>(std::move(session));
}

// Scopes are compared as sets, so order and repeats do not matter: "openid profile" matches
// "profile openid", but one scope more or less makes the session foreign.
bool belongsTo(const XboxAuthSession &session, const MicrosoftDeviceCodeOAuthConfiguration &configuration)
{
    const QSet<QString> stored(session.scopes.cbegin(), session.scopes.cend());
    const QSet<QString> configured(configuration.scopes().cbegin(), configuration.scopes().cend());
    return session.tenant == configuration.tenant() && session.clientID == configuration.clientID()
           && stored == configured;
}

enum class LoadFailure { nothingStored, unavailable, undecodable };

// Only a stored item that cannot be what we wrote is worth deleting: "nothing stored" needs no
// deletion and a locked or unreachable secure store says nothing about the item it keeps.
LoadFailure classifyLoadFailure(std::exception_ptr failure)
{
    try {
        // Rethrowing is how the type behind an exception_ptr is found. Types not named below count
        // as unavailable, so an unfamiliar error never costs the user the stored session.
        std::rethrow_exception(failure);
    } catch (const KeychainError &error) {
        if (error.failure() == KeychainAccessError::Kind::itemNotFound || (error.status() == 0 && !error.failure()))
            return LoadFailure::nothingStored;
        return LoadFailure::unavailable;
    } catch (const XboxAuthError &) {
        return LoadFailure::undecodable;
    } catch (const JSONDecodeError &) {
        return LoadFailure::undecodable;
    } catch (...) {
        return LoadFailure::unavailable;
    }
}

} // namespace

// m_retainsInjectedOAuthClient reads m_oauthClient, not the emptied parts, so m_oauthClient must
// stay declared before it in the class. An initial account counts only together with an initial
// session, and with a session the phase starts at ready, which turns restorePersistedSession()
// into a no-op.
XboxAuthManager::XboxAuthManager(XboxAuthManagerParts parts, QObject *parent)
    : QObject(parent), m_configuration(std::move(parts.configuration)), m_oauthClient(std::move(parts.oauthClient)),
      m_retainsInjectedOAuthClient(m_oauthClient != nullptr),
      m_accountAuthorizationClientFactory(std::move(parts.accountAuthorizationClientFactory)),
      m_credentialLifecycle(std::move(parts.credentialLifecycle)), m_persistence(parts.persistence),
      m_catalogCache(std::move(parts.catalogCache)), m_now(std::move(parts.now)), m_sleep(std::move(parts.sleep)),
      m_makeOAuthTransport(std::move(parts.makeOAuthTransport))
{
    if (!m_now)
        m_now = [] { return QDateTime::currentDateTimeUtc(); };
    if (!m_sleep)
        m_sleep = systemSleep;
    if (!m_makeOAuthTransport)
        m_makeOAuthTransport = ephemeralTransport;
    m_session = std::move(parts.initialSession);
    if (m_session)
        m_authorizedAccount = std::move(parts.initialAccount);
    if (m_authorizedAccount)
        m_catalogAccountScope = m_authorizedAccount->activityScopeIdentifier;
    else if (m_session)
        m_catalogAccountScope = normalizedActivityScopeIdentifier(m_session->activityScopeIdentifier);
    m_startupPhase = m_session ? XboxAuthStartupPhase::ready : XboxAuthStartupPhase::pending;
    if (m_authorizedAccount)
        scheduleAuthorizedAccountRefresh(*m_authorizedAccount, 0);
    if (m_persistence) {
        m_persistence->observeXboxAuthCredentialReset(this, [this] {
            // A QCoro task starts running at once, so the state in memory is cleared before this
            // callback returns; dropping the task object does not stop the rest.
            QCoro::Task<> ending = endAccountForDataReset();
            static_cast<void>(ending);
        });
    }
}

QCoro::Task<> XboxAuthManager::endAccountForDataReset()
{
    // The stored credential is gone; the account in memory goes with it, and so does every task
    // that could still authorise it or store a renewed credential again.
    invalidatePendingWork();
    setSession(std::nullopt);
    setAuthorizedAccount(std::nullopt);
    m_catalogAccountScope.reset();
    setAuthorization(std::nullopt);
    setSignInState(XboxSignInState::idle());
    dropClients();
    // The local copy keeps the lifecycle object alive while the coroutine is suspended. No member
    // is touched after the wait, so the manager may be destroyed in the meantime.
    if (const auto lifecycle = m_credentialLifecycle)
        co_await lifecycle->discardLocalCredentials();
}

// Asks running work to stop but does not wait for it; that work can therefore resume after the
// manager is gone.
XboxAuthManager::~XboxAuthManager()
{
    if (m_activeRefresh)
        m_activeRefresh->cancel.cancel();
    if (m_activeAuthorization)
        m_activeAuthorization->cancel.cancel();
    if (m_scheduledRefresh)
        m_scheduledRefresh->cancel();
}

// NaN and negative values become 0 and infinity becomes longestSleepSeconds, all before the cast,
// which would be undefined for values outside the integer range. 2.5 gives 2500 ms; fractions of a
// millisecond are cut off.
std::chrono::milliseconds XboxAuthManager::clampedSleepDuration(double seconds)
{
    if (std::isnan(seconds) || seconds < 0)
        seconds = 0;
    seconds = std::min(seconds, longestSleepSeconds);
    return std::chrono::milliseconds(static_cast<qint64>(seconds * 1000.0));
}

// An account expiring exactly now is already invalid. The answer changes with the clock, without
// any signal.
bool XboxAuthManager::isValid(const XboxCloudAuthorizedAccount &account) const
{
    return !trimmedWhitespaceAndNewlines(account.authorizationIdentifier).isEmpty() && account.expiresAt > m_now();
}

bool XboxAuthManager::isSignedIn() const
{
    return m_authorizedAccount && isValid(*m_authorizedAccount);
}

void XboxAuthManager::setSession(std::optional<XboxAuthSession> session)
{
    if (m_session == session)
        return;
    m_session = std::move(session);
    emit sessionChanged();
}

void XboxAuthManager::setAuthorizedAccount(std::optional<XboxCloudAuthorizedAccount> account)
{
    if (m_authorizedAccount == account)
        return;
    m_authorizedAccount = std::move(account);
    emit authorizedAccountChanged();
}

void XboxAuthManager::setAuthorization(std::optional<MicrosoftDeviceAuthorization> authorization)
{
    if (m_authorization == authorization)
        return;
    m_authorization = std::move(authorization);
    emit authorizationChanged();
}

// The device authorisation follows the state: awaitingUser publishes it, polling leaves it on
// show, and other states clear it. This happens before the equality check, so it is put right even
// when the state is unchanged, and authorizationChanged comes before signInStateChanged.
void XboxAuthManager::setSignInState(XboxSignInState state)
{
    if (state.kind == XboxSignInState::Kind::awaitingUser)
        setAuthorization(state.authorization);
    else if (state.kind != XboxSignInState::Kind::polling)
        setAuthorization(std::nullopt);
    if (m_signInState == state)
        return;
    m_signInState = std::move(state);
    emit signInStateChanged();
}

void XboxAuthManager::setStartupPhase(XboxAuthStartupPhase phase)
{
    if (m_startupPhase == phase)
        return;
    m_startupPhase = phase;
    emit startupPhaseChanged();
}

std::shared_ptr<XboxOAuthClient> XboxAuthManager::resolvedOAuthClient()
{
    if (!m_oauthClient)
        m_oauthClient = std::make_shared<MicrosoftDeviceCodeOAuthClient>(
            m_makeOAuthTransport(), TimeSource{m_now, systemSleep, [] { return QUuid::createUuid(); }});
    return m_oauthClient;
}

std::shared_ptr<XboxCloudAccountAuthorizationClient> XboxAuthManager::resolvedAccountAuthorizationClient()
{
    if (!m_accountAuthorizationClient)
        m_accountAuthorizationClient = m_accountAuthorizationClientFactory();
    return m_accountAuthorizationClient;
}

// An injected OAuth client must survive, because resolvedOAuthClient() would otherwise replace it
// with a real one. The account client can go, as its factory makes another.
void XboxAuthManager::dropClients()
{
    if (!m_retainsInjectedOAuthClient)
        m_oauthClient.reset();
    m_accountAuthorizationClient.reset();
}

void XboxAuthManager::cancelRenewal()
{
    if (m_activeRefresh)
        m_activeRefresh->cancel.cancel();
    m_activeRefresh.reset();
}

void XboxAuthManager::cancelXboxAuthorizationTask()
{
    if (m_activeAuthorization)
        m_activeAuthorization->cancel.cancel();
    m_activeAuthorization.reset();
}

void XboxAuthManager::cancelAuthorizedAccountRefresh()
{
    // Counts up even when nothing is scheduled, so a number noted before this call no longer
    // matches.
    ++m_authorizedAccountRefreshGeneration;
    if (m_scheduledRefresh)
        m_scheduledRefresh->cancel();
    m_scheduledRefresh.reset();
}

void XboxAuthManager::invalidatePendingWork()
{
    // The generation moves before the cancellations, so anything that resumes because of them
    // already sees the new value.
    ++m_credentialGeneration;
    cancelRenewal();
    cancelXboxAuthorizationTask();
    cancelAuthorizedAccountRefresh();
}

QCoro::Task<> XboxAuthManager::deleteStoredSession(quint64 generation, quint64 resetGeneration)
{
    try {
        co_await m_persistence->deleteXboxAuthSession(generation, resetGeneration);
    } catch (...) {
        // The item stays; the next restore meets it again and decides anew.
    }
}

QCoro::Task<> XboxAuthManager::removeSnapshots(QString scope)
{
    const auto cache = m_catalogCache;
    if (!cache)
        co_return;
    try {
        co_await cache->removeSnapshots(std::move(scope));
    } catch (const std::exception &) {
        // The cache keeps the snapshots out of memory and has logged the failed write; the
        // account's clean-up goes on.
    }
}

// Runs once, from pending only; the phase changes before the first suspension, which keeps a
// second call out. Unless the manager is destroyed, each path past that point ends in ready,
// including a failed load or deletion.
QCoro::Task<> XboxAuthManager::restorePersistedSession()
{
    if (isBlocked() || m_startupPhase != XboxAuthStartupPhase::pending)
        co_return;
    setStartupPhase(XboxAuthStartupPhase::restoringSession);
    if (!m_configuration) {
        setStartupPhase(XboxAuthStartupPhase::ready);
        co_return;
    }
    // The manager can be destroyed during a wait, so self is checked after each one before members
    // are used. Both generations are read before loading, so a reset in between shows up as a
    // difference.
    QPointer<XboxAuthManager> self(this);
    const quint64 generation = m_credentialGeneration;
    const quint64 resetGeneration = m_persistence->xboxAuthCredentialResetGeneration();
    std::optional<XboxAuthSession> loaded;
    std::exception_ptr failure;
    try {
        const QJsonObject stored = co_await m_persistence->loadXboxAuthSession();
        loaded = XboxAuthSession::fromJson(stored);
    } catch (...) {
        // Kept for later because C++ forbids co_await inside a catch handler, and the clean-up
        // below has to wait for the deletion.
        failure = std::current_exception();
    }
    if (!self)
        co_return;

    if (failure) {
        if (classifyLoadFailure(failure) == LoadFailure::undecodable && m_credentialGeneration == generation) {
            co_await deleteStoredSession(generation, resetGeneration);
            if (!self)
                co_return;
        }
    } else if (loaded && !isBlocked() && m_credentialGeneration == generation) {
        if (belongsTo(*loaded, *m_configuration)) {
            // Set ahead of the session, so the scope already fits when sessionChanged goes out.
            m_catalogAccountScope = normalizedActivityScopeIdentifier(loaded->activityScopeIdentifier);
            setSession(std::move(loaded));
        } else {
            co_await deleteStoredSession(generation, resetGeneration);
            if (!self)
                co_return;
        }
    }
    setStartupPhase(XboxAuthStartupPhase::ready);
}

// Ends the account in memory but keeps the session and its stored item, unlike
// endAccountForDataReset(). When blocked, the state is left as it is, yet the clients are still
// dropped and local credentials invalidated.
QCoro::Task<> XboxAuthManager::deactivate()
{
    QPointer<XboxAuthManager> self(this);
    if (!isBlocked()) {
        invalidatePendingWork();
        setAuthorizedAccount(std::nullopt);
        setSignInState(XboxSignInState::idle());
    }
    dropClients();
    if (const auto lifecycle = m_credentialLifecycle)
        co_await lifecycle->invalidateLocalCredentials();
}

} // namespace veltrana::xbox
