#include "VeltranaPhone/gfn/games/CatalogFilterLane.h"

#include <QMetaObject>

namespace veltrana {

CatalogFilterOutcome runCatalogFilter(const CatalogFilterRequest &request)
{
    CatalogFilterOutcome outcome;
    outcome.games = filteredGames(request.games, request.ownedVariantsOnly, request.selection, request.searchText,
                                  request.sortOrder, request.favoriteIds, request.recentlyPlayedIds);
    outcome.difference = GameListModel::difference(request.shown, outcome.games);
    outcome.differs = !outcome.difference.isEmpty();
    if (request.countBase)
        outcome.baseCount =
            matchingGameCount(request.games, request.ownedVariantsOnly, {}, request.searchText, request.favoriteIds);
    return outcome;
}

CatalogFilterLane::CatalogFilterLane(Apply apply, QObject *parent) : QObject(parent), m_apply(std::move(apply))
{
    // One thread: requests queue behind each other and the stale ones are skipped, rather than
    // several passes over the same catalog competing for the cores.
    m_worker.setMaxThreadCount(1);
    m_worker.setObjectName(QStringLiteral("com.veltrana.catalog-filter"));
}

CatalogFilterLane::~CatalogFilterLane()
{
    m_latest->fetch_add(1);
    m_worker.clear();
    m_worker.waitForDone();
}

void CatalogFilterLane::request(CatalogFilterRequest request)
{
    const std::uint64_t generation = m_latest->fetch_add(1) + 1;
    request.countBase = request.countBase || m_baseCountOwed;
    m_baseCountOwed = request.countBase;
    if (request.games.size() < workerThreshold) {
        deliver(generation, runCatalogFilter(request));
        return;
    }
    m_pending = true;
    m_worker.start([this, latest = m_latest, generation, request = std::move(request)] {
        if (latest->load() != generation)
            return;
        CatalogFilterOutcome outcome = runCatalogFilter(request);
        if (latest->load() != generation)
            return;
        // Posted to the lane, which lives until this job is done; dropped there if stale by then.
        QMetaObject::invokeMethod(
            this, [this, generation, outcome = std::move(outcome)]() mutable { deliver(generation, std::move(outcome)); },
            Qt::QueuedConnection);
    });
}

void CatalogFilterLane::deliver(std::uint64_t generation, CatalogFilterOutcome outcome)
{
    if (m_latest->load() != generation)
        return;
    m_pending = false;
    if (outcome.baseCount)
        m_baseCountOwed = false;
    // The list the outcome replaces usually goes with the last reference to it, which the
    // outcome holds: freeing a large catalog's games is itself a pass over them, so that last
    // reference is let go on the worker.
    auto replaced = std::make_shared<QList<GameInfo>>(outcome.difference.from);
    m_apply(std::move(outcome));
    if (replaced->size() >= workerThreshold) {
        // Moved in: a copy left here would be the last to go whenever the job ran before this
        // returned.
        m_worker.start([replaced = std::move(replaced)]() mutable { replaced.reset(); });
    }
}

} // namespace veltrana
