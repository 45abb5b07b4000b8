/*
 * Answers content-access lookups from a small cache, from a running lookup or from the upstream
 * provider. A call first tries the unexpired entries, then joins or creates the in-flight
 * operation of its key, and after the wait it moves the result from the in-flight map to the
 * cache. Before touching either map again, a resumed caller checks that the store still exists and
 * that its operation is still current. Invalidation empties the maps and raises generation numbers
 * first and cancels afterwards, so late results find no place to land.
 */
#include "VeltranaPhone/xbox/auth/XboxContentAccessStore.h"

#include "VeltranaPhone/model/XboxTextRules.h"

#include <QPointer>

#include <cmath>

namespace veltrana::xbox {

namespace {

// The parameters are held by value in the coroutine frame, so the provider and the cancellation
// source outlive the store if it is destroyed during the request.
QCoro::Task<XboxContentAccessSnapshot> lookUp(std::shared_ptr<XboxContentAccessProviding> upstream,
                                              XboxCloudAuthorizedAccount account, QString market, QString offeringID,
                                              std::shared_ptr<CancellationSource> cancel)
{
    const CancellationToken token = cancel->token();
    co_return co_await upstream->snapshot(std::move(account), std::move(market), std::move(offeringID), token);
}

} // namespace

// A negative lifetime becomes 0 and a NaN or infinite one becomes 300 seconds. The capacity is
// forced into 1 to 2: 0 gives 1, and 10 gives 2.
XboxContentAccessStore::XboxContentAccessStore(std::shared_ptr<XboxContentAccessProviding> upstream,
                                               int maximumEntryCount, NowFunction now, double timeToLiveSeconds)
    : m_upstream(std::move(upstream)),
      m_timeToLive(std::isfinite(timeToLiveSeconds) ? std::max(0.0, timeToLiveSeconds) : 300.0),
      m_maximumEntryCount(std::clamp(maximumEntryCount, 1, 2)), m_now(std::move(now))
{
}

XboxContentAccessStore::~XboxContentAccessStore()
{
    for (auto &[key, operation] : m_inFlight)
        operation.cancel->cancel();
}

XboxContentAccessStore::Key XboxContentAccessStore::makeKey(const XboxCloudAuthorizedAccount &account,
                                                            const QString &market, const QString &offeringID)
{
    // Spelling differences share one entry: a market of " us " becomes "US", while the offering is
    // lowered instead. The account identifier is compared as it stands.
    return Key{account.authorizationIdentifier, trimmedWhitespaceAndNewlines(market).toUpper(),
               trimmedWhitespaceAndNewlines(offeringID).toLower()};
}

quint64 XboxContentAccessStore::accountGeneration(const QString &identifier) const
{
    const auto found = m_accountGenerations.find(identifier);
    return found == m_accountGenerations.end() ? 0 : found->second;
}

QCoro::Task<XboxContentAccessSnapshot> XboxContentAccessStore::snapshot(XboxCloudAuthorizedAccount account,
                                                                        QString market, QString offeringID,
                                                                        CancellationToken cancel)
{
    // A caller that is already cancelled gets no answer, even if the cache holds one.
    cancel.throwIfCancelled();
    const Key key = makeKey(account, market, offeringID);
    if (auto cached = cachedSnapshot(key))
        co_return *cached;
    auto found = m_inFlight.find(key);
    if (found == m_inFlight.end()) {
        auto source = std::make_shared<CancellationSource>();
        InFlightOperation operation{QUuid::createUuid(), m_storeGeneration,
                                    accountGeneration(key.accountAuthorizationIdentifier),
                                    SharedTask<XboxContentAccessSnapshot>(), source};
        // The upstream receives the normalised market and offering from the key, so callers who
        // join later get the answer to the same question whatever their own spelling was.
        operation.task = SharedTask<XboxContentAccessSnapshot>(
            lookUp(m_upstream, account, key.market, key.offeringID, source));
        found = m_inFlight.insert_or_assign(key, std::move(operation)).first;
    }
    // A copy, because another waiter or an invalidation may erase the map entry during the wait.
    // Its identifier and generations are compared with the map afterwards.
    const InFlightOperation operation = found->second;

    QPointer<XboxContentAccessStore> self(this);
    std::optional<XboxContentAccessSnapshot> result;
    std::exception_ptr failure;
    try {
        // Not the caller's token: one waiter leaving never stops the lookup of the others.
        result = co_await operation.task.wait();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        // The store went while the lookup ran: its waiters still get the answer.
        if (failure)
            std::rethrow_exception(failure);
        cancel.throwIfCancelled();
        co_return *result;
    }
    if (failure) {
        // With two waiters on one failed lookup, the first erases it. The second then finds
        // nothing, or a newer operation with another identifier, and leaves that alone.
        if (isCurrentOperation(operation, key))
            m_inFlight.erase(key);
        // Cancellation leaves as a plain CancellationError; other failures pass through unchanged.
        try {
            std::rethrow_exception(failure);
        } catch (const CancellationError &) {
            throw CancellationError();
        }
    }
    // Storing comes before the caller's own cancellation check, so a finished result is kept for
    // others even when this caller has gone.
    storeSnapshot(operation, key, *result);
    cancel.throwIfCancelled();
    co_return *result;
}

std::optional<XboxContentAccessSnapshot> XboxContentAccessStore::cachedSnapshot(const Key &key)
{
    const auto found = m_entries.find(key);
    if (found == m_entries.end())
        return std::nullopt;
    // An entry whose expiry equals the current time is already stale. A hit raises the access
    // order but does not extend the lifetime.
    if (found->second.expiresAt > m_now()) {
        found->second.accessOrder = ++m_accessOrder;
        return found->second.snapshot;
    }
    m_entries.erase(found);
    return std::nullopt;
}

void XboxContentAccessStore::storeSnapshot(const InFlightOperation &operation, const Key &key,
                                           const XboxContentAccessSnapshot &snapshot)
{
    // The first waiter to resume stores the result and removes the operation, so later waiters
    // stop here and do not renew the expiry.
    if (!isCurrentOperation(operation, key))
        return;
    m_inFlight.erase(key);
    // The lifetime counts from storing, not from the start of the request: 0.5 seconds adds 500
    // ms.
    m_entries.insert_or_assign(
        key, Entry{snapshot, m_now().addMSecs(static_cast<qint64>(m_timeToLive * 1000.0)), ++m_accessOrder});
    evictIfNeeded();
}

bool XboxContentAccessStore::isCurrentOperation(const InFlightOperation &operation, const Key &key) const
{
    if (operation.storeGeneration != m_storeGeneration
        || operation.accountGeneration != accountGeneration(key.accountAuthorizationIdentifier))
        return false;
    const auto found = m_inFlight.find(key);
    return found != m_inFlight.end() && found->second.identifier == operation.identifier
           && found->second.storeGeneration == operation.storeGeneration
           && found->second.accountGeneration == operation.accountGeneration;
}

void XboxContentAccessStore::evictIfNeeded()
{
    // The smallest access order goes first: with a capacity of 2 and orders 5, 7 and 8, the entry
    // with 5 is erased. The entry just stored has the highest number and stays.
    while (static_cast<int>(m_entries.size()) > m_maximumEntryCount) {
        auto oldest = m_entries.begin();
        for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
            if (it->second.accessOrder < oldest->second.accessOrder)
                oldest = it;
        }
        m_entries.erase(oldest);
    }
}

