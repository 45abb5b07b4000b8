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

Collators &collators()
{
    thread_local Collators cached;
    const QLocale locale;
    if (!cached.caseless || cached.localeName != locale.name()) {
        cached.localeName = locale.name();
        cached.caseless = std::make_unique<QCollator>(locale);
        cached.caseless->setNumericMode(true);
        cached.caseless->setCaseSensitivity(Qt::CaseInsensitive);
        cached.cased = std::make_unique<QCollator>(locale);
        cached.cased->setNumericMode(true);
        cached.cased->setCaseSensitivity(Qt::CaseSensitive);
    }
    return cached;
}

QString caseFolded(const QString &text)
{
    if (text.isEmpty())
        return text;
    QString folded(text.size(), Qt::Uninitialized);
    UErrorCode status = U_ZERO_ERROR;
    const auto *source = reinterpret_cast<const UChar *>(text.utf16());
    int32_t length = u_strFoldCase(reinterpret_cast<UChar *>(folded.data()), int32_t(folded.size()), source,
                                   int32_t(text.size()), U_FOLD_CASE_DEFAULT, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        // Some characters fold to several ("ß" to "ss").
        folded.resize(length);
        status = U_ZERO_ERROR;
        length = u_strFoldCase(reinterpret_cast<UChar *>(folded.data()), int32_t(folded.size()), source,
                               int32_t(text.size()), U_FOLD_CASE_DEFAULT, &status);
    }
    if (U_FAILURE(status))
        return text.toCaseFolded();
    folded.resize(length);
    return folded;
}

bool isEligible(const GameVariant &variant, bool ownedVariantsOnly)
{
    return !ownedVariantsOnly || variant.isOwned;
}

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
    Matcher(bool ownedVariantsOnly, const GameFilterState &selection, const QString &searchText,
            const QSet<QString> &favoriteIds)
        : m_owned(ownedVariantsOnly), m_selection(selection), m_query(caseFolded(searchText.trimmed())),
          m_favorites(favoriteIds)
    {
    }

    [[nodiscard]] bool matches(const GameInfo &game) const
    {
        if (!m_query.isEmpty() && !caseFolded(game.title).contains(m_query))
            return false;
        const auto &collections = m_selection.collections;
        if (!collections.empty()) {
            const bool inLibrary = collections.contains(GameCollectionFilter::library) && game.isInLibrary;
            const bool favorite = collections.contains(GameCollectionFilter::favorites) && m_favorites.contains(game.id);
            if (!inLibrary && !favorite)
                return false;
        }
        if (!m_selection.genres.isEmpty()) {
            const QStringList genres = game.normalizedGenres();
            if (std::none_of(genres.begin(), genres.end(),
                             [this](const QString &genre) { return m_selection.genres.contains(genre); }))
                return false;
        }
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
        if (!m_selection.stores.isEmpty() && !m_selection.stores.contains(normalizedStoreCode(variant.appStore)))
            return false;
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
};

