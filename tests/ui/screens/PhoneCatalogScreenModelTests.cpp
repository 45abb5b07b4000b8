/*
 * Checks the catalog screen model in its Library and Store kinds, each a view over the same view
 * model. The fixture's services hold their replies back until the test answers or fails them,
 * which makes the loading states visible. Tests start a load, look at the content (Loading, Grid
 * or Message), reply, then run the event loop until the model settles. Both kinds filter with
 * their own search text, and only the library can be refreshed.
 */
#include "VeltranaPhone/ui/screens/PhoneCatalogScreenModel.h"
#include "tests/ui/screens/ScreensFixture.h"

#include <QAbstractItemModelTester>

using namespace veltrana;
using namespace veltrana::testing;

namespace {

using Content = PhoneCatalogScreenModel::Content;

class PhoneCatalogScreenTest : public ::testing::Test, public ScreensFixture
{
protected:
    // The tester is attached once the model is fully wired. In Fatal mode it aborts the run when
    // the list announces its row changes wrongly, so later updates are checked without any
    // assertion in the tests.
    std::unique_ptr<PhoneCatalogScreenModel> screen(PhoneCatalogScreenModel::Kind kind)
    {
        auto model = std::make_unique<PhoneCatalogScreenModel>();
        model->setKind(kind);
        model->setViewModelObject(&viewModel());
        model->setAccountObject(&account);
        m_testers.push_back(std::make_unique<QAbstractItemModelTester>(
            model->games(), QAbstractItemModelTester::FailureReportingMode::Fatal));
        return model;
    }
    // The first load with every request waiting for the test.
    void startManualLoad()
    {
        // Only the library and catalog requests are left open. The failing subscription request is
        // harmless here, as the initial load completes without it.
        membership->serverIds.answerAlways(QStringLiteral("vpc-1"));
        membership->subscriptions.failAlways(std::make_exception_ptr(Error(QStringLiteral("offline"))));
        sessions->replies.answerAlways({});
        // Kept in the fixture because the load is still waiting for replies when this helper
        // returns.
        m_load.emplace(viewModel().loadInitialData(&account));
        // Waits until both requests are open, so a test can answer them in either order. A failed
        // ASSERT leaves only this helper, not the calling test.
        ASSERT_TRUE(processEventsUntil([&] { return catalog->library.waiting() == 1 && catalog->catalog.waiting() == 1; },
                                       std::chrono::seconds(5)));
    }
    // The test must have answered or failed both open requests before, or this runs into its
    // five-second limit.
    void finishManualLoad()
    {
        ASSERT_TRUE(processEventsUntil([&] { return viewModel().hasCompletedInitialLoad(); }, std::chrono::seconds(5)));
    }

    // The body runs before any member or base is destroyed, so the testers go while the rest of
    // the fixture is still whole.
    ~PhoneCatalogScreenTest() override { m_testers.clear(); }

