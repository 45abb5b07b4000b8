/*
 * Turns a list of games into filter facets with counts, and into a searched, filtered and sorted
 * list. buildFilterOptions tallies the facets, while matchingGameCount and filteredGames run the
 * same Matcher, so the count and the list agree for the same arguments. Both paths send store and
 * genre texts through a TextTable, so a facet id handed back in a selection is compared in the
 * same normalised form. Title order comes from a per-thread pair of collators, which
 * localizedStandardCompare uses too. Apart from those collators and two constant tables, nothing
 * is kept between calls.
 */
#include "VeltranaPhone/gfn/games/GameFilterModel.h"

#include "VeltranaPhone/localization/Localization.h"
#include "VeltranaPhone/model/GenreNames.h"
#include "VeltranaPhone/model/StoreDisplayName.h"

#include <QCollator>
#include <QHash>
#include <QLocale>

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <utility>

namespace veltrana {

namespace {

// Codes that name the service itself or nothing: never offered as a store.
const QSet<QString> &excludedStoreCodes()
{
    // Looked up with normalised codes, so an entry has to be in the form normalizedStoreCode
    // returns: upper case, pieces joined by one underscore.
    static const QSet<QString> codes{QString(), QStringLiteral("UNKNOWN"), QStringLiteral("NONE"),
                                     QStringLiteral("GFN"), QStringLiteral("NVIDIA"), QStringLiteral("NV_BUNDLE")};
    return codes;
}

// Collators are costly to build; one pair per thread, rebuilt when the locale changes.
struct Collators
{
    QString localeName;
    std::unique_ptr<QCollator> caseless;
    std::unique_ptr<QCollator> cased;
};

// The reference is to thread-local storage, so it must not be handed to another thread. A later
// call on the same thread may replace both collators if the default locale has changed in between.
Collators &collators()
{
    thread_local Collators cached;
    const QLocale locale;
    // The first call on a thread finds null pointers and builds the pair; later calls rebuild it
    // only when the default locale's name differs.
    if (!cached.caseless || cached.localeName != locale.name()) {
        cached.localeName = locale.name();
        cached.caseless = std::make_unique<QCollator>(locale);
        // Numeric mode compares digit runs by value, so "Part 2" sorts before "Part 10".
        cached.caseless->setNumericMode(true);
        cached.caseless->setCaseSensitivity(Qt::CaseInsensitive);
        // Breaks ties that the caseless collator leaves. It needs the same locale and numeric
        // mode, or the two steps would follow different orders.
        cached.cased = std::make_unique<QCollator>(locale);
        cached.cased->setNumericMode(true);
        cached.cased->setCaseSensitivity(Qt::CaseSensitive);
    }
    return cached;
}

// Full Unicode folding through ICU, independent of the locale. Both sides of a comparison must go
// through here, since a folded text can differ in length from its source.
QString caseFolded(const QString &text)
{
    if (text.isEmpty())
        return text;
    // Starts with a buffer as long as the source, which is enough unless a character expands, so
    // the usual text needs one ICU call.
    QString folded(text.size(), Qt::Uninitialized);
    UErrorCode status = U_ZERO_ERROR;
    const auto *source = reinterpret_cast<const UChar *>(text.utf16());
    int32_t length = u_strFoldCase(reinterpret_cast<UChar *>(folded.data()), int32_t(folded.size()), source,
                                   int32_t(text.size()), U_FOLD_CASE_DEFAULT, &status);
    // On overflow ICU returns the length it needs. "Straße" has 6 units and folds to "strasse":
    // the first call reports 7, the buffer grows to 7 and the second call fills it.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        // Some characters fold to several ("ß" to "ss").
        folded.resize(length);
        // ICU functions return at once when the status passed in already holds an error, so
        // without this reset the second call would do nothing.
        status = U_ZERO_ERROR;
        length = u_strFoldCase(reinterpret_cast<UChar *>(folded.data()), int32_t(folded.size()), source,
                               int32_t(text.size()), U_FOLD_CASE_DEFAULT, &status);
    }
    // A result that exactly fills the buffer gives a warning about the missing terminator, which
    // U_FAILURE does not count as an error. Real errors fall back to Qt's own folding.
    if (U_FAILURE(status))
        return text.toCaseFolded();
    folded.resize(length);
    return folded;
}

// Catalogs repeat a handful of store and genre texts thousands of times. Each distinct raw text
// is normalised once per call and numbered; counting and matching then work on the numbers.
// String hashing costs more than comparing a few short texts, so the first spellings are
// searched in order and only a long tail goes through a hash.
class TextTable
{
public:
    explicit TextTable(QString (*normalise)(const QString &)) : m_normalise(normalise) {}

