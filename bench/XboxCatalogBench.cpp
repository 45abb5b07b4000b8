/*
 * Times XboxCatalogPresentationWorker::build on one 4,096-item request, first with no search or
 * genre filter and then with both. The request is assembled before the timed loop, so generating
 * the catalog costs nothing in the result. Both runs sort by title and ask for at most 60 visible
 * items.
 */
#include "VeltranaPhone/xbox/catalog/XboxCatalogPresentation.h"

#include <benchmark/benchmark.h>

#include <QLocale>

namespace {

using namespace veltrana::xbox;

// A full catalog: 4,096 titles with mixed routes, input types and genres, numbered titles so the
// numeric-aware comparison has digits to compare.
std::vector<XboxCatalogItem> catalog()
{
    const QStringList genres{"Action", "Aventure", "Jeux de rôle", "Stratégie", "Sport", "Course", "Puzzle"};
    std::vector<XboxCatalogItem> items;
    for (int i = 0; i < 4096; ++i) {
        XboxCatalogItem item;
        // Zero-padded to ten digits, so item 42 gets 9N0000000042 and no two items share an id.
        item.id = QStringLiteral("9N%1").arg(i, 10, 10, QChar('0'));
        // Titles repeat every 194 items (two names by 97 numbers), so the sort also meets many
        // equal titles.
        item.title = QStringLiteral("%1 Chronicles %2: Édition").arg(i % 2 ? "Forza" : "Halo").arg(i % 97);
        // The second genre advances once per seven items, which varies the pairs; item 0 gets the
        // same genre twice.
        item.genres = {genres.at(i % genres.size()), genres.at((i / 7) % genres.size())};
        item.supportedInputTypes = {XboxCloudInputType::controller};
        if (i % 5 == 0)
            item.supportedInputTypes.insert(XboxCloudInputType::touch);
        item.isOwned = i % 3 == 0;
        item.routes = {{item.id, XboxCloudAccessKind::standard,
                        i % 4 ? XboxCloudRouteAvailability::playable : XboxCloudRouteAvailability::requiresEligibility,
                        XboxCloudRoutePlayabilityReason::entitlementRequired}};
        if (i % 6 == 0)
            item.routes.push_back({item.id + "-ads", XboxCloudAccessKind::freeWithAds,
                                   XboxCloudRouteAvailability::playable,
                                   XboxCloudRoutePlayabilityReason::contentAccessConfirmed});
        items.push_back(std::move(item));
    }
    return items;
}

void BM_PresentSearchFilterSort(benchmark::State &state)
{
    QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
    XboxCatalogPresentationRequest request;
    request.items = catalog();
    request.scope = XboxCatalogScope::browse;
    // Every title contains "Chronicles", so this text doesn't tell one title from another; the
    // genre keys below do.
    request.searchText = state.range(0) ? QStringLiteral("chron") : QString();
    request.sortOrder = XboxCatalogSortOrder::titleAZ;
    if (state.range(0))
        request.filterState.genres = {xboxCatalogGenreKey("Stratégie"), xboxCatalogGenreKey("Action")};
    request.visibleItemLimit = 60;
    qint64 shown = 0;
    for (auto _ : state) {
        const XboxCatalogPresentation result = XboxCatalogPresentationWorker::build(request);
        // Counts the matches after filtering, not the visible items capped at 60.
        shown = result.filteredItemCount;
        benchmark::DoNotOptimize(result.visibleItems.data());
    }
    state.counters["shown"] = double(shown);
}
BENCHMARK(BM_PresentSearchFilterSort)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
