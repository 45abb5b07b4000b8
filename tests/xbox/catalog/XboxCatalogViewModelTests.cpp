/*
 * Drives the catalog view model through loading, failure, reset, search, favourites and title
 * details, with the catalog service, the activity store, the search pause and the clock under the
 * test's control. A test usually starts a task, runs the Qt event loop until the fake has been
 * reached, then releases the answer and checks what the model shows. The cache and the
 * presentation worker are the real classes, so cards can arrive later than the load that caused
 * them. The final test uses no fixture and checks the registry of cancellations by itself.
 */
#include "tests/xbox/catalog/CatalogItems.h"

#include "VeltranaPhone/core/AsyncResult.h"
#include "VeltranaPhone/core/Errors.h"
#include "VeltranaPhone/xbox/catalog/XboxCatalogMemoryCache.h"
#include "VeltranaPhone/xbox/catalog/XboxCatalogViewModel.h"

#include "tests/support/TaskTesting.h"

#include <gtest/gtest.h>

#include <deque>


namespace veltrana::xbox {
namespace {

using veltrana::testing::drainEvents;
using veltrana::testing::processEventsUntil;
using veltrana::testing::runSync;
using veltrana::testing::Started;
using Property = XboxCatalogViewModel::Property;
using Phase = XboxCatalogViewModel::LoadPhase;

const QDateTime startTime(QDate(2026, 12, 15), QTime(12, 0), Qt::UTC);

// Goes through the snapshot's constructor, so ids come out in upper case and repeated ids are
// merged.
XboxCatalogSnapshot snapshotOf(QStringList ids, QDateTime fetchedAt)
{
    std::vector<XboxCatalogItem> items;
    for (const QString &id : ids)
        items.push_back(testing::item(id));
    return XboxCatalogSnapshot(items, fetchedAt);
}

// A catalog service whose answers the test releases one at a time.
class ScriptedClient final : public XboxCatalogClient
{
public:
    QCoro::Task<std::optional<QString>> catalogMarket(XboxCloudAuthorizedAccount) override
    {
        // The same market as in the fixture's key(), so that the model looks for the snapshot
        // where the tests have put it.
        co_return QStringLiteral("US");
    }
    QCoro::Task<XboxCatalogFetch> fetchCatalog(XboxCloudAuthorizedAccount, QString) override
    {
        // Counted before the wait, so a test can watch the number to know that the request has
        // arrived and is waiting.
        ++fetches;
        // Copies of an AsyncResult share one outcome. The local copy keeps the awaited one alive
        // after answer() or fail() has taken it out of the queue.
        const AsyncResult<XboxCatalogFetch> answer = answers.front();
        co_return co_await answer;
    }
    QCoro::Task<XboxCatalogItem> fetchTitleDetails(XboxCloudAuthorizedAccount, QString titleID, QString) override
    {
        ++detailFetches;
        const AsyncResult<XboxCatalogItem> answer = detailAnswer;
        XboxCatalogItem detail = co_await answer;
        // Puts in the id that was asked for, so that one prepared answer can serve any title.
        detail.id = titleID;
        co_return detail;
    }
    // Only counts the call and leaves a waiting fetch as it is, which lets a test deliver an
    // answer after the model has been reset.
    void cancelAll() override { ++cancelAlls; }

    void answer(XboxCatalogSnapshot snapshot)
    {
        // A new open entry is queued before the old one is completed. If completing it sets off
        // another fetch, that fetch waits for an answer of its own instead of getting this one
        // again.
        AsyncResult<XboxCatalogFetch> answered = answers.front();
        answers.pop_front();
        answers.push_back({});
        answered.setValue(XboxCatalogFetch{std::move(snapshot), QStringLiteral("US")});
    }
    void fail()
    {
        AsyncResult<XboxCatalogFetch> answered = answers.front();
        answers.pop_front();
        answers.push_back({});
        answered.setException(std::make_exception_ptr(Error("service unavailable")));
    }

