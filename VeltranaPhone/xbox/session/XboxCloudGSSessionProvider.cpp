/*
 * Finds the session of an account in three places in turn: the stored sessions, a login already
 * running, or a new login. Stored and pending entries sit in two maps under the account's
 * authorization identifier, and a rising sequence number tells which login an entry belongs to. A
 * separate generation number rises when all accounts are invalidated, so a login that outlives
 * that moment is not stored. Code after a co_await must expect both maps to have changed, because
 * other calls can run in between.
 */
#include "VeltranaPhone/xbox/session/XboxCloudGSSessionProvider.h"

#include "VeltranaPhone/model/XboxTextRules.h"
#include "VeltranaPhone/xbox/session/XboxCloudCompatibilityProfile.h"

namespace veltrana::xbox {

namespace {

using OfferingError = XboxCloudOfferingServiceError;

// Touches nothing of the provider: it gets copies, so the provider stays free while it runs.
QCoro::Task<XboxCloudGSSession> runLogin(std::shared_ptr<XboxXSTSCredentialProviding> credentialProvider,
                                         XboxCloudAuthorizedAccount account, NowFunction now,
                                         XboxCloudOfferingServiceConfiguration configuration,
                                         std::shared_ptr<HTTPTransport> transport, XboxLiveRelyingParty relyingParty,
                                         CancellationToken cancel)
{
    const XboxXSTSCredential credential = co_await credentialProvider->credential(account, relyingParty, cancel);
    // The credential needs more than 30 seconds left: at 12:00:00 an expiry of 12:00:30 is refused
    // and 12:00:31 passes.
    if (credential.relyingParty != relyingParty || credential.expiresAt <= now().addSecs(30))
        throw OfferingError(OfferingError::Kind::accountUnavailable);
    const XboxCloudOfferingService service(std::move(configuration), std::move(transport), now);
    // Awaited here rather than handed on as a task, because the service is a local that must
    // outlive the request.
    co_return co_await service.requestGSSession(credential, cancel);
}

} // namespace

std::shared_ptr<XboxCloudGSSessionProvider> XboxCloudGSSessionProvider::make(Parts parts)
{
    // The constructor is private, so std::make_shared cannot call it. Shared ownership is
    // required, since session() calls shared_from_this().
    return std::shared_ptr<XboxCloudGSSessionProvider>(new XboxCloudGSSessionProvider(std::move(parts)));
}

QStringList XboxCloudGSSessionProvider::storedAccountKeys() const
{
    QStringList keys;
    for (const auto &[key, stored] : m_sessions)
        keys << key;
    return keys;
}

QCoro::Task<XboxCloudGSSession> XboxCloudGSSessionProvider::session(XboxCloudAuthorizedAccount account, CancellationToken cancel)
{
    // Keeps the provider alive across the awaits below, even if its last outside owner lets go
    // meanwhile.
    const auto self = shared_from_this();
    cancel.throwIfCancelled();
    const QDateTime now = m_parts.now();
    const QString key = account.authorizationIdentifier;
    if (trimmedWhitespaceAndNewlines(key).isEmpty() || !(account.expiresAt > now))
        throw OfferingError(OfferingError::Kind::accountUnavailable);

    // Returned outside the look-up's scope: a co_return from within it lost the stored session for
    // every second caller under g++ 12, which then logged in again.
    std::optional<XboxCloudGSSession> fresh;
    if (const auto stored = m_sessions.find(key); stored != m_sessions.end()) {
        const double secondsLeft = double(now.msecsTo(stored->second.session.expiresAt)) / 1000.0;
        // A session with exactly the minimum lifetime left counts as stale and leads to a new
        // login.
        if (secondsLeft > XboxCloudCompatibilityProfile::production().minimumGSSessionLifetime)
            fresh = stored->second.session;
    }
    if (fresh)
        co_return *fresh;

    // Joined outside the look-up's scope too, for the same reason.
    std::optional<SharedTask<XboxCloudGSSession>> running;
    if (const auto pending = m_pendingSessions.find(key); pending != m_pendingSessions.end())
        running = pending->second.task;
    if (running) {
        const SharedTask<XboxCloudGSSession> task = *running;
        // Cancelling this wait concerns this caller; the shared login has its own cancellation
        // source.
        XboxCloudGSSession joined = co_await task.wait(cancel);
        cancel.throwIfCancelled();
        co_return joined;
    }

    // The stale entry goes before the login starts, so a failed login leaves no old session
    // behind.
    m_sessions.erase(key);
    const quint64 generation = m_generation;
    const quint64 sequence = ++m_sequence;
    auto loginCancel = std::make_shared<CancellationSource>();
    const SharedTask<XboxCloudGSSession> task(runLogin(m_parts.credentialProvider, account, m_parts.now, m_parts.configuration,
                                                       m_parts.transport, m_parts.relyingParty, loginCancel->token()));
    m_pendingSessions[key] = PendingSession{sequence, task, loginCancel};

    XboxCloudGSSession session;
    try {
        // Waited without the caller's token: the session of this login is stored even when the
        // caller has gone, so the next caller does not log in again.
        session = co_await task.wait();
    } catch (...) {
        // invalidateSession() may have dropped this entry and a later call may have put a newer
        // login under the same key, hence the check by sequence.
        removePendingIfOwn(key, sequence);
        throw;
    }
    // invalidateAll() ran during the wait and has already emptied the pending map, so an entry
    // found there now belongs to another login and is left alone.
    if (m_generation != generation)
        throw CancellationError();
    removePendingIfOwn(key, sequence);
    m_sessions[key] = StoredSession{sequence, session};
    trimStoredSessions();
    cancel.throwIfCancelled();
    co_return session;
}

void XboxCloudGSSessionProvider::removePendingIfOwn(const QString &key, quint64 sequence)
{
    if (const auto pending = m_pendingSessions.find(key); pending != m_pendingSessions.end() && pending->second.sequence == sequence)
        m_pendingSessions.erase(pending);
}

void XboxCloudGSSessionProvider::trimStoredSessions()
{
    // Age is the order in which logins started, not last use: with sequences 3, 5 and 6 stored, 3
    // is dropped.
    while (m_sessions.size() > std::size_t(maximumStoredSessions)) {
        auto oldest = m_sessions.begin();
        for (auto it = m_sessions.begin(); it != m_sessions.end(); ++it)
            if (it->second.sequence < oldest->second.sequence)
                oldest = it;
        m_sessions.erase(oldest);
    }
}

void XboxCloudGSSessionProvider::invalidateAll()
{
    ++m_generation;
    // Moved to a local first, so the loop below does not walk a member map that a resumed waiter
    // might change.
    auto pending = std::move(m_pendingSessions);
    m_pendingSessions.clear();
    m_sessions.clear();
    for (auto &[key, entry] : pending)
        entry.cancel->cancel();
}

QCoro::Task<> XboxCloudGSSessionProvider::invalidateSession(XboxCloudAuthorizedAccount account)
{
    const QString key = account.authorizationIdentifier;
    if (const auto pending = m_pendingSessions.find(key); pending != m_pendingSessions.end()) {
        // Copied out because erasing the entry destroys its own pointer to the source.
        const auto cancel = pending->second.cancel;
        m_pendingSessions.erase(pending);
        cancel->cancel();
    }
    m_sessions.erase(key);
    co_return;
}

QCoro::Task<> XboxCloudGSSessionProvider::discardLocalCredentials()
{
    invalidateAll();
    co_return;
}

QCoro::Task<> XboxCloudGSSessionProvider::invalidateLocalCredentials()
{
    invalidateAll();
    co_return;
}

} // namespace veltrana::xbox
