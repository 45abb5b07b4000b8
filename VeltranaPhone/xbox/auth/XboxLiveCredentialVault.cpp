/*
 * Keeps sets of XSTS credentials under a trimmed identifier and looks them up by relying party.
 * storeAuthorization checks a whole set first, then stores it with a rising sequence number and
 * may start an enrichment that fetches optional parties in the background. When that run ends,
 * enrich merges what fits, and the finished result wakes waiting callers of credential, which then
 * look everything up again. The sequence number ties a run to the entry that started it and also
 * decides which entry is dropped first.
 */
#include "VeltranaPhone/xbox/auth/XboxLiveCredentialVault.h"

#include "VeltranaPhone/model/XboxTextRules.h"

namespace veltrana::xbox {

namespace {

XboxLiveAuthorizationError invalidPayload()
{
    return XboxLiveAuthorizationError(XboxLiveAuthorizationError::Kind::invalidPayload);
}

// Compared with a strict greater-than: a credential with exactly 30000 ms left is refused, one
// with 30001 ms is usable.
constexpr qint64 validityMarginMs = 30000;

} // namespace

XboxLiveCredentialVault::XboxLiveCredentialVault(NowFunction now) : m_now(std::move(now)) {}

// An enrichment coroutine owns its arguments and can outlive the vault; once cancelled, it skips
// the call to enrich when it resumes.
XboxLiveCredentialVault::~XboxLiveCredentialVault()
{
    for (auto &[identifier, stored] : m_authorizations) {
        if (stored.pendingEnrichment)
            stored.pendingEnrichment->cancel->cancel();
    }
}

bool XboxLiveCredentialVault::isUsable(const XboxXSTSCredential &credential) const
{
    return m_now().msecsTo(credential.expiresAt) > validityMarginMs;
}

XboxCloudAuthorizedAccount XboxLiveCredentialVault::storeAuthorization(
    const QString &identifier, const QList<XboxXSTSCredential> &credentials,
    const std::optional<QSet<XboxLiveRelyingParty>> &requiredRelyingParties,
    const QSet<XboxLiveRelyingParty> &optionalRelyingParties, XboxCredentialEnrichment enrichment)
{
    const QString trimmed = trimmedWhitespaceAndNewlines(identifier);
    const qsizetype bytes = utf8Length(trimmed);
    if (bytes < 1 || bytes > 256 || credentials.isEmpty())
        throw invalidPayload();
    std::map<XboxLiveRelyingParty, XboxXSTSCredential> byParty;
    for (const XboxXSTSCredential &credential : credentials) {
        // A failed emplace means a second credential for the same party, which rejects the whole
        // set rather than picking one.
        if (!isUsable(credential) || !byParty.emplace(credential.relyingParty, credential).second)
            throw invalidPayload();
    }
    QSet<XboxLiveRelyingParty> required;
    if (requiredRelyingParties) {
        required = *requiredRelyingParties;
    } else {
        for (const auto &entry : byParty)
            required.insert(entry.first);
    }
    QList<XboxXSTSCredential> requiredCredentials;
    for (const XboxXSTSCredential &credential : credentials) {
        if (required.contains(credential.relyingParty))
            requiredCredentials << credential;
    }
    // Duplicates are already ruled out, so equal counts prove that each required party has its
    // credential: two required and one found is refused.
    if (required.isEmpty() || requiredCredentials.size() != required.size())
        throw invalidPayload();
    const QString userHash = requiredCredentials.first().userHash;
    QDateTime expiresAt = requiredCredentials.first().expiresAt;
    std::optional<QString> displayName;
    for (const XboxXSTSCredential &credential : std::as_const(requiredCredentials)) {
        if (credential.userHash != userHash)
            throw invalidPayload();
        // The account lives as long as its shortest required credential: with expiries of 12:00
        // and 11:40 it ends at 11:40. Credentials outside the required set do not shorten it.
        expiresAt = std::min(expiresAt, credential.expiresAt);
        if (!displayName && credential.gamertag)
            displayName = credential.gamertag;
    }
    // Optional parties and the enrichment function must come together or not at all; one without
    // the other is refused.
    if (optionalRelyingParties.size() > maximumOptionalRelyingParties || (optionalRelyingParties.isEmpty() == bool(enrichment)))
        throw invalidPayload();
    for (const XboxLiveRelyingParty &party : optionalRelyingParties) {
        if (byParty.contains(party))
            throw invalidPayload();
    }

    // The argument checks end here, before the first change to a member, so a rejected call leaves
    // an earlier authorization and its enrichment running.
    const quint64 sequence = ++m_nextSequence;
    if (const auto existing = m_authorizations.find(trimmed);
        existing != m_authorizations.end() && existing->second.pendingEnrichment)
        existing->second.pendingEnrichment->cancel->cancel();
    StoredAuthorization &stored = m_authorizations[trimmed];
    stored = StoredAuthorization{sequence, std::move(byParty), std::nullopt};
    if (enrichment) {
        PendingEnrichment pending{optionalRelyingParties, std::make_shared<CancellationSource>(), AsyncResult<void>()};
        // Must be stored before runEnrichment is called: the coroutine starts at once, and if it
        // finishes without suspending, enrich already needs to find this entry.
        stored.pendingEnrichment = pending;
        runEnrichment(QPointer<XboxLiveCredentialVault>(this), trimmed, sequence, optionalRelyingParties,
                      std::move(enrichment), pending.cancel, pending.finished);
    }
    trimStoredAuthorizations();
    return XboxCloudAuthorizedAccount{trimmed, makeActivityScopeIdentifier(userHash), displayName, expiresAt};
}

// Static and with arguments by value, because the caller's references and even the vault may be
// gone when the coroutine resumes.
QCoro::Task<> XboxLiveCredentialVault::runEnrichment(QPointer<XboxLiveCredentialVault> vault, QString identifier,
                                                     quint64 sequence, QSet<XboxLiveRelyingParty> relyingParties,
                                                     XboxCredentialEnrichment enrichment,
                                                     std::shared_ptr<CancellationSource> cancel,
                                                     AsyncResult<void> finished)
{
    QList<XboxXSTSCredential> delivered;
    try {
        const CancellationToken token = cancel->token();
        delivered = co_await enrichment(token);
    } catch (...) {
        // The operation promises not to fail; should it, nothing was delivered.
    }
    if (!cancel->isCancelled() && vault)
        vault->enrich(identifier, sequence, relyingParties, delivered);
    // Set after enrich, so a woken caller sees the merged credentials, and also after a failure or
    // cancellation, so that no caller is left waiting.
    finished.setValue();
}

void XboxLiveCredentialVault::enrich(const QString &identifier, quint64 sequence,
                                     const QSet<XboxLiveRelyingParty> &relyingParties,
                                     const QList<XboxXSTSCredential> &delivered)
{
    const auto found = m_authorizations.find(identifier);
    if (found == m_authorizations.end())
        return;
    StoredAuthorization &stored = found->second;
    // A different sequence means that the identifier was stored again since this run began; its
    // results must not leak into the newer entry.
    if (stored.sequence != sequence || !stored.pendingEnrichment
        || stored.pendingEnrichment->relyingParties != relyingParties)
        return;
    QSet<QString> hashes;
    for (const auto &entry : stored.credentials)
        hashes.insert(entry.second.userHash);
    // Credentials outside the required set are stored without a hash comparison, so several hashes
    // can be present; then there is no single user to match and nothing is added.
    if (hashes.size() == 1) {
        const QString userHash = *hashes.cbegin();
        for (const XboxXSTSCredential &credential : delivered) {
            if (relyingParties.contains(credential.relyingParty) && credential.userHash == userHash
                && isUsable(credential) && !stored.credentials.contains(credential.relyingParty))
                stored.credentials.emplace(credential.relyingParty, credential);
        }
    }
    // Cleared even when some parties were not delivered, so later requests for them fail at once
    // instead of waiting.
    stored.pendingEnrichment.reset();
}

void XboxLiveCredentialVault::trimStoredAuthorizations()
{
    // The entry just stored has the highest sequence and therefore survives: with 5, 6 and a new
    // 7, entry 5 is cancelled and removed.
    while (m_authorizations.size() > maximumAuthorizations) {
        auto oldest = m_authorizations.begin();
        for (auto it = m_authorizations.begin(); it != m_authorizations.end(); ++it) {
            if (it->second.sequence < oldest->second.sequence)
                oldest = it;
        }
        if (oldest->second.pendingEnrichment)
            oldest->second.pendingEnrichment->cancel->cancel();
        m_authorizations.erase(oldest);
    }
}

QCoro::Task<XboxXSTSCredential> XboxLiveCredentialVault::credential(XboxCloudAuthorizedAccount account,
                                                                    XboxLiveRelyingParty relyingParty,
                                                                    CancellationToken cancel)
{
    QPointer<XboxLiveCredentialVault> self(this);
    bool waited = false;
    while (true) {
        if (!self)
            throw XboxLiveAuthorizationError(XboxLiveAuthorizationError::Kind::accountNotAuthorized);
        // The account needs just some time left, without the 30 s margin; a credential with 20 s
        // left still fails at isUsable below, with the same error kind.
        if (trimmedWhitespaceAndNewlines(account.authorizationIdentifier).isEmpty()
            || !(account.expiresAt > m_now()))
            throw XboxLiveAuthorizationError(XboxLiveAuthorizationError::Kind::credentialExpired);
        const auto found = m_authorizations.find(account.authorizationIdentifier);
        if (found == m_authorizations.end())
            throw XboxLiveAuthorizationError(XboxLiveAuthorizationError::Kind::accountNotAuthorized);
        const StoredAuthorization &stored = found->second;
        if (const auto credential = stored.credentials.find(relyingParty); credential != stored.credentials.end()) {
            if (!isUsable(credential->second))
                throw XboxLiveAuthorizationError(XboxLiveAuthorizationError::Kind::credentialExpired);
            co_return credential->second;
        }
        // A caller waits at most once. If the party is still absent after that, even because a new
        // enrichment has replaced the old one, the answer is credentialUnavailable.
        if (waited || !stored.pendingEnrichment || !stored.pendingEnrichment->relyingParties.contains(relyingParty))
            throw XboxLiveAuthorizationError::credentialUnavailable(relyingParty);
        cancel.throwIfCancelled();
        // Copied out of the map because the entry behind stored can be erased or replaced during
        // the wait; the loop then starts over with a fresh lookup.
        const AsyncResult<void> finished = stored.pendingEnrichment->finished;
        co_await finished.wait(cancel);
        cancel.throwIfCancelled();
        waited = true;
    }
}

void XboxLiveCredentialVault::invalidateAll()
{
    for (auto &[identifier, stored] : m_authorizations) {
        if (stored.pendingEnrichment)
            stored.pendingEnrichment->cancel->cancel();
    }
    // The sequence counter is not reset, so a later entry cannot reuse the number of a cleared
    // one.
    m_authorizations.clear();
}

QCoro::Task<> XboxLiveCredentialVault::discardLocalCredentials()
{
    invalidateAll();
    co_return;
}

QCoro::Task<> XboxLiveCredentialVault::invalidateLocalCredentials()
{
    invalidateAll();
    co_return;
}

// Compares the identifier as given, while the keys are trimmed, so surrounding whitespace makes
// the lookup miss.
bool XboxLiveCredentialVault::hasPendingEnrichment(const QString &identifier) const
{
    const auto found = m_authorizations.find(identifier);
    return found != m_authorizations.end() && found->second.pendingEnrichment.has_value();
}

std::optional<quint64> XboxLiveCredentialVault::sequenceOf(const QString &identifier) const
{
    const auto found = m_authorizations.find(identifier);
    if (found == m_authorizations.end())
        return std::nullopt;
    return found->second.sequence;
}

} // namespace veltrana::xbox
