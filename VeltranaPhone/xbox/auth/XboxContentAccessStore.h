/*
 * Puts a cache and shared lookups in front of another content-access provider while implementing
 * the same interface, so callers can use either alike. Finished snapshots and running lookups sit
 * in two maps with the same key type, and a successful lookup moves its key from one to the other.
 * Store-wide and per-account generations mark which running lookups may still write. The maps and
 * counters have no lock, which is why calls must stay on one thread.
 */
#pragma once

#include "VeltranaPhone/core/SharedTask.h"
#include "VeltranaPhone/core/TimeSource.h"
#include "VeltranaPhone/xbox/auth/XboxContentAccess.h"

#include <QObject>
#include <QUuid>

#include <map>
#include <tuple>
#include <memory>

namespace veltrana::xbox {

// Keeps the last content-access snapshots for a short time in front of the client: a lookup is
// served from an unexpired entry, joins a running lookup of the same key, or starts one.
// Invalidation drops entries and cancels running lookups; generations keep a lookup that an
// invalidation overtook from writing its result back. Main thread.
class XboxContentAccessStore final : public QObject, public XboxContentAccessProviding
{
public:
    XboxContentAccessStore(std::shared_ptr<XboxContentAccessProviding> upstream, int maximumEntryCount, NowFunction now,
                           double timeToLiveSeconds);
    ~XboxContentAccessStore() override;

    QCoro::Task<XboxContentAccessSnapshot> snapshot(XboxCloudAuthorizedAccount account, QString market,
                                                    QString offeringID, CancellationToken cancel = {}) override;
    QCoro::Task<> invalidateAccount(XboxCloudAuthorizedAccount account) override;
    void invalidateAll();

    [[nodiscard]] int maximumEntryCount() const { return m_maximumEntryCount; }
    [[nodiscard]] double timeToLive() const { return m_timeToLive; }
    // Includes expired entries, since these are dropped when their key is looked up again, not by
    // a timer.
    [[nodiscard]] int entryCount() const { return static_cast<int>(m_entries.size()); }
    [[nodiscard]] int inFlightCount() const { return static_cast<int>(m_inFlight.size()); }

private:
    struct Key
    {
        QString accountAuthorizationIdentifier;
        QString market;
        QString offeringID;
        // Compares account, then market, then offering. A new field that affects the answer must
        // be added here too, or different requests would share one entry.
        friend bool operator<(const Key &a, const Key &b)
        {
            return std::tie(a.accountAuthorizationIdentifier, a.market, a.offeringID)
                   < std::tie(b.accountAuthorizationIdentifier, b.market, b.offeringID);
        }
    };
    struct Entry
    {
        XboxContentAccessSnapshot snapshot;
        QDateTime expiresAt;
        quint64 accessOrder = 0;
    };
    // Waiters hold copies of this record, with the cancellation source shared between them. The
    // generations are those in force when the lookup started.
    struct InFlightOperation
    {
        // Tells apart two lookups of the same key under the same generations, such as a failed one
        // and its retry.
        QUuid identifier;
        quint64 storeGeneration = 0;
        quint64 accountGeneration = 0;
        SharedTask<XboxContentAccessSnapshot> task;
        std::shared_ptr<CancellationSource> cancel;
    };

    [[nodiscard]] static Key makeKey(const XboxCloudAuthorizedAccount &account, const QString &market,
                                     const QString &offeringID);
    std::optional<XboxContentAccessSnapshot> cachedSnapshot(const Key &key);
    void storeSnapshot(const InFlightOperation &operation, const Key &key, const XboxContentAccessSnapshot &snapshot);
    [[nodiscard]] bool isCurrentOperation(const InFlightOperation &operation, const Key &key) const;
    void evictIfNeeded();
    [[nodiscard]] quint64 accountGeneration(const QString &identifier) const;

    std::shared_ptr<XboxContentAccessProviding> m_upstream;
    double m_timeToLive;
    int m_maximumEntryCount;
    NowFunction m_now;
    quint64 m_storeGeneration = 0;
    std::map<QString, quint64> m_accountGenerations;
    // One counter for stores and hits alike, so no two entries hold the same access order.
    quint64 m_accessOrder = 0;
    std::map<Key, Entry> m_entries;
    std::map<Key, InFlightOperation> m_inFlight;
};

} // namespace veltrana::xbox
