/*
 * Keeps the chosen store variants and the favorite games in memory and writes them out when they
 * change. Each write hands persistLater its own copy of the collection, so later changes do not
 * alter what it saves. Reads use memory alone and fall back to the game's own variant order when
 * nothing was chosen.
 */
#include "VeltranaPhone/gfn/games/GamesViewModel.h"

#include "VeltranaPhone/storage/PreferenceKeys.h"

#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>

namespace veltrana {

void GamesViewModel::setPreferredStore(const QString &gameId, const QString &variantId)
{
    m_preferredStoreIds.insert(gameId, variantId);
    // Notifies even when the same variant is chosen again: the choice itself is the event.
    emit preferredStoreIdsChanged();
    persistLater([ids = m_preferredStoreIds](GamesPersistence &store) {
        QJsonObject object;
        for (auto it = ids.constBegin(); it != ids.constEnd(); ++it)
            object.insert(it.key(), it.value());
        store.save(object, preferencekeys::preferredStores);
    });
}

// A stored choice is returned without looking for it among the game's variants. Without one, the
// first variant counts as preferred, and a game with no variants gives nothing.
std::optional<QString> GamesViewModel::preferredStoreId(const GameInfo &game) const
{
    const auto stored = m_preferredStoreIds.constFind(game.id);
    if (stored != m_preferredStoreIds.constEnd())
        return *stored;
    if (game.variants.isEmpty())
        return std::nullopt;
    return game.variants.first().id;
}

// Moves the chosen variant to the front and keeps the others in order: with A, B, C and C chosen,
// the result is C, A, B. An unknown choice, or one already first, returns the game unchanged.
GameInfo GamesViewModel::preferredVariant(const GameInfo &game) const
{
    const auto stored = m_preferredStoreIds.constFind(game.id);
    if (stored == m_preferredStoreIds.constEnd())
        return game;
    const auto match = std::find_if(game.variants.begin(), game.variants.end(),
                                    [&stored](const GameVariant &variant) { return variant.id == *stored; });
    if (match == game.variants.end() || match == game.variants.begin())
        return game;
    GameInfo reordered = game;
    const qsizetype index = match - game.variants.begin();
    reordered.variants.move(index, 0);
    return reordered;
}

void GamesViewModel::toggleFavorite(const QString &gameId)
{
    QSet<QString> ids = m_favoriteIds;
    // remove reports false when the id was not in the set, which is the case where the toggle has
    // to add it.
    if (!ids.remove(gameId))
        ids.insert(gameId);
    setFavoriteIds(ids);
    saveFavorites();
}

void GamesViewModel::saveFavorites()
{
    persistLater([ids = m_favoriteIds](GamesPersistence &store) {
        QJsonArray array;
        for (const QString &id : ids)
            array.append(id);
        store.save(array, preferencekeys::favoriteIds);
    });
}

} // namespace veltrana