void XboxContentAccessStore::invalidateAll()
{
    ++m_storeGeneration;
    // The account counters may restart at 0 because the raised store generation already rules out
    // the earlier operations.
    m_accountGenerations.clear();
    // Moved out before cancelling, so nothing a cancellation sets off can alter the map under the
    // loop.
    auto taken = std::move(m_inFlight);
    m_inFlight.clear();
    m_entries.clear();
    for (auto &[key, operation] : taken)
        operation.cancel->cancel();
}

QCoro::Task<> XboxContentAccessStore::invalidateAccount(XboxCloudAuthorizedAccount account)
{
    const QString identifier = account.authorizationIdentifier;
    // A missing counter reads as 0 and is created here as 1, so the first invalidation already
    // differs from what running lookups recorded.
    ++m_accountGenerations[identifier];
    std::erase_if(m_entries, [&](const auto &entry) { return entry.first.accountAuthorizationIdentifier == identifier; });
    std::vector<std::shared_ptr<CancellationSource>> cancelled;
    for (auto it = m_inFlight.begin(); it != m_inFlight.end();) {
        if (it->first.accountAuthorizationIdentifier == identifier) {
            cancelled.push_back(it->second.cancel);
            it = m_inFlight.erase(it);
        } else {
            ++it;
        }
    }
    for (const auto &source : cancelled)
        source->cancel();
    // The local pointer keeps the provider alive if the store is destroyed during the wait.
    const auto upstream = m_upstream;
    co_await upstream->invalidateAccount(std::move(account));
}

} // namespace veltrana::xbox
