#pragma once

#include "VeltranaPhone/gfn/artwork/LibrarySortOrder.h"
#include "VeltranaPhone/model/GameInfo.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <set>

// Search, facets and ordering of the library and store screens. Pure functions: the view model
// calls them synchronously after every change, so each one is a single pass over the list.
namespace veltrana {

struct GameFilterValueOption
{
    QString id;
    QString label;
    qint64 count = 0;

    bool operator==(const GameFilterValueOption &) const = default;
};

struct GameFilterOptions
{
    QList<GameFilterValueOption> genres; // by label
    QList<GameFilterValueOption> stores; // by label
    QList<GameFilterValueOption> subscriptions; // fixed order, only those present
    QList<GameFilterValueOption> playTypes;
    QList<GameFilterValueOption> features;
    qint64 libraryCount = 0;
    qint64 favoriteCount = 0;

    bool operator==(const GameFilterOptions &) const = default;
};

enum class GameCollectionFilter { library, favorites };

template <>
struct RawValueTable<GameCollectionFilter>
{
    static constexpr std::array<std::pair<GameCollectionFilter, std::u16string_view>, 2> cases{{
        {GameCollectionFilter::library, u"library"},
        {GameCollectionFilter::favorites, u"favorites"},
    }};
};

// The user's choice; an empty member does not filter. Values within a facet widen the result,
// the facets narrow it.
struct GameFilterState
{
    std::set<GameCollectionFilter> collections;
    QSet<QString> genres; // genre keys
    QSet<QString> stores; // normalised store codes
    std::set<GameSubscription> subscriptions;
    std::set<GamePlayType> playTypes;
    std::set<GameFeature> features;

    bool operator==(const GameFilterState &) const = default;
};

// Facet id and label of the enumerated facets.
[[nodiscard]] QString filterOptionId(GameSubscription subscription);
[[nodiscard]] QString filterOptionId(GamePlayType playType);
[[nodiscard]] QString filterOptionId(GameFeature feature);

// The store code the facet groups by: "Epic Games", "EPIC" and "epic-games" are one store.
[[nodiscard]] QString normalizedStoreCode(const QString &storeCode);

// `ownedVariantsOnly` (the library screen) looks only at the variants the user owns.
[[nodiscard]] GameFilterOptions buildFilterOptions(const QList<GameInfo> &games, const QSet<QString> &favoriteIds,
                                                   bool ownedVariantsOnly);
[[nodiscard]] qint64 matchingGameCount(const QList<GameInfo> &games, bool ownedVariantsOnly,
                                       const GameFilterState &selection, const QString &searchText,
                                       const QSet<QString> &favoriteIds);
[[nodiscard]] QList<GameInfo> filteredGames(const QList<GameInfo> &games, bool ownedVariantsOnly,
                                            const GameFilterState &selection, const QString &searchText,
                                            LibrarySortOrder sortOrder, const QSet<QString> &favoriteIds,
                                            const QStringList &recentlyPlayedIds);

// The file-browser order of the current locale: digit runs by value, letters without regard to
// case, then case. Negative, zero or positive.
[[nodiscard]] int localizedStandardCompare(const QString &a, const QString &b);
// Whether `text` contains `query` ignoring case (full Unicode case folding).
[[nodiscard]] bool localizedCaseInsensitiveContains(const QString &text, const QString &query);

} // namespace veltrana
