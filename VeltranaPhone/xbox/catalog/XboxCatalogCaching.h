#pragma once

#include "VeltranaPhone/xbox/auth/XboxAccountServices.h"
#include "VeltranaPhone/xbox/catalog/XboxCatalogModels.h"

#include <QHash>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace veltrana::xbox {

inline const QString xboxCloudGamingProviderIdentifier = QStringLiteral("xbox-cloud-gaming");

// Which catalog a snapshot is: one account's, in one locale and market. The account field holds
// the account's activity scope, the identifier that stays the same across authorisations, and the
// account manager removes an account's snapshots under the same value: an authorisation
// identifier changes with every authorisation and would leave a revoked account's data behind.
struct XboxCatalogCacheKey
{
    QString providerIdentifier;
    QString accountAuthorizationIdentifier;
    QString localeIdentifier;
    std::optional<QString> market;

    // A key the disk cache may store: the Xbox provider and bounded, control-free texts.
    [[nodiscard]] bool isValid() const;
    // "provider|account|locale|market", the manifest's tie-breaker between equal access orders.
    [[nodiscard]] QString manifestSortKey() const;

    friend bool operator==(const XboxCatalogCacheKey &, const XboxCatalogCacheKey &) = default;
};

[[nodiscard]] size_t qHash(const XboxCatalogCacheKey &key, size_t seed = 0) noexcept;

[[nodiscard]] XboxCatalogCacheKey decodeXboxCatalogCacheKey(const QJsonObject &object, const QString &path = {});
[[nodiscard]] QJsonObject encode(const XboxCatalogCacheKey &key);

// An estimate of a snapshot's memory in bytes, the unit of the caches' cost budgets.
[[nodiscard]] qint64 estimatedCatalogCost(const XboxCatalogSnapshot &snapshot);

// A catalog cache: callers on any thread await each operation, which runs on the cache's own
// executor one at a time and resumes the caller on its own thread.
class XboxCatalogCaching : public XboxCatalogSnapshotRemoval
{
public:
    virtual QCoro::Task<std::optional<XboxCatalogSnapshot>> snapshot(XboxCatalogCacheKey key) = 0;
    virtual QCoro::Task<> store(XboxCatalogSnapshot snapshot, XboxCatalogCacheKey key) = 0;
    // removeSnapshots (from the base): drops every snapshot of the account from memory and from
    // disk. When the manifest can be neither rewritten nor deleted, the snapshots stay out of
    // memory and the error is thrown.
    // Drops them from memory and disk together, or from neither: throws when the write fails.
    virtual QCoro::Task<> purgeSnapshots(QString accountAuthorizationIdentifier) = 0;
};

} // namespace veltrana::xbox