QList<GameFilterValueOption> labelledOptions(const QHash<QString, qint64> &counts, QString (*label)(const QString &))
{
    QList<GameFilterValueOption> options;
    options.reserve(counts.size());
    for (auto it = counts.begin(); it != counts.end(); ++it)
        options.append({it.key(), label(it.key()), it.value()});
    std::sort(options.begin(), options.end(), [](const GameFilterValueOption &a, const GameFilterValueOption &b) {
        const int order = localizedStandardCompare(a.label, b.label);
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

QString normalizedStoreCode(const QString &storeCode)
{
    const QString upper = storeCode.trimmed().toUpper();
    QStringList pieces;
    QString piece;
    for (const QChar character : upper) {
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

GameFilterOptions buildFilterOptions(const QList<GameInfo> &games, const QSet<QString> &favoriteIds,
                                     bool ownedVariantsOnly)
{
    QHash<QString, qint64> genreCounts;
    QHash<QString, qint64> storeCounts;
    std::array<qint64, 3> subscriptionCounts{};
    std::array<qint64, 2> playTypeCounts{};
    std::array<qint64, 3> featureCounts{};
    GameFilterOptions options;

    for (const GameInfo &game : games) {
        for (const QString &genre : game.normalizedGenres())
            ++genreCounts[genre];

        QSet<QString> stores;
        std::array<bool, 3> subscriptions{};
        for (const GameVariant &variant : game.variants) {
            if (!isEligible(variant, ownedVariantsOnly))
                continue;
            const QString code = normalizedStoreCode(variant.appStore);
            if (!excludedStoreCodes().contains(code))
                stores.insert(code);
            for (GameSubscription subscription : variant.subscriptions.value_or(QList<GameSubscription>()))
                subscriptions[std::size_t(subscription)] = true;
        }
        for (const QString &code : std::as_const(stores))
            ++storeCounts[code];
        for (std::size_t i = 0; i < subscriptions.size(); ++i)
            subscriptionCounts[i] += subscriptions[i] ? 1 : 0;

        if (game.playType == GamePlayType::readyToPlay)
            ++playTypeCounts[0];
        else if (game.playType == GamePlayType::installToPlay)
            ++playTypeCounts[1];

        std::array<bool, 3> features{};
        for (GameFeature feature : game.supportedFeatures.value_or(QList<GameFeature>()))
            features[std::size_t(feature)] = true;
        for (std::size_t i = 0; i < features.size(); ++i)
            featureCounts[i] += features[i] ? 1 : 0;

        if (game.isInLibrary)
            ++options.libraryCount;
        if (favoriteIds.contains(game.id))
            ++options.favoriteCount;
    }

    options.genres = labelledOptions(genreCounts, genreLabel);
    options.stores = labelledOptions(storeCounts, storeLabel);

    const std::array<std::pair<GameSubscription, QString>, 3> subscriptionRows{{
        {GameSubscription::xboxGamePass, QStringLiteral("Xbox Game Pass")},
        {GameSubscription::ubisoftPremium, QStringLiteral("Ubisoft+ Premium")},
        {GameSubscription::ubisoftClassic, QStringLiteral("Ubisoft+ Classics")},
    }};
    for (const auto &[subscription, label] : subscriptionRows) {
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
    if (sortOrder == LibrarySortOrder::defaultOrder || result.size() < 2)
        return result;

    // Sort keys once per game: comparing keys is far cheaper than collating the titles again.
    Collators &collation = collators();
    struct Entry
    {
        qsizetype index;
        QCollatorSortKey key;
        qint64 rank;
    };
    QHash<QString, qint64> ranks;
    if (sortOrder == LibrarySortOrder::recentFirst) {
        // Walking backwards leaves the first position of an id that occurs more than once.
        for (qsizetype i = recentlyPlayedIds.size() - 1; i >= 0; --i)
            ranks[recentlyPlayedIds.at(i)] = i;
    }
    std::vector<Entry> entries;
    entries.reserve(std::size_t(result.size()));
    for (qsizetype i = 0; i < result.size(); ++i) {
        const qint64 rank = ranks.value(result.at(i).id, std::numeric_limits<qint64>::max());
        entries.push_back({i, collation.caseless->sortKey(result.at(i).title), rank});
    }
    const auto titleOrder = [&](const Entry &a, const Entry &b) {
        int order = a.key.compare(b.key);
        if (order == 0)
            order = collation.cased->compare(result.at(a.index).title, result.at(b.index).title);
        return order;
    };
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

int localizedStandardCompare(const QString &a, const QString &b)
{
    Collators &collation = collators();
    const int order = collation.caseless->compare(a, b);
    return order != 0 ? order : collation.cased->compare(a, b);
}

bool localizedCaseInsensitiveContains(const QString &text, const QString &query)
{
    return caseFolded(text).contains(caseFolded(query));
}

} // namespace veltrana
