#pragma once

#include "VeltranaPhone/xbox/auth/XboxAccountServices.h"
#include "VeltranaPhone/xbox/catalog/XboxCatalogModels.h"

#include <QHash>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <mutex>

namespace veltrana::xbox {

// One catalog fetch: the snapshot and the market it was fetched for (the cache keys on it).
struct XboxCatalogFetch
{
    XboxCatalogSnapshot snapshot;
    std::optional<QString> market;
};

// Fetches an authorised account's Xbox catalog. Every operation in flight can be ended at once
// with cancelAll, which the catalog view model calls when it lets the client go.
class XboxCatalogClient
{
public:
    virtual ~XboxCatalogClient() = default;
    // The market the account's catalog is fetched for, without fetching it: the cache key of a
    // cached snapshot that can be shown before the network answers.
    virtual QCoro::Task<std::optional<QString>> catalogMarket(XboxCloudAuthorizedAccount account) = 0;
    virtual QCoro::Task<XboxCatalogFetch> fetchCatalog(XboxCloudAuthorizedAccount account, QString localeIdentifier) = 0;
    // One title with everything the detail page shows.
    virtual QCoro::Task<XboxCatalogItem> fetchTitleDetails(XboxCloudAuthorizedAccount account, QString titleID,
                                                          QString localeIdentifier) = 0;
    virtual void cancelAll() = 0;
};

// The paging limits of a catalog client.
struct XboxCloudCatalogPolicy
{
    int maximumPageCount = 16;
    int maximumItemCount = 4096;
    qint64 maximumPageResponseSize = 2097152;

    friend bool operator==(const XboxCloudCatalogPolicy &, const XboxCloudCatalogPolicy &) = default;
};

// The cancellations of a client's operations in flight, from any thread. cancelAll empties the
// registry under the lock and calls what it took out after releasing it, so a cancellation that
// ends an operation (which then unregisters itself) cannot deadlock.
class XboxCloudCatalogCancellationState
{
public:
    [[nodiscard]] QUuid add(std::function<void()> cancel);
    void remove(const QUuid &identifier);
    void cancelAll();
    [[nodiscard]] qsizetype count() const;

private:
    mutable std::mutex m_mutex;
    QHash<QUuid, std::function<void()>> m_cancellations;
};

} // namespace veltrana::xbox