    // Ids are dense, starting at 0 in order of first appearance, so callers can use them as vector
    // indexes. Spellings with the same normalised value share an id: with normalizedStoreCode,
    // "EPIC" and then "Epic Games" both give the id of EPIC_GAMES_STORE.
    int idOf(const QString &raw)
    {
        for (const auto &[text, id] : m_recent) {
            if (text.size() == raw.size() && text == raw)
                return id;
        }
        if (const auto it = m_tail.constFind(raw); it != m_tail.constEnd())
            return *it;
        const QString value = m_normalise(raw);
        // A linear search over the distinct values, reached only for a raw spelling not met
        // before.
        int id = int(m_values.indexOf(value));
        if (id < 0) {
            id = int(m_values.size());
            m_values.append(value);
        }
        // The first 64 spellings stay in the vector for good and later ones go to the hash, so a
        // spelling is stored in one of the two, not both.
        if (m_recent.size() < 64)
            m_recent.emplace_back(raw, id);
        else
            m_tail.insert(raw, id);
        return id;
    }
    // The id must come from idOf of this table. The reference may dangle once idOf adds another
    // value, so use it before the next lookup.
    [[nodiscard]] const QString &value(int id) const { return m_values.at(id); }
    [[nodiscard]] int size() const { return int(m_values.size()); }

private:
    QString (*m_normalise)(const QString &);
    std::vector<std::pair<QString, int>> m_recent;
    QHash<QString, int> m_tail;
    // The position in this list is the id, so values may only be appended, not removed or
    // reordered.
    QStringList m_values;
};

// Small sets of ids per game: a game has a few genres and variants.
void addOnce(std::vector<int> &ids, int id)
{
    if (std::find(ids.begin(), ids.end(), id) == ids.end())
        ids.push_back(id);
}

// The game's genre ids without repeats; empty keys are dropped.
void genreIds(const GameInfo &game, TextTable &genres, std::vector<int> &out)
{
    // The caller reuses one buffer for many games, so it is emptied first; a game without genre
    // data then yields no ids rather than those of the game before.
    out.clear();
    if (!game.genres)
        return;
    for (const QString &raw : *game.genres) {
        const int id = genres.idOf(raw);
        if (!genres.value(id).isEmpty())
            addOnce(out, id);
    }
}

// Whether a normalised value is chosen, remembered per id.
class ChosenIds
{
public:
    // Keeps references to both arguments, which must outlive this object. The chosen set must also
    // stay unchanged, because answers are cached per id.
    ChosenIds(const QSet<QString> &chosen, const TextTable &table) : m_chosen(chosen), m_table(table) {}
    bool contains(int id)
    {
        // The table hands out new ids while matching goes on, so the cache grows on demand and new
        // slots start as unknown.
        if (std::size_t(id) >= m_known.size())
            m_known.resize(std::size_t(id) + 1, unknown);
        if (m_known[std::size_t(id)] == unknown)
            m_known[std::size_t(id)] = m_chosen.contains(m_table.value(id)) ? yes : no;
        return m_known[std::size_t(id)] == yes;
    }

private:
    static constexpr char unknown = 0, yes = 1, no = 2;
    const QSet<QString> &m_chosen;
    const TextTable &m_table;
    std::vector<char> m_known;
};

bool isEligible(const GameVariant &variant, bool ownedVariantsOnly)
{
    return !ownedVariantsOnly || variant.isOwned;
}

// An empty optional equals neither value, so true also means that a play type is present.
// Matcher::matches relies on this when it dereferences the optional right after.
bool isOfferedPlayType(const std::optional<GamePlayType> &playType)
{
    return playType == GamePlayType::readyToPlay || playType == GamePlayType::installToPlay;
}

QString enumId(auto value)
{
    return rawValue(value);
}

// One matcher per call: the query folds once, the tests run cheapest first.
class Matcher
{
public:
    // The query is trimmed before folding, so a search of blanks only filters nothing. The
    // selection and the favourites are held by reference and must outlive the matcher.
    Matcher(bool ownedVariantsOnly, const GameFilterState &selection, const QString &searchText,
            const QSet<QString> &favoriteIds)
        : m_owned(ownedVariantsOnly), m_selection(selection), m_query(caseFolded(searchText.trimmed())),
          m_favorites(favoriteIds), m_chosenGenres(selection.genres, m_genres), m_chosenStores(selection.stores, m_stores)
    {
    }

