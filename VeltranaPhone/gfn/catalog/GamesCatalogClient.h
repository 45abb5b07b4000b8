#pragma once

#include "VeltranaPhone/core/Cancellation.h"
#include "VeltranaPhone/model/GameInfo.h"

#include <QList>
#include <QMap>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace veltrana {

// The catalog client as the games view model uses it. Every operation throws GamesError,
// CancellationError, the transport's errors or JSONDecodeError. `baseURL` is the session
// service's, read only when `vpcId` is unknown.
class GamesCatalogClient
{
public:
    virtual ~GamesCatalogClient() = default;

    virtual QCoro::Task<QList<GameInfo>> fetchCatalog(QString token, QString baseURL, std::optional<QString> vpcId,
                                                      CancellationToken cancellation = {}) = 0;
    virtual QCoro::Task<QList<GameInfo>> fetchLibrary(QString token, QString baseURL, std::optional<QString> vpcId,
                                                      CancellationToken cancellation = {}) = 0;
    virtual QCoro::Task<std::optional<GameInfo>> fetchAppData(QString token, QString appId, QString baseURL,
                                                              std::optional<QString> vpcId,
                                                              CancellationToken cancellation = {}) = 0;
    // The identifier of the app whose variant the service added (`owned`) or removed.
    virtual QCoro::Task<QString> setVariantOwned(QString token, QString variantId, bool owned,
                                                 CancellationToken cancellation = {}) = 0;
    // Variant identifier → availability; empty when the service does not list the app.
    virtual QCoro::Task<QMap<QString, GFNGameAvailability>> fetchAvailability(QString token, QString appId,
                                                                              QString baseURL,
                                                                              std::optional<QString> vpcId,
                                                                              CancellationToken cancellation = {}) = 0;
};

} // namespace veltrana
