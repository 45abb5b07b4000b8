#pragma once

#include "VeltranaPhone/model/GFNGameAvailability.h"
#include "VeltranaPhone/model/GameEnums.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace veltrana {

// One store's edition of a catalog game.
struct GameVariant
{
    QString id;
    QString appStore; // store code, such as "STEAM"
    std::optional<QString> appId;
    bool isOwned = false;
    std::optional<QStringList> supportedControls;
    std::optional<GFNGameAvailability> availability; // not stored
    std::optional<QList<GameSubscription>> subscriptions;
    std::optional<qint64> minimumSizeInBytes;
    std::optional<bool> cloudSaveSupported;
    std::optional<bool> isInstalled; // not stored
    std::optional<QString> playStatus; // not stored
    std::optional<QString> libraryStatus; // not stored
    std::optional<QString> storeUrl;

    // The stored form: the four fields known only from a live catalog reply are left out and
    // read back absent.
    [[nodiscard]] QJsonObject toJson() const;
    [[nodiscard]] static GameVariant fromJson(const QJsonObject &object, const QString &path = {});

    friend bool operator==(const GameVariant &a, const GameVariant &b);
};

} // namespace veltrana