    [[nodiscard]] bool matches(const GameInfo &game) const
    {
        if (!m_query.isEmpty() && !caseFolded(game.title).contains(m_query))
            return false;
        const auto &collections = m_selection.collections;
        // Either collection is enough: with both chosen, a game passes if it is in the library or
        // a favourite.
        if (!collections.empty()) {
            const bool inLibrary = collections.contains(GameCollectionFilter::library) && game.isInLibrary;
            const bool favorite = collections.contains(GameCollectionFilter::favorites) && m_favorites.contains(game.id);
            if (!inLibrary && !favorite)
                return false;
        }
        // none_of is true for an empty range, so a game without usable genres fails as soon as a
        // genre is chosen.
        if (!m_selection.genres.isEmpty()) {
            genreIds(game, m_genres, m_gameGenres);
            if (std::none_of(m_gameGenres.begin(), m_gameGenres.end(),
                             [this](int genre) { return m_chosenGenres.contains(genre); }))
                return false;
        }
        // One matching variant is enough, and a game without variants fails. Ownership is looked
        // at only inside this test, so with no store or subscription chosen a game passes even in
        // owned-only mode without an owned variant.
        if ((!m_selection.stores.isEmpty() || !m_selection.subscriptions.empty())
            && std::none_of(game.variants.begin(), game.variants.end(),
                            [this](const GameVariant &variant) { return variantMatches(variant); }))
            return false;
        if (!m_selection.features.empty()) {
            const auto features = game.supportedFeatures.value_or(QList<GameFeature>());
            if (std::none_of(features.begin(), features.end(),
                             [this](GameFeature feature) { return m_selection.features.contains(feature); }))
                return false;
        }
        // The order matters: the first check proves that the optional holds a value before it is
        // dereferenced.
        if (!m_selection.playTypes.empty()
            && !(isOfferedPlayType(game.playType) && m_selection.playTypes.contains(*game.playType)))
            return false;
        return true;
    }

private:
    // Store and subscription are asked of the same variant: "Steam with Game Pass" needs a Steam
    // variant that carries Game Pass.
    [[nodiscard]] bool variantMatches(const GameVariant &variant) const
    {
        if (!isEligible(variant, m_owned))
            return false;
        if (!m_selection.stores.isEmpty() && !m_chosenStores.contains(m_stores.idOf(variant.appStore)))
            return false;
        // With no subscription chosen, passing the ownership and store checks is enough. Otherwise
        // one of the variant's subscriptions must be among the chosen ones, and a variant without
        // subscription data fails.
        if (m_selection.subscriptions.empty())
            return true;
        const auto subscriptions = variant.subscriptions.value_or(QList<GameSubscription>());
        return std::any_of(subscriptions.begin(), subscriptions.end(), [this](GameSubscription subscription) {
            return m_selection.subscriptions.contains(subscription);
        });
    }

