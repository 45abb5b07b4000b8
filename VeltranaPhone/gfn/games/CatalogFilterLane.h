#pragma once

#include "VeltranaPhone/gfn/games/GameFilterModel.h"
#include "VeltranaPhone/gfn/games/GameListModel.h"

#include <QObject>
#include <QThreadPool>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace veltrana {

// Everything one filtering of a list needs, copied (the lists share their data) so that a worker
// can read it while the main thread goes on.
struct CatalogFilterRequest
{
    QList<GameInfo> games;
    bool ownedVariantsOnly = false;
    GameFilterState selection;
    QString searchText;
    LibrarySortOrder sortOrder = LibrarySortOrder::defaultOrder;
    QSet<QString> favoriteIds;
    QStringList recentlyPlayedIds;
    // The list shown now: the outcome says how the new one differs from it.
    QList<GameInfo> shown;
    // Whether the count of games the search alone matches is wanted too.
    bool countBase = false;
};

struct CatalogFilterOutcome
{
    QList<GameInfo> games;
    // From the shown list to `games`, for the list model to apply without computing it again.
    GameListDifference difference;
    bool differs = false;
    std::optional<qint64> baseCount;
};

[[nodiscard]] CatalogFilterOutcome runCatalogFilter(const CatalogFilterRequest &request);

// The filtering of one list. A small list is filtered at once; a large one on a worker thread of
// its own, so a keystroke never waits for a pass over a large catalog. Every request makes the
// ones before it stale: a stale one is skipped or its outcome dropped, and only the latest
// reaches `apply`, on the lane's thread. A base count asked for by a request that went stale is
// still delivered with a later outcome.
class CatalogFilterLane final : public QObject
{
    Q_OBJECT

public:
    using Apply = std::function<void(CatalogFilterOutcome)>;

    // Lists at least this long are filtered on the worker.
    static constexpr qsizetype workerThreshold = 1500;

    explicit CatalogFilterLane(Apply apply, QObject *parent = nullptr);
    ~CatalogFilterLane() override;

    void request(CatalogFilterRequest request);
    // Whether an outcome is still to come.
    [[nodiscard]] bool isPending() const { return m_pending; }

private:
    void deliver(std::uint64_t generation, CatalogFilterOutcome outcome);

    Apply m_apply;
    // Shared with the worker's jobs, which outlive no lane (the destructor waits for them) but
    // read it without the main thread.
    std::shared_ptr<std::atomic<std::uint64_t>> m_latest = std::make_shared<std::atomic<std::uint64_t>>(0);
    bool m_pending = false;
    bool m_baseCountOwed = false;
    QThreadPool m_worker;
};

} // namespace veltrana