    // Holds one open entry from the start, and answer() and fail() put a new one in for the one
    // they take, so front() always has something to return. Two fetches waiting at the same time
    // would share the front entry and get the same answer.
    std::deque<AsyncResult<XboxCatalogFetch>> answers{AsyncResult<XboxCatalogFetch>()};
    AsyncResult<XboxCatalogItem> detailAnswer;
    int fetches = 0;
    int detailFetches = 0;
    int cancelAlls = 0;
};

class RecordingActivity final : public XboxCatalogActivityPersistence
{
public:
    QCoro::Task<CloudCatalogActivityLease> loadCatalogActivity(QString) override { co_return stored; }
    QCoro::Task<bool> saveCatalogActivity(CloudCatalogActivityLease lease, QString) override
    {
        // Takes the gate as it is when the save begins, so a test has to install its own gate
        // before it starts the action that saves.
        const AsyncResult<void> gate = saveGate;
        co_await gate;
        // Takes over just the snapshot and keeps the rest of the stored lease. This and the count
        // come after the gate, so a save that is held back has changed nothing yet.
        stored.snapshot = lease.snapshot;
        ++saves;
        co_return true;
    }
    QCoro::Task<> removeCatalogActivity(QString) override { co_return; }

    CloudCatalogActivityLease stored{{{"FAV"}, {"RECENT"}}, 7};
    AsyncResult<void> saveGate;
    int saves = 0;
};

class XboxCatalogViewModelTest : public ::testing::Test
{
protected:
    // A gate that nobody has completed would hold every save for ever. The fixture therefore opens
    // one at the start, and a test that wants to hold a save swaps in its own.
    XboxCatalogViewModelTest()
    {
        m_saveOpen.setValue();
        m_activity->saveGate = m_saveOpen;
    }

    // The callbacks refer to the fixture, so the model must not outlive it; a local variable in
    // the test body is destroyed in time. The scope is set to browse because the tests read the
    // browse state.
    std::unique_ptr<XboxCatalogViewModel> make()
    {
        XboxCatalogViewModel::Collaborators parts;
        // Hands out the same client each time, so its counters and queued answers carry on when
        // the model drops its client and asks for a new one.
        parts.makeClient = [this] {
            ++m_clientsMade;
            return m_client;
        };
        parts.account = {"authorization-1", "scope-1", QStringLiteral("Player"), startTime.addDays(1)};
        parts.cache = m_cache;
        parts.activityPersistence = m_activity;
        parts.presentationBuilder = std::make_shared<XboxCatalogPresentationWorker>();
        // All searches wait on the one m_debounce. Once the test completes it, those waiting go on
        // and later ones do not wait.
        parts.searchDebounce = [this]() -> QCoro::Task<> {
            const AsyncResult<void> pause = m_debounce;
            co_await pause;
        };
        parts.now = [this] { return m_now; };
        // Against this limit a snapshot dated 7200 seconds before the clock is old, and one dated
        // startTime is fresh.
        parts.freshnessInterval = 3600;
        auto model = std::make_unique<XboxCatalogViewModel>(parts);
        model->setCatalogScope(XboxCatalogScope::browse);
        return model;
    }

    // Must equal the key the model forms for this account, or a snapshot stored by a test would
    // not be found. The second part is the scope given to the account in make().
    XboxCatalogCacheKey key() const
    {
        return {xboxCloudGamingProviderIdentifier, "scope-1", "en-US", QStringLiteral("US")};
    }

    // Tests assert the result, so a condition that does not come true within five seconds ends the
    // test instead of hanging it.
    static bool waitFor(const std::function<bool()> &done)
    {
        return processEventsUntil(done, std::chrono::seconds(5));
    }