    bool m_owned;
    const GameFilterState &m_selection;
    QString m_query;
    const QSet<QString> &m_favorites;
    // Mutable because matches is const yet fills these tables and caches as it meets new texts.
    // One matcher must therefore not be used by several threads at once.
    mutable TextTable m_genres{genreKey};
    mutable TextTable m_stores{normalizedStoreCode};
    mutable ChosenIds m_chosenGenres;
    mutable ChosenIds m_chosenStores;
    mutable std::vector<int> m_gameGenres;
};

QList<GameFilterValueOption> labelledOptions(const TextTable &table, const std::vector<qint64> &counts,
                                             QString (*label)(const QString &))
{
    QList<GameFilterValueOption> options;
    for (std::size_t id = 0; id < counts.size(); ++id) {
        // Drops ids that were numbered but not counted, such as excluded stores. The counts can be
        // shorter than the table, since they grow only as far as the highest counted id.
        if (counts[id] > 0)
            options.append({table.value(int(id)), label(table.value(int(id))), counts[id]});
    }
    std::sort(options.begin(), options.end(), [](const GameFilterValueOption &a, const GameFilterValueOption &b) {
        const int order = localizedStandardCompare(a.label, b.label);
        // Equal labels are ordered by id, which is unique here, so the result does not depend on
        // the order of the games.
        return order != 0 ? order < 0 : a.id < b.id;
    });
    return options;
}

QString genreLabel(const QString &genre)
{
    return localizedGenreName(genre);
}

QString storeLabel(const QString &code)
{
    return storeDisplayName(code);
}

} // namespace

QString filterOptionId(GameSubscription subscription)
{
    return rawValue(subscription);
}

QString filterOptionId(GamePlayType playType)
{
    return rawValue(playType);
}

QString filterOptionId(GameFeature feature)
{
    return rawValue(feature);
}

// For example " epic-games " becomes "EPIC-GAMES", splits into EPIC and GAMES, joins to
// "EPIC_GAMES" and is mapped to "EPIC_GAMES_STORE".
QString normalizedStoreCode(const QString &storeCode)
{
    const QString upper = storeCode.trimmed().toUpper();
    QStringList pieces;
    QString piece;
    for (const QChar character : upper) {
        // Everything but letters and digits separates pieces. Empty pieces are not kept, so
        // repeated, leading or trailing separators leave no extra underscores.
        if (character.isLetterOrNumber()) {
            piece.append(character);
        } else if (!piece.isEmpty()) {
            pieces.append(piece);
            piece.clear();
        }
    }
    if (!piece.isEmpty())
        pieces.append(piece);
    const QString joined = pieces.join(QLatin1Char('_'));

    // Looked up once, without following chains, so a target must not itself be a key. That also
    // makes normalising an already normalised code return it unchanged. Keys must be in the joined
    // form: "Battle.net" arrives as "BATTLE_NET".
    static const QHash<QString, QString> aliases{
        {QStringLiteral("EPIC"), QStringLiteral("EPIC_GAMES_STORE")},
        {QStringLiteral("EPIC_GAMES"), QStringLiteral("EPIC_GAMES_STORE")},
        {QStringLiteral("ORIGIN"), QStringLiteral("EA_APP")},
        {QStringLiteral("EA"), QStringLiteral("EA_APP")},
        {QStringLiteral("UBISOFT_CONNECT"), QStringLiteral("UBISOFT")},
        {QStringLiteral("UPLAY"), QStringLiteral("UBISOFT")},
        {QStringLiteral("MICROSOFT"), QStringLiteral("XBOX")},
        {QStringLiteral("BATTLE_NET"), QStringLiteral("BATTLENET")},
    };
    return aliases.value(joined, joined);
}