    // Empty until a load starts. The reload test emplaces a second task over the finished first
    // one.
    std::optional<QCoro::Task<>> m_load;
    std::vector<std::unique_ptr<QAbstractItemModelTester>> m_testers;
};

TEST_F(PhoneCatalogScreenTest, LibraryShowsLoadingThenItsFailureOrItsEmptyText)
{
    auto library = screen(PhoneCatalogScreenModel::Kind::Library);
    EXPECT_EQ(library->title(), QStringLiteral("Library"));
    EXPECT_TRUE(library->isRefreshable());
    startManualLoad();
    EXPECT_EQ(library->content(), Content::Loading);
    catalog->catalog.reply(homeCatalog());
    catalog->library.fail(std::make_exception_ptr(Error(QStringLiteral("library down"))));
    finishManualLoad();
    // The catalog arrived and only the library failed: the initial load still counts as completed,
    // and the failure stays with the library.
    ASSERT_EQ(viewModel().libraryLoadPhase().kind, DatasetLoadPhase::Kind::failed);
    EXPECT_EQ(library->content(), Content::Message);
    EXPECT_EQ(library->emptyText(), viewModel().libraryLoadPhase().message);

    // Pulled again, it loads an empty library.
    catalog->library.answerAlways({});
    library->refresh();
    // True as soon as refresh() returns, although the answer is already prepared, because the
    // reply is handled through the event loop.
    EXPECT_TRUE(library->isRefreshing());
    ASSERT_TRUE(processEventsUntil([&] { return !library->isRefreshing(); }, std::chrono::seconds(5)));
    // Message covers both outcomes, a failure and a successful load without games. Only the text
    // tells them apart.
    EXPECT_EQ(library->content(), Content::Message);
    EXPECT_EQ(library->emptyText(), QStringLiteral("No games in your library yet."));
}

TEST_F(PhoneCatalogScreenTest, SearchNarrowsEachTabsOwnListAndAMissSaysSo)
{
    load();
    auto library = screen(PhoneCatalogScreenModel::Kind::Library);
    auto store = screen(PhoneCatalogScreenModel::Kind::Store);
    EXPECT_EQ(store->content(), Content::Grid);
    EXPECT_EQ(store->games()->count(), 5);
    QSignalSpy storeText(store.get(), &PhoneCatalogScreenModel::searchTextChanged);

    store->setSearchText(QStringLiteral("ta"));
    EXPECT_EQ(store->games()->count(), 2); // Beta, Delta
    EXPECT_EQ(storeText.count(), 1);
    // The screen writes its search through to the view model, which keeps separate texts for the
    // store and the library.
    EXPECT_EQ(viewModel().storeSearchText(), QStringLiteral("ta"));
    EXPECT_EQ(library->searchText(), QString()) << "each tab keeps its own search";
    EXPECT_EQ(library->games()->count(), 1);

    library->setSearchText(QStringLiteral("zzz"));
    EXPECT_EQ(library->content(), Content::Message);
    // A library search without a match reuses the text of an empty library, while the store has a
    // text of its own for a miss.
    EXPECT_EQ(library->emptyText(), QStringLiteral("No games in your library yet."));
    store->setSearchText(QStringLiteral("zzz"));
    EXPECT_EQ(store->content(), Content::Message);
    EXPECT_EQ(store->emptyText(), QStringLiteral("No games found."));
    store->setSearchText(QString());
    EXPECT_EQ(store->games()->count(), 5);
    EXPECT_EQ(library->searchText(), QStringLiteral("zzz"));
}

TEST_F(PhoneCatalogScreenTest, TheStoreSpinsOnlyWhileNoCatalogIsHeld)
{
    auto store = screen(PhoneCatalogScreenModel::Kind::Store);
    EXPECT_FALSE(store->isRefreshable());
    // Entered before the load, so no game can match later and the content changes from Loading to
    // Message, never to Grid.
    store->setSearchText(QStringLiteral("zzz"));
    startManualLoad();
    EXPECT_EQ(store->content(), Content::Loading) << "before any catalog, also with a search entered";
    catalog->catalog.reply(homeCatalog());
    catalog->library.reply(homeLibrary());
    finishManualLoad();
    EXPECT_EQ(store->content(), Content::Message);
    EXPECT_EQ(store->emptyText(), QStringLiteral("No games found."));

    // A catalog reload while one is held: the miss stays a message.
    m_load.emplace(viewModel().loadInitialData(&account));
    ASSERT_TRUE(processEventsUntil([&] { return catalog->catalog.waiting() == 1; }, std::chrono::seconds(5)));
    // Without this the check below would prove little: the catalog has to be loading again while
    // the old one is held.
    ASSERT_TRUE(viewModel().catalogLoadPhase().isLoading());
    EXPECT_EQ(store->content(), Content::Message);
    store->refresh();
    EXPECT_FALSE(store->isRefreshing()) << "the store has no refresh";
    // Lets the reload go on instead of ending the test with its catalog request unanswered.
    catalog->catalog.reply(homeCatalog());
    catalog->library.reply(homeLibrary());
}

TEST_F(PhoneCatalogScreenTest, APullWhileTheLibraryLoadsEndsAtOnce)
{
    auto library = screen(PhoneCatalogScreenModel::Kind::Library);
    startManualLoad();
    catalog->catalog.reply(homeCatalog());
    catalog->library.reply(homeLibrary());
    finishManualLoad();
    EXPECT_EQ(library->content(), Content::Grid);

    library->refresh();
    ASSERT_TRUE(processEventsUntil([&] { return catalog->library.waiting() == 1; }, std::chrono::seconds(5)));
    // Taken while the first pull's request is open, so an unchanged count later proves that the
    // second screen sent none.
    const int requests = catalog->library.calls();
    library->setSearchText(QStringLiteral("zzz"));
    // With a search that matches nothing the list is empty, as in the Message cases, but the open
    // request takes precedence.
    EXPECT_EQ(library->content(), Content::Loading) << "a running library load could still fill the list";

    // A second library screen pulled meanwhile: the view model declines, nothing more is asked.
    auto second = screen(PhoneCatalogScreenModel::Kind::Library);
    second->refresh();
    ASSERT_TRUE(processEventsUntil([&] { return !second->isRefreshing(); }, std::chrono::seconds(5)));
    EXPECT_EQ(catalog->library.calls(), requests);
    // The second screen's early end must not switch off the indicator of the pull that is still
    // waiting.
    EXPECT_TRUE(library->isRefreshing());
    catalog->library.reply(homeLibrary());
    ASSERT_TRUE(processEventsUntil([&] { return !library->isRefreshing(); }, std::chrono::seconds(5)));
}

} // namespace