    std::shared_ptr<ScriptedClient> m_client = std::make_shared<ScriptedClient>();
    std::shared_ptr<XboxCatalogMemoryCache> m_cache = std::make_shared<XboxCatalogMemoryCache>();
    std::shared_ptr<RecordingActivity> m_activity = std::make_shared<RecordingActivity>();
    AsyncResult<void> m_debounce;
    AsyncResult<void> m_saveOpen;
    QDateTime m_now = startTime;
    int m_clientsMade = 0;
};

TEST_F(XboxCatalogViewModelTest, ShowsTheCachedCatalogAtOnceAndRevalidatesItWhenOld)
{
    runSync(m_cache->store(snapshotOf({"OLD1", "OLD2"}, startTime.addSecs(-7200)), key()));
    auto model = make();
    Started<void> loading(model->load());
    // Waits for both the cached cards and the pending fetch. Only between these and the answer is
    // the model loaded and refreshing at once.
    ASSERT_TRUE(waitFor([&] { return model->carouselItems().size() == 2 && m_client->fetches == 1; }));
    EXPECT_EQ(model->phase(), Phase::loaded);
    EXPECT_TRUE(model->isRefreshing());
    EXPECT_TRUE(model->needsAutomaticRevalidation());
    EXPECT_EQ(model->favoriteIDs(), QSet<QString>{"FAV"}) << "activity read alongside";

    m_client->answer(snapshotOf({"NEW"}, startTime));
    // The end of the load is not enough: the cards are built by the presentation worker and may
    // follow later.
    ASSERT_TRUE(waitFor([&] { return loading.isDone() && model->carouselItems().size() == 1; }));
    EXPECT_FALSE(model->isRefreshing());
    EXPECT_EQ(model->catalogLastUpdatedAt(), startTime);
    EXPECT_EQ(model->presentedCatalogScope(), XboxCatalogScope::browse);
    const auto stored = runSync(m_cache->snapshot(key()));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->items.front().id, "NEW") << "the fetch is cached under the account's activity scope";