// Counts are of games, not variants, and take no account of the current selection. Ownership
// limits the store and subscription facets only; genres, play types, features and the two
// collection counts look at the game itself.
GameFilterOptions buildFilterOptions(const QList<GameInfo> &games, const QSet<QString> &favoriteIds,
                                     bool ownedVariantsOnly)
{
    TextTable genres(genreKey);
    TextTable stores(normalizedStoreCode);
    std::vector<qint64> genreCounts;
    std::vector<qint64> storeCounts;
    std::vector<char> excludedStores;
    // The subscription and feature arrays are indexed by enumerator value, so a new enumerator
    // needs larger arrays here, larger per-game flags and a new label row below. The play type
    // slots are assigned by hand: 0 is ready to play, 1 is install to play.
    std::array<qint64, 3> subscriptionCounts{};
    std::array<qint64, 2> playTypeCounts{};
    std::array<qint64, 3> featureCounts{};
    GameFilterOptions options;
    std::vector<int> gameGenres;
    std::vector<int> gameStores;

    const auto bump = [](std::vector<qint64> &counts, int id) {
        if (std::size_t(id) >= counts.size())
            counts.resize(std::size_t(id) + 1, 0);
        ++counts[std::size_t(id)];
    };

    for (const GameInfo &game : games) {
        genreIds(game, genres, gameGenres);
        for (const int genre : gameGenres)
            bump(genreCounts, genre);

        gameStores.clear();
        // Flags per game, so a subscription carried by two variants of one game still counts once.
        std::array<bool, 3> subscriptions{};
        for (const GameVariant &variant : game.variants) {
            if (!isEligible(variant, ownedVariantsOnly))
                continue;
            const int store = stores.idOf(variant.appStore);
            if (std::size_t(store) >= excludedStores.size())
                excludedStores.resize(std::size_t(store) + 1, -1);
            if (excludedStores[std::size_t(store)] < 0)
                excludedStores[std::size_t(store)] = excludedStoreCodes().contains(stores.value(store)) ? 1 : 0;
            if (!excludedStores[std::size_t(store)])
                addOnce(gameStores, store);
            // Read whatever the variant's store, so a variant whose store is not offered still
            // counts towards its subscriptions.
            if (variant.subscriptions) {
                for (GameSubscription subscription : *variant.subscriptions)
                    subscriptions[std::size_t(subscription)] = true;
            }
        }
        for (const int store : gameStores)
            bump(storeCounts, store);
        for (std::size_t i = 0; i < subscriptions.size(); ++i)
            subscriptionCounts[i] += subscriptions[i] ? 1 : 0;

        // Must accept the same play types as isOfferedPlayType, or the facet would show counts
        // that the matcher does not reproduce.
        if (game.playType == GamePlayType::readyToPlay)
            ++playTypeCounts[0];
        else if (game.playType == GamePlayType::installToPlay)
            ++playTypeCounts[1];

        if (game.supportedFeatures) {
            std::array<bool, 3> features{};
            for (GameFeature feature : *game.supportedFeatures)
                features[std::size_t(feature)] = true;
            for (std::size_t i = 0; i < features.size(); ++i)
                featureCounts[i] += features[i] ? 1 : 0;
        }

        if (game.isInLibrary)
            ++options.libraryCount;
        if (!favoriteIds.isEmpty() && favoriteIds.contains(game.id))
            ++options.favoriteCount;
    }

    options.genres = labelledOptions(genres, genreCounts, genreLabel);
    options.stores = labelledOptions(stores, storeCounts, storeLabel);

    const std::array<std::pair<GameSubscription, QString>, 3> subscriptionRows{{
        {GameSubscription::xboxGamePass, QStringLiteral("Xbox Game Pass")},
        {GameSubscription::ubisoftPremium, QStringLiteral("Ubisoft+ Premium")},
        {GameSubscription::ubisoftClassic, QStringLiteral("Ubisoft+ Classics")},
    }};
    for (const auto &[subscription, label] : subscriptionRows) {
        // A count of zero makes the condition false, so an absent subscription gets no row.
        if (const qint64 count = subscriptionCounts[std::size_t(subscription)])
            options.subscriptions.append({filterOptionId(subscription), label, count});
    }
    if (playTypeCounts[0])
        options.playTypes.append({filterOptionId(GamePlayType::readyToPlay), localizedString(QStringLiteral("ready_to_play")),
                                  playTypeCounts[0]});
    if (playTypeCounts[1])
        options.playTypes.append({filterOptionId(GamePlayType::installToPlay),
                                  localizedString(QStringLiteral("install_to_play")), playTypeCounts[1]});
    const std::array<std::pair<GameFeature, QString>, 3> featureRows{{
        {GameFeature::rtx, QStringLiteral("RTX")},
        {GameFeature::hdr, QStringLiteral("HDR")},
        {GameFeature::reflex, QStringLiteral("Reflex")},
    }};
    for (const auto &[feature, label] : featureRows) {
        if (const qint64 count = featureCounts[std::size_t(feature)])
            options.features.append({filterOptionId(feature), label, count});
    }
    return options;
}

