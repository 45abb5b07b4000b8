/*
 * Builds small game records for the games tests and reduces lists of them to ids or titles, so an
 * expected list can be written as a short string list and compared in order.
 */
#pragma once

#include "VeltranaPhone/model/GameInfo.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <initializer_list>
#include <optional>

namespace veltrana::testing {

inline GameVariant variant(QString id, QString store, bool owned = false,
                           std::optional<QList<GameSubscription>> subscriptions = std::nullopt,
                           std::optional<QString> appId = std::nullopt)
{
    GameVariant v;
    v.id = std::move(id);
    v.appStore = std::move(store);
    v.isOwned = owned;
    v.subscriptions = std::move(subscriptions);
    v.appId = std::move(appId);
    return v;
}

inline GameInfo game(QString id, QString title, QList<GameVariant> variants = {}, QStringList genres = {})
{
    GameInfo g;
    g.id = std::move(id);
    g.title = std::move(title);
    g.variants = std::move(variants);
    // An empty argument leaves the default genres of the record in place, so a game built without
    // genres equals a default record in that field.
    if (!genres.isEmpty())
        g.genres = std::move(genres);
    return g;
}

inline QStringList idsOf(const QList<GameInfo> &games)
{
    QStringList ids;
    for (const GameInfo &g : games)
        ids.append(g.id);
    return ids;
}

inline QStringList titlesOf(const QList<GameInfo> &games)
{
    QStringList titles;
    for (const GameInfo &g : games)
        titles.append(g.title);
    return titles;
}

} // namespace veltrana::testing