    // Fresh data is not fetched again.
    runSync(model->load());
    EXPECT_EQ(m_client->fetches, 1);
}

TEST_F(XboxCatalogViewModelTest, AFailedFetchFailsAnEmptyScreenAndOnlyWarnsOverShownTitles)
{
    auto model = make();
    Started<void> first(model->load());
    // The fetch has to be waiting before fail() is called. Otherwise fail() would use up the entry
    // meant for it, and the fetch would wait on the new one without end.
    ASSERT_TRUE(waitFor([&] { return m_client->fetches == 1; }));
    EXPECT_EQ(model->phase(), Phase::loading);
    m_client->fail();
    ASSERT_TRUE(waitFor([&] { return first.isDone(); }));
    EXPECT_EQ(model->phase(), Phase::failed);

    // A successful refresh puts a title on screen, so that the next failure meets the other case:
    // the phase stays loaded and a warning is shown.
    Started<void> second(model->refresh());
    ASSERT_TRUE(waitFor([&] { return m_client->fetches == 2; }));
    m_client->answer(snapshotOf({"A"}, startTime));
    ASSERT_TRUE(waitFor([&] { return second.isDone() && !model->carouselItems().empty(); }));

    Started<void> third(model->refresh());
    ASSERT_TRUE(waitFor([&] { return m_client->fetches == 3; }));
    m_client->fail();
    ASSERT_TRUE(waitFor([&] { return third.isDone(); }));
    EXPECT_EQ(model->phase(), Phase::loaded);
    EXPECT_TRUE(model->showsRefreshWarning());
    EXPECT_EQ(model->carouselItems().size(), 1u);
}

TEST_F(XboxCatalogViewModelTest, CancelAndResetSilenceWhatWasInFlightAndKeepTheUsersChoices)
{
    auto model = make();
    Started<void> loading(model->load());
    // Also waits for the stored activity to be read, because the check after the reset expects the
    // favourite to be still there.
    ASSERT_TRUE(waitFor([&] { return m_client->fetches == 1 && !model->favoriteIDs().isEmpty(); }));

    XboxCatalogFilterState filters;
    filters.access = {XboxCatalogAccessFilter::owned};
    model->setFilterState(filters);
    model->setSortOrder(XboxCatalogSortOrder::titleZA);
    // One step adds 96 to the first limit of 96. The reset takes the limit back, unlike the
    // filters and the sort order.
    model->showMoreItems();
    EXPECT_EQ(model->visibleItemLimit(XboxCatalogScope::browse), 192);

    // The refresh and load generations must rise by exactly one. The presentation generation may
    // move further, so it is just required to grow.
    const quint64 refresh = model->refreshGeneration();
    const quint64 presentation = model->presentationGeneration();
    const quint64 load = model->loadGeneration();
    model->resetCatalogState();
    EXPECT_EQ(model->refreshGeneration(), refresh + 1);
    EXPECT_GT(model->presentationGeneration(), presentation);
    EXPECT_EQ(model->loadGeneration(), load + 1);
    EXPECT_EQ(m_client->cancelAlls, 1);
    EXPECT_FALSE(model->hasClient());

    // The old load still gets its answer, since the fake client does not end it on cancelAll. The
    // model has to notice that its generation has passed and drop the snapshot.
    m_client->answer(snapshotOf({"LATE"}, startTime));
    ASSERT_TRUE(waitFor([&] { return loading.isDone(); }));
    // Gives a presentation started by mistake the chance to arrive, so that the empty list below
    // means something.
    drainEvents();
    EXPECT_TRUE(model->carouselItems().empty()) << "a load from before the reset changes nothing";
    EXPECT_EQ(model->phase(), Phase::idle);
    EXPECT_FALSE(model->presentedCatalogScope());
    EXPECT_EQ(model->filterOptions(), XboxCatalogFilterOptions::empty());
    EXPECT_EQ(model->visibleItemLimit(XboxCatalogScope::browse), 96);
    EXPECT_EQ(model->filterState(XboxCatalogScope::browse), filters);
    EXPECT_EQ(model->sortOrder(XboxCatalogScope::browse), XboxCatalogSortOrder::titleZA);
    EXPECT_EQ(model->catalogScope(), XboxCatalogScope::browse);
    EXPECT_EQ(model->favoriteIDs(), QSet<QString>{"FAV"});

    // With nothing in flight a cancel still moves every generation on.
    model->cancelRefresh();
    EXPECT_EQ(model->refreshGeneration(), refresh + 2);
    EXPECT_EQ(model->loadGeneration(), load + 2);
}

TEST_F(XboxCatalogViewModelTest, SearchWaitsForTheDebounceAndOnlyTheLastTextApplies)
{
    auto model = make();
    runSync(m_cache->store(snapshotOf({"HALO", "FORZA"}, startTime), key()));
    runSync(model->load());
    ASSERT_TRUE(waitFor([&] { return model->carouselItems().size() == 2; }));

    QList<Property> changes;
    QObject::connect(model.get(), &XboxCatalogViewModel::propertyChanged, model.get(),
                     [&changes](Property property) { changes << property; });
    // Both texts are waiting when the pause ends, and both are released together. The first must
    // then find that it has been replaced and leave the state alone.
    model->setSearchText("forza");
    model->setSearchText("halo");
    EXPECT_EQ(model->searchText(XboxCatalogScope::browse), "");
    m_debounce.setValue();
    ASSERT_TRUE(waitFor([&] { return model->carouselItems().size() == 1; }));
    EXPECT_EQ(model->carouselItems().front().id, "HALO");
    EXPECT_EQ(model->searchText(XboxCatalogScope::browse), "halo");
    EXPECT_EQ(model->browseFilterBaseCount(), 1);

    EXPECT_TRUE(changes.contains(Property::browseSearchText));
    // Forgets what the search announced, so that the checks below see the effect of the repeated
    // sort order alone.
    changes.clear();
    model->setSortOrder(model->sortOrder(XboxCatalogScope::browse));
    drainEvents();
    ASSERT_TRUE(waitFor([&] { return model->presentationGeneration() > 0; }));
    EXPECT_FALSE(changes.contains(Property::browseSortOrder)) << "an equal assignment announces nothing";
    EXPECT_FALSE(changes.contains(Property::carouselItems)) << "nor does an equal presentation";
}

TEST_F(XboxCatalogViewModelTest, FavouritesAreSavedUnderTheReadGenerationAndDeactivationWaitsForTheSave)
{
    auto model = make();
    runSync(m_cache->store(snapshotOf({"A", "FAV"}, startTime), key()));
    runSync(model->load());
    ASSERT_TRUE(waitFor([&] { return model->favoriteItems().size() == 1; }));

    AsyncResult<void> held;
    // The test keeps a copy of the same gate, so completing held later releases the save that is
    // waiting on it.
    m_activity->saveGate = held;
    Started<void> toggling(model->toggleFavorite("A"));
    // The favourite shows at once, while its save is still held back.
    EXPECT_EQ(model->favoriteIDs(), (QSet<QString>{"FAV", "A"}));
    Started<void> deactivating(model->deactivateProviderMode());
    drainEvents();
    EXPECT_FALSE(deactivating.isDone()) << "waits for the save";
    // The reset must come after the save, so the cards are still there while it waits.
    EXPECT_FALSE(model->carouselItems().empty());

    held.setValue();
    ASSERT_TRUE(waitFor([&] { return deactivating.isDone() && toggling.isDone(); }));
    EXPECT_EQ(m_activity->saves, 1);
    EXPECT_EQ(m_activity->stored.snapshot.favoriteIDs, (QSet<QString>{"FAV", "A"}));
    EXPECT_TRUE(model->carouselItems().empty()) << "then resets";
    EXPECT_EQ(model->favoriteIDs(), (QSet<QString>{"FAV", "A"}));
}

TEST_F(XboxCatalogViewModelTest, TitleDetailsLoadOncePerTitleAndAreKept)
{
    auto model = make();
    Started<std::optional<XboxCatalogItem>> first(model->titleDetails("T1"));
    // Asked for while the first request is still open, so it has to join that one rather than
    // start a fetch of its own.
    Started<std::optional<XboxCatalogItem>> second(model->titleDetails("T1"));
    drainEvents();
    EXPECT_EQ(m_client->detailFetches, 1);
    // The id "x" is replaced by the client, so "T1" in the results shows which title was
    // requested.
    XboxCatalogItem detail = testing::fullItem("x");
    m_client->detailAnswer.setValue(detail);
    ASSERT_TRUE(waitFor([&] { return first.isDone() && second.isDone(); }));
    EXPECT_EQ(first.value()->id, "T1");
    EXPECT_EQ(second.value()->developer, "Studio");
    EXPECT_EQ(runSync(model->titleDetails("T1"))->id, "T1");
    EXPECT_EQ(m_client->detailFetches, 1) << "served from the detail cache";
}

} // namespace
} // namespace veltrana::xbox

namespace veltrana::xbox {
namespace {

TEST(XboxCloudCatalogCancellationState, CancelAllCallsEachRegisteredCancellationOnceOutsideTheLock)
{
    XboxCloudCatalogCancellationState state;
    state.cancelAll(); // nothing registered: nothing happens
    int calls = 0;
    // Declared before its callback, because the id is known only once add() has returned. The
    // callback holds a reference and runs later, in cancelAll(), when the id has been filled in.
    QUuid second;
    (void)state.add([&] { ++calls; });
    // A cancellation that ends its operation unregisters it: that must not deadlock.
    second = state.add([&] {
        ++calls;
        state.remove(second);
    });
    // Adds 100 so that it would stand out if it were still called after its removal: the total
    // would be 102 instead of 2.
    const QUuid removed = state.add([&] { calls += 100; });
    state.remove(removed);
    EXPECT_EQ(state.count(), 2);
    state.cancelAll();
    EXPECT_EQ(calls, 2);
    // The first callback never unregisters itself, so an empty registry shows that cancelAll()
    // clears the entries too.
    EXPECT_EQ(state.count(), 0);
    state.cancelAll();
    EXPECT_EQ(calls, 2) << "a second run calls nothing";
}

} // namespace
} // namespace veltrana::xbox