qint64 matchingGameCount(const QList<GameInfo> &games, bool ownedVariantsOnly, const GameFilterState &selection,
                         const QString &searchText, const QSet<QString> &favoriteIds)
{
    const Matcher matcher(ownedVariantsOnly, selection, searchText, favoriteIds);
    // count_if may copy its predicate, so the matcher is captured by reference. A copied Matcher
    // would start with its own tables while its ChosenIds still referred to those of the original.
    return std::count_if(games.begin(), games.end(), [&matcher](const GameInfo &game) { return matcher.matches(game); });
}

QList<GameInfo> filteredGames(const QList<GameInfo> &games, bool ownedVariantsOnly, const GameFilterState &selection,
                              const QString &searchText, LibrarySortOrder sortOrder, const QSet<QString> &favoriteIds,
                              const QStringList &recentlyPlayedIds)
{
    const Matcher matcher(ownedVariantsOnly, selection, searchText, favoriteIds);
    QList<GameInfo> result;
    for (const GameInfo &game : games) {
        if (matcher.matches(game))
            result.append(game);
    }
    // The default order is the order of the input list, so it returns before any sort key is
    // built.
    if (sortOrder == LibrarySortOrder::defaultOrder || result.size() < 2)
        return result;

    // Sort keys once per game: comparing keys is far cheaper than collating the titles again.
    Collators &collation = collators();
    struct Entry
    {
        // Position in the filtered list. Sorting these small entries avoids moving whole games
        // around during the sort.
        qsizetype index;
        QCollatorSortKey key;
        qint64 rank;
    };
    QHash<QString, qint64> ranks;
    // For recent ids b, a, b the loop sets b to 2, a to 1 and then b to 0, so b ranks before a.
    if (sortOrder == LibrarySortOrder::recentFirst) {
        // Walking backwards leaves the first position of an id that occurs more than once.
        for (qsizetype i = recentlyPlayedIds.size() - 1; i >= 0; --i)
            ranks[recentlyPlayedIds.at(i)] = i;
    }
    std::vector<Entry> entries;
    entries.reserve(std::size_t(result.size()));
    for (qsizetype i = 0; i < result.size(); ++i) {
        // A game missing from the recent list gets the largest rank and so comes after the played
        // ones, where the title decides.
        const qint64 rank = ranks.value(result.at(i).id, std::numeric_limits<qint64>::max());
        entries.push_back({i, collation.caseless->sortKey(result.at(i).title), rank});
    }
    // Same order as localizedStandardCompare, with the caseless step done on prepared keys. It
    // reads titles from the result list, so no game may be moved out before the sort has ended.
    const auto titleOrder = [&](const Entry &a, const Entry &b) {
        int order = a.key.compare(b.key);
        if (order == 0)
            order = collation.cased->compare(result.at(a.index).title, result.at(b.index).title);
        return order;
    };
    // Stable, so games with identical titles keep their input order. Z to A reverses the
    // comparison rather than the finished list, which preserves that order there as well.
    std::stable_sort(entries.begin(), entries.end(), [&](const Entry &a, const Entry &b) {
        switch (sortOrder) {
        case LibrarySortOrder::titleZA:
            return titleOrder(a, b) > 0;
        case LibrarySortOrder::recentFirst:
            if (a.rank != b.rank)
                return a.rank < b.rank;
            return titleOrder(a, b) < 0;
        default:
            return titleOrder(a, b) < 0;
        }
    });
    QList<GameInfo> sorted;
    sorted.reserve(result.size());
    for (const Entry &entry : entries)
        sorted.append(std::move(result[entry.index]));
    return sorted;
}

// "Doom 2" comes before "DOOM 10" because the caseless step compares 2 with 10. "Doom" and "DOOM"
// tie there, and the cased collator decides.
int localizedStandardCompare(const QString &a, const QString &b)
{
    Collators &collation = collators();
    const int order = collation.caseless->compare(a, b);
    return order != 0 ? order : collation.cased->compare(a, b);
}

// Both texts are folded, so "STRASSE" is found in "Straße". An empty query is contained in every
// text.
bool localizedCaseInsensitiveContains(const QString &text, const QString &query)
{
    return caseFolded(text).contains(caseFolded(query));
}

} // namespace veltrana
