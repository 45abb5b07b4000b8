/*
 * Drives the phone screens with keys, mouse and touch, and checks what they show and what they ask
 * for. A test fills the fake services through load() or sets their replies itself, then open()
 * builds a window from one of the QML texts below, with the fixture's objects as context. What a
 * screen asks for is read back from the recorded actions, the view model, the fake services' call
 * counts, or properties on the window's root. Anything that arrives later is awaited with
 * processEventsUntil() before it is checked. The view model belongs to the fixture, so its state
 * carries over when a test closes one window and opens another.
 */
#include "VeltranaPhone/ui/screens/PhoneHomeModel.h"
#include "VeltranaPhone/ui/theme/Texts.h"
#include "tests/support/FramesAtRest.h"
#include "tests/support/ThemeColours.h"
#include "tests/ui/screens/ScreenWindow.h"
#include "tests/ui/screens/ScreensFixture.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QtQml/QQmlExtensionPlugin>

// A statically linked QML module is found by the engine only if its plugin is referenced from the
// program. Without these lines the linker may drop the plugins, and the types used in the texts
// below would not load.
Q_IMPORT_QML_PLUGIN(Veltrana_ScreensPlugin)
Q_IMPORT_QML_PLUGIN(Veltrana_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Veltrana_ArtworkPlugin)

using namespace veltrana;
using namespace veltrana::testing;

namespace {

// The text is the body of the window's root item, not a whole document. The object name "screen"
// lets tests reach the view itself, for its signals and for properties such as endDialog.
constexpr auto homeScreen = R"(
    anchors.fill: parent
    PhoneHomeView {
        objectName: "screen"
        anchors.fill: parent
        viewModel: gamesViewModel
        account: gamesAccount
        sessionCoordinator: testCoordinator
        actions: gameActions
    })";

constexpr auto libraryScreen = R"(
    anchors.fill: parent
    PhoneLibraryView {
        objectName: "screen"
        anchors.fill: parent
        viewModel: gamesViewModel
        account: gamesAccount
        actions: gameActions
    })";

// The parentheses around the metrics make the braces an object literal; without them QML would
// read a block of statements. The fixed sizes keep the column count a matter of the window's
// width.
constexpr auto storeScreen = R"(
    anchors.fill: parent
    PhoneStoreView {
        objectName: "screen"
        anchors.fill: parent
        viewModel: gamesViewModel
        account: gamesAccount
        actions: gameActions
        metrics: ({ cardWidth: 108, gridMinimum: 104, heroHeight: 220 })
    })";

// The detail page as a sheet presents it; what it hands back is recorded on the root.
constexpr auto detailScreen = R"(
    id: sheet
    anchors.fill: parent
    property var playedGame: null
    property int dismissals: 0
    PhoneGameDetailView {
        objectName: "screen"
        anchors.fill: parent
        viewModel: gamesViewModel
        game: detailGame
        onPlayRequested: game => sheet.playedGame = game
        onDismissRequested: sheet.dismissals += 1
    })";

class PhoneScreensView : public ::testing::Test, public ScreensFixture
{
protected:
    // Returns an owning pointer so that a test can close its window early and open another. The
    // readiness check is an EXPECT because an ASSERT cannot be used in a function that returns a
    // value.
    std::unique_ptr<ScreenWindow> open(const char *screen, QSize size = {900, 700})
    {
        auto window = std::make_unique<ScreenWindow>(QString::fromUtf8(screen), context(), size);
        EXPECT_TRUE(window->ready());
        return window;
    }
    QVariantMap context()
    {
        // Built anew for each window, and the detail game is read at that moment, so
        // setDetailGame() has to come before open().
        return {{"gamesViewModel", QVariant::fromValue<QObject *>(&viewModel())},
                {"gamesAccount", QVariant::fromValue<QObject *>(&account)},
                {"testCoordinator", QVariant::fromValue<QObject *>(&coordinator)},
                {"gameActions", QVariant::fromValue<QObject *>(&actions)},
                {"detailGame", detailGame}};
    }
    void setDetailGame(const GameInfo &game) { detailGame = QVariant::fromValue(game); }

    // Gathers the ids of played and opened games over the whole test, across windows. Tests
    // compare the full list, so one opening too many fails as well as a missing one.
    RecordingActions actions;
    // The detail page's game, handed over as the presenter would: the GameInfo a card gave it.
    QVariant detailGame;
};

// The screens' spinner shows on the dark page in the accent, large enough to be seen.
TEST(PhoneSpinnerView, ShowsInTheAccentOnTheDarkPage)
{
    // The spinner is not running, so the screenshot does not depend on the moment it is taken.
    veltrana::testing::ScreenWindow window(QStringLiteral("Rectangle { anchors.fill: parent; color: Theme.background;"
                                                          " PhoneSpinner { objectName: \"spinner\"; anchors.centerIn: parent;"
                                                          " running: false } }"),
                                           {}, {160, 160});
    ASSERT_TRUE(window.ready());
    const QImage shot = window.screenshot(QStringLiteral("spinner"), Texts().language());
    QQuickItem *spinner = window.find(QStringLiteral("spinner"));
    ASSERT_TRUE(spinner);
    // The accent is read from the window's own engine, so the test follows the theme when its
    // colour changes.
    const QColor accent = veltrana::testing::themeColour(*window.view().engine(), QStringLiteral("accent"));
    EXPECT_GT(veltrana::testing::shareOf(shot, *spinner, accent, 40), 0.08);
}

// Each screen, loaded and left alone, draws nothing once its pictures have come: no spinner,
// shimmer or timer redraws a still picture.
TEST_F(PhoneScreensView, EveryScreenAtRestDrawsNoFrame)
{
    // The running session puts a running card on home, so the page is checked at rest with that
    // row on it too.
    load(homeCatalog(), homeLibrary(), {listedSession("s-3", "app-3")});
    setDetailGame(homeCatalog().at(0));
    const std::pair<const char *, const char *> screens[] = {
        {"home", homeScreen}, {"library", libraryScreen}, {"store", storeScreen}, {"detail", detailScreen}};
    for (const auto &[name, screen] : screens) {
        SCOPED_TRACE(name);
        // The window is local to the loop, so the screen before is gone when the next one opens
        // and cannot add frames to its count.
        auto window = open(screen);
        ASSERT_TRUE(window->ready());
        EXPECT_EQ(veltrana::testing::framesAtRest(window->view()), 0);
    }
}

TEST_F(PhoneScreensView, HomeShowsItsContentByTheViewModelsState)
{
    // Loading: a fresh view model holds no catalog yet.
    auto window = open(homeScreen);
    ASSERT_TRUE(window->ready());
    EXPECT_TRUE(window->shows("homeLoading"));
    EXPECT_FALSE(window->shows("homeFailure"));
    EXPECT_EQ(window->find("homeTitle")->property("text").toString(), QStringLiteral("Home"));

    // An empty catalog: no hero, only the favourites row with its hint.
    load({}, {}, {});
    EXPECT_FALSE(window->shows("homeLoading"));
    EXPECT_FALSE(window->shows("homeHero"));
    EXPECT_TRUE(window->shows("favoritesRow"));
    EXPECT_EQ(window->find("favoritesRow", "rowEmptyText")->property("text").toString(),
              QStringLiteral("Right-click a game or press Menu on it, or select ♥ on its page, to add it here."));
    for (const char *row : {"runningRow", "recentRow", "freeToPlayRow", "genreRow"})
        EXPECT_FALSE(window->shows(QString::fromLatin1(row))) << row;

    // A catalog: the free-to-play row; running games bring the hero and their row.
    catalog->catalog.answerAlways(homeCatalog());
    sessions->replies.answerAlways({listedSession("s-3", "app-3")});
    runSync(viewModel().loadInitialData(&account));
    window->settle();
    EXPECT_TRUE(window->shows("homeHero"));
    EXPECT_TRUE(window->shows("runningRow"));
    EXPECT_TRUE(window->shows("freeToPlayRow"));
    EXPECT_EQ(window->find("heroTitle")->property("text").toString(), QStringLiteral("Gamma"));
    EXPECT_EQ(window->find("heroButton")->property("text").toString(), QStringLiteral("Resume"));
    // The hero and its row came in above the focused card, which the page kept in view: the
    // mouse scrolls back up to the hero.
    window->find("homePage")->setProperty("contentY", 0);
    // The page has to come to rest at the top first, as the click is aimed at where the button
    // lies now.
    window->settle();
    window->click(window->find("heroButton"));
    EXPECT_EQ(actions.plays, QStringList{"3"}) << "a running hero plays its game";
    // The artwork and the button are separate targets: the button recorded a play of game 3, the
    // artwork asks for its detail.
    window->click(window->find("heroArtwork"));
    EXPECT_EQ(actions.details, QStringList{"3"});
}

TEST_F(PhoneScreensView, HomeFailureOffersARetryThatReloads)
{
    // Library and sessions answer with nothing while the catalog and the subscriptions fail. The
    // load ends before the window opens, so the page starts in its failed state.
    membership->serverIds.answerAlways(QStringLiteral("vpc-1"));
    catalog->catalog.failAlways(std::make_exception_ptr(Error(QStringLiteral("The catalog is down"))));
    catalog->library.answerAlways({});
    sessions->replies.answerAlways({});
    membership->subscriptions.failAlways(std::make_exception_ptr(Error(QStringLiteral("offline"))));
    runSync(viewModel().loadInitialData(&account));
    auto window = open(homeScreen);
    ASSERT_TRUE(window->shows("homeFailure"));
    EXPECT_EQ(window->find("messageSymbol")->property("name").toString(), QStringLiteral("wifi_off"));
    EXPECT_FALSE(window->shows("favoritesRow"));
    // Focus lands on the only thing to do.
    ASSERT_TRUE(processEventsUntil([&] { return window->focused() == window->find("messageRetry"); },
                                   std::chrono::seconds(2)));
    // Only the catalog is mended, and before the key press, so that the retry finds it. The
    // subscriptions go on failing, and the page still has to recover.
    catalog->catalog.answerAlways(homeCatalog());
    window->key(Qt::Key_Return);
    ASSERT_TRUE(processEventsUntil([&] { return window->shows("freeToPlayRow"); }, std::chrono::seconds(5)));
    EXPECT_FALSE(window->shows("homeFailure"));
}

TEST_F(PhoneScreensView, ResumingTheLeftSessionGoesToTheResumeActionNotToPlay)
{
    // A running session is listed beside the one that was left, so the test also shows that the
    // left session takes the hero.
    load(homeCatalog(), homeLibrary(), {listedSession("s-3", "app-3")});
    LastSessionRecord record;
    record.sessionId = QStringLiteral("left-1");
    record.appId = QStringLiteral("app-1");
    record.idpId = QStringLiteral("idp-one");
    // All a resume reconnects with.
    record.serverIp = QStringLiteral("10.0.0.7");
    record.base = QStringLiteral("https://session.example");
    record.clientId = QStringLiteral("client-1");
    record.deviceId = QStringLiteral("device-1");
    record.createdAt = now;
    viewModel().saveLastSession(record);
    // The lease carries the same session id as the record saved above, which ties the two
    // together. It is parked until 60 seconds after the fixture's now, the same clock that stamped
    // the record.
    CloudServerSessionLease lease;
    lease.id = QUuid::createUuid();
    lease.serverSessionID = QStringLiteral("left-1");
    lease.phase = CloudServerSessionPhase::parked(now.addSecs(60));
    viewModel().refreshResumableSession(lease);

    auto window = open(homeScreen);
    QQuickItem *home = window->find(QStringLiteral("screen"));
    ASSERT_TRUE(home);
    // The signal is declared in QML and has no C++ member to point to, so the spy uses the string
    // form, with the argument as a QVariant. It must exist before the click to catch it.
    QSignalSpy resumes(home, SIGNAL(resumeRequested(QVariant)));
    EXPECT_EQ(window->find("heroSubtitle")->property("text").toString(), QStringLiteral("Resume where you left off"));
    window->click(window->find("heroButton"));
    ASSERT_EQ(resumes.count(), 1);
    EXPECT_EQ(resumes.first().first().value<ResumableSession>().session.sessionId, QStringLiteral("left-1"));
    EXPECT_TRUE(actions.plays.isEmpty());
}

TEST_F(PhoneScreensView, CardsMoveWithArrowsOpenWithReturnAndTheirMenuFlipsAFavouriteThatPersists)
{
    load();
    viewModel().setRecentlyPlayedIds({QStringLiteral("1"), QStringLiteral("3")});
    auto window = open(homeScreen);
    // Down from the hero reaches the first recent card; Right the next one.
    ASSERT_TRUE(processEventsUntil([&] { return window->focused() == window->find("heroArtwork"); },
                                   std::chrono::seconds(2)));
    window->key(Qt::Key_Down);
    EXPECT_EQ(window->focused(), window->find("gameCard-1"));
    window->key(Qt::Key_Right);
    // Kept as a pointer, because once Gamma is a favourite a second card of the same name exists
    // and a new lookup could return that one.
    QQuickItem *gamma = window->find("gameCard-3");
    ASSERT_EQ(window->focused(), gamma);
    window->key(Qt::Key_Return);
    EXPECT_EQ(actions.details, QStringList{"3"});

    // The Menu key (the controller's menu button) opens the card's menu on Play.
    window->key(Qt::Key_Menu);
    QQuickItem *favourite = window->waitFor("menuFavorite");
    ASSERT_TRUE(favourite);
    EXPECT_EQ(window->focused(), window->find("menuPlay"));
    EXPECT_EQ(favourite->property("text").toString(), QStringLiteral("Add to Favorites"));
    window->key(Qt::Key_Down);
    window->key(Qt::Key_Return);
    EXPECT_TRUE(viewModel().favoriteIds().contains(QStringLiteral("3")));
    EXPECT_EQ(window->focused(), gamma) << "focus comes back to the card";
    // The badge shows on both of Gamma's cards (recent and favourites).
    processEventsUntil([&] { return window->shows("favoriteBadge"); }, std::chrono::seconds(2));
    EXPECT_TRUE(window->shows("favoriteBadge"));
    // A right click opens the same menu, now offering the removal.
    window->click(gamma, Qt::RightButton);
    ASSERT_TRUE(window->waitFor("menuFavorite"));
    EXPECT_EQ(window->find("menuFavorite")->property("text").toString(), QStringLiteral("Remove from Favorites"));
    window->key(Qt::Key_Escape);
    EXPECT_FALSE(window->shows("menuPlay"));
    // The single "3" is from the Return pressed earlier. Had the menu or Escape opened the detail,
    // the list would be "3", "3".
    EXPECT_EQ(actions.details, QStringList{"3"});
    window->click(gamma, Qt::RightButton);
    EXPECT_EQ(actions.details, QStringList{"3"});
    window->click(window->waitFor("menuPlay"));
    EXPECT_EQ(actions.plays, QStringList{"3"});
    EXPECT_EQ(actions.details, QStringList{"3"}) << "Play never opens the detail";

    // The favourite was written to the store: the next start of the app has it.
    window.reset();
    drainEvents();
    model.reset();
    drainEvents();
    load();
    EXPECT_TRUE(viewModel().favoriteIds().contains(QStringLiteral("3")));
}

TEST_F(PhoneScreensView, TheEndButtonOfARunningCardConfirmsAndEndsThroughTheViewModel)
{
    load(homeCatalog(), homeLibrary(), {listedSession("s-3", "app-3")});
    auto window = open(homeScreen);
    QQuickItem *end = window->waitFor("endSession-s-3");
    ASSERT_TRUE(end);
    EXPECT_EQ(end->property("text").toString(), QStringLiteral("End Session"));
    // The dialog is taken from the view's property, since the test needs its opened state and not
    // just the sight of its buttons.
    QObject *dialog = window->find("screen")->property("endDialog").value<QObject *>();
    ASSERT_TRUE(dialog);
    // Pressed only once it has come in: a press outside it while it grows would close it.
    const auto opened = [&] { return processEventsUntil([&] { return dialog->property("opened").toBool(); }, std::chrono::seconds(5)); };
    window->click(end);
    ASSERT_TRUE(opened());
    EXPECT_EQ(window->find("endDialogTitle")->property("text").toString(), QStringLiteral("End Session?"));
    // Cancel closes it and nothing happens.
    window->click(window->find("endDialogCancel"));
    EXPECT_FALSE(window->shows("endDialogConfirm"));
    // A stop sent by mistake might go out a little later, so it gets a moment to appear before the
    // list is checked as empty.
    processEventsFor(std::chrono::milliseconds(20));
    EXPECT_TRUE(sessions->stops.isEmpty());

    EXPECT_EQ(window->focused(), end) << "focus goes back to the button that opened the dialog";

    // The controller's way: Up to the running card and Down again to its button, then A.
    window->key(Qt::Key_Up);
    // Looked up inside the running row, because the same game can have a card of that name in
    // another row.
    EXPECT_EQ(window->focused(), window->find("runningRow", "gameCard-3"));
    window->key(Qt::Key_Down);
    ASSERT_EQ(window->focused(), end);
    window->key(Qt::Key_Return);
    ASSERT_TRUE(opened());
    EXPECT_EQ(window->focused(), window->find("endDialogCancel")) << "the dialog opens on its safe choice";
    // Up moves from Cancel to the confirming button, and Return presses it.
    window->key(Qt::Key_Up);
    window->key(Qt::Key_Return);
    EXPECT_TRUE(end->property("busy").toBool()) << "a progress indicator while it ends";
    // The fake holds its reply back, so the button stays busy until the request is seen waiting
    // and is answered on the next line. Only then can the row go away.
    ASSERT_TRUE(processEventsUntil([&] { return sessions->stopReplies.waiting() == 1; }, std::chrono::seconds(5)));
    sessions->stopReplies.reply(true);
    ASSERT_TRUE(processEventsUntil([&] { return !window->shows("runningRow"); }, std::chrono::seconds(5)));
    EXPECT_NE(window->focused(), nullptr) << "focus is not lost with the card it was on";
    // The dialog was opened twice but just one stop was sent, for the session that was confirmed.
    ASSERT_EQ(sessions->stops.size(), 1);
    EXPECT_EQ(sessions->stops.first().sessionId, QStringLiteral("s-3"));
}

TEST_F(PhoneScreensView, TypingInTheSearchFieldNarrowsTheGridAndCancelEmptiesIt)
{
    load();
    auto window = open(storeScreen);
    QQuickItem *grid = window->find("gameGrid");
    ASSERT_TRUE(grid);
    EXPECT_EQ(grid->property("count").toInt(), 5);
    EXPECT_GE(grid->property("columns").toInt(), 2);
    // The click gives the field focus, which the typed letters need. Two of the five games match
    // "ta".
    window->click(window->find("searchInput"));
    window->type(QStringLiteral("ta"));
    EXPECT_EQ(viewModel().storeSearchText(), QStringLiteral("ta"));
    EXPECT_EQ(grid->property("count").toInt(), 2);
    EXPECT_TRUE(window->shows("searchClear"));
    EXPECT_TRUE(window->shows("searchCancel"));

    // Typing adds to what is there, so the search is now "tazz" and matches nothing. The grid is
    // hidden but not destroyed, and the pointer to it is used again below.
    window->type(QStringLiteral("zz"));
    EXPECT_TRUE(window->shows("gridMessage"));
    EXPECT_FALSE(window->shows("gameGrid"));
    EXPECT_EQ(window->find("gridMessage")->property("text").toString(), QStringLiteral("No games found."));

    // The clear symbol empties and keeps typing; Return leaves and keeps the text; Cancel empties.
    window->click(window->find("searchClear"));
    EXPECT_EQ(viewModel().storeSearchText(), QString());
    EXPECT_TRUE(window->find("searchInput")->hasActiveFocus());
    window->type(QStringLiteral("be"));
    window->key(Qt::Key_Return);
    EXPECT_FALSE(window->find("searchInput")->hasActiveFocus());
    EXPECT_EQ(viewModel().storeSearchText(), QStringLiteral("be"));
    EXPECT_TRUE(grid->hasActiveFocus()) << "Return hands focus to the results";
    // The first Return left the field; this one goes to the grid and opens the one match for "be",
    // game 2.
    window->key(Qt::Key_Return);
    EXPECT_EQ(actions.details, QStringList{"2"});
    window->click(window->find("searchInput"));
    window->click(window->find("searchCancel"));
    EXPECT_EQ(viewModel().storeSearchText(), QString());
    EXPECT_EQ(grid->property("count").toInt(), 5);
}

TEST_F(PhoneScreensView, ATouchOpensAGameAndAHeldTouchOpensItsMenu)
{
    load();
    auto window = open(storeScreen);
    QQuickItem *beta = window->waitFor("gameCard-2");
    window->touch(beta);
    EXPECT_EQ(actions.details, QStringList{"2"});
    // Held for 1200 milliseconds, the same touch counts as a long press. The list of details must
    // stay at the one entry from the short touch.
    window->touch(beta, std::chrono::milliseconds(1200));
    ASSERT_TRUE(window->waitFor("menuFavorite"));
    EXPECT_EQ(actions.details, QStringList{"2"}) << "a long press opens the menu only";
    window->touch(window->find("menuFavorite"));
    EXPECT_TRUE(viewModel().favoriteIds().contains(QStringLiteral("2")));
    EXPECT_FALSE(window->shows("menuFavorite"));
    EXPECT_EQ(actions.details, QStringList{"2"});
}

// Erasing a search that kept every other game brings a page of new cards at once and hands the
// cells kept from the narrow list other games: the first rows show with the list, the rest are
// built over the next frames, and every card then opens and moves to the game it shows now (a
// cell asks for its game when it acts, not from a copy of the one it showed before).
TEST_F(PhoneScreensView, AWidenedSearchFillsThePageWithCardsThatOpenTheirOwnGames)
{
    QList<GameInfo> many;
    // Gives ids 100 to 159, with "Racer" titles for even numbers and "Game" for odd ones. The
    // search for "Racer" therefore keeps 30 games: 100, 102, 104 and so on. The second cell shows
    // 102 at first and 101 once the search is erased, which is the change a stale card would get
    // wrong.
    for (int i = 0; i < 60; ++i) {
        GameInfo game = homeCatalog().at(i % 5);
        game.id = QString::number(100 + i);
        game.title = (i % 2 ? QStringLiteral("Game %1") : QStringLiteral("Racer %1")).arg(i);
        many.append(game);
    }
    load(many, {}, {});
    // The cards are first made for the narrow list.
    viewModel().setStoreSearchText(QStringLiteral("Racer"));
    // The filtered list may arrive after the text is set, so the window opens only once all 30 are
    // there.
    ASSERT_TRUE(processEventsUntil([&] { return viewModel().filteredStoreGames().size() == 30; }, std::chrono::seconds(5)));
    auto window = open(storeScreen);
    QQuickItem *grid = window->find("gameGrid");
    ASSERT_TRUE(grid);
    const auto shownCount = [&] { return grid->property("count").toInt(); };
    ASSERT_EQ(shownCount(), 30);
    window->settle();

    viewModel().setStoreSearchText(QString());
    ASSERT_TRUE(processEventsUntil([&] { return shownCount() == 60; }, std::chrono::seconds(5)));
    window->settle();
    const int columns = grid->property("columns").toInt();
    ASSERT_GE(columns, 2);
    EXPECT_TRUE(window->find("gameCard-100")) << "the first row waited for a later frame";
    // Every cell on the page gets its card.
    const auto cellsWithoutCard = [&] {
        int missing = 0;
        const auto *content = grid->property("contentItem").value<QQuickItem *>();
        for (QQuickItem *cell : content->childItems()) {
            const double top = cell->y() - grid->property("contentY").toDouble();
            if (!cell->isVisible() || top + cell->height() <= 0 || top >= grid->height() || cell->childItems().isEmpty())
                continue;
            if (!cell->childItems().first()->property("item").value<QQuickItem *>())
                ++missing;
        }
        return missing;
    };
    EXPECT_TRUE(processEventsUntil([&] { return cellsWithoutCard() == 0; }, std::chrono::seconds(5)));
    // The last card of the third row: with 4 columns that is 100 + 12 - 1, gameCard-111.
    const QString lastOnPage = QStringLiteral("gameCard-%1").arg(100 + 3 * columns - 1);
    EXPECT_TRUE(window->find(lastOnPage)) << lastOnPage.toStdString();

    // Return opens the first card, Right moves to 101, and Down moves one row on, which adds the
    // column count: with 4 columns the ids are 100, 101 and 105.
    grid->forceActiveFocus();
    window->key(Qt::Key_Return);
    window->key(Qt::Key_Right);
    window->key(Qt::Key_Return);
    window->key(Qt::Key_Down);
    window->key(Qt::Key_Return);
    EXPECT_EQ(actions.details, (QStringList{"100", "101", QString::number(101 + columns)}));
    ASSERT_TRUE(window->focused());
    EXPECT_EQ(window->focused()->objectName(), QStringLiteral("gameCard-%1").arg(101 + columns));
}

TEST_F(PhoneScreensView, TheGridAddsColumnsAsTheWindowWidens)
{
    load();
    auto window = open(storeScreen, {360, 640});
    QQuickItem *grid = window->find("gameGrid");
    const int narrow = grid->property("columns").toInt();
    // The same window is resized, so the grid has to work out its columns again and not just on
    // creation.
    window->view().resize(1200, 640);
    window->settle();
    const int wide = grid->property("columns").toInt();
    EXPECT_GE(narrow, 1);
    EXPECT_GT(wide, narrow);
    // Every card fits its cell: the grid lays out as many as it computed.
    QQuickItem *first = window->find("gameCard-1");
    QQuickItem *second = window->find("gameCard-2");
    ASSERT_TRUE(first && second);
    // Tops are compared with a tolerance of one pixel, which leaves room for fractional positions.
    EXPECT_LT(std::abs(first->mapToScene({0, 0}).y() - second->mapToScene({0, 0}).y()), 1.0)
        << "the second card shares the first row";
}

TEST_F(PhoneScreensView, PullingHomeDownRefreshesLibraryAndSessions)
{
    load();
    viewModel().setRecentlyPlayedIds({QStringLiteral("1")});
    auto window = open(homeScreen);
    // Counted after the window is open, so requests made by loading are left out and the pull has
    // to add exactly one of each.
    const int libraries = catalog->library.calls();
    const int listings = sessions->replies.calls();
    window->pull(window->find("homePage"), 300);
    ASSERT_TRUE(processEventsUntil([&] { return sessions->replies.calls() == listings + 1; }, std::chrono::seconds(5)));
    EXPECT_EQ(catalog->library.calls(), libraries + 1);
}

TEST_F(PhoneScreensView, LibraryRefreshesByItsButtonF5AndAPull)
{
    load();
    auto window = open(libraryScreen);
    EXPECT_EQ(window->find("screenTitle")->property("text").toString(), QStringLiteral("Library"));
    const int requests = catalog->library.calls();
    // A refresh asked for while one runs is dropped: each way waits for the one before to end.
    const auto refreshed = [&](int times) {
        return processEventsUntil(
            [&] {
                return catalog->library.calls() == requests + times &&
                       !window->find("screenRefresh")->property("busy").toBool();
            },
            std::chrono::seconds(5));
    };
    window->click(window->find("screenRefresh"));
    ASSERT_TRUE(refreshed(1));
    window->click(window->find("gameGrid"));
    window->key(Qt::Key_F5);
    ASSERT_TRUE(refreshed(2));
    window->pull(window->find("gameGrid"), 300);
    ASSERT_TRUE(refreshed(3));

    window.reset();
    auto store = open(storeScreen);
    EXPECT_FALSE(store->shows("screenRefresh")) << "the store has no refresh";
}

TEST_F(PhoneScreensView, DetailPicksAStoreThatPlayAndTheNextOpeningUse)
{
    load();
    const GameInfo alpha = viewModel().mainGames().first();
    ASSERT_EQ(alpha.variants.size(), 2);
    // Set before open(), which reads it. Alpha has two stores, and the page needs more than one to
    // show its picker.
    setDetailGame(alpha);
    auto window = open(detailScreen);
    ASSERT_TRUE(window->ready());
    EXPECT_EQ(window->find("detailTitle")->property("text").toString(), QStringLiteral("Alpha"));
    EXPECT_EQ(window->find("detailMakers")->property("text").toString(), QStringLiteral("Alpha Studio"));
    EXPECT_EQ(window->find("detailGenres")->property("text").toString(), QStringLiteral("Action"));
    ASSERT_TRUE(window->shows("storePicker"));
    EXPECT_EQ(window->find("storeSegment-0")->property("selected").toBool(), true);
    EXPECT_EQ(window->focused(), window->find("detailPlay"));

    // Down to the picker, Right to the second store, Return chooses it.
    window->key(Qt::Key_Down);
    window->key(Qt::Key_Right);
    window->key(Qt::Key_Return);
    EXPECT_EQ(viewModel().preferredStoreId(alpha), QStringLiteral("1b"));
    EXPECT_TRUE(window->find("storeSegment-0")->property("selected").toBool())
        << "the chosen store moved first and is selected";
    window->click(window->find("detailPlay"));
    // Read from the root, where the QML handler put it. The game played lists store 1b first,
    // though it was second in the game handed to the page.
    const GameInfo played = window->root()->property("playedGame").value<GameInfo>();
    ASSERT_EQ(played.variants.size(), 2);
    EXPECT_EQ(played.variants.first().id, QStringLiteral("1b"));

    // The favourite button flips the view model's favourite at once.
    window->click(window->find("detailFavorite"));
    EXPECT_TRUE(viewModel().favoriteIds().contains(QStringLiteral("1")));
    EXPECT_EQ(window->find("detailFavorite")->property("text").toString(), QStringLiteral("Remove from Favorites"));

    // Opened again: the chosen store is still selected; Cancel only dismisses.
    window.reset();
    // The detail game is still the one set at the start, with its stores in the old order, so the
    // choice can only come from the view model.
    window = open(detailScreen);
    const QStringList labels = window->find("screen")->property("detail").value<QObject *>()->property("storeLabels").toStringList();
    ASSERT_EQ(labels.size(), 2);
    EXPECT_EQ(labels.first(), QStringLiteral("Epic"));
    window->click(window->find("detailCancel"));
    // The count belongs to the new window's root and began at 0, so the one dismissal is this
    // click.
    EXPECT_EQ(window->root()->property("dismissals").toInt(), 1);
    EXPECT_EQ(viewModel().preferredStoreId(alpha), QStringLiteral("1b"));
}

TEST_F(PhoneScreensView, DetailUsesTwoColumnsOnlyWhenTheyFit)
{
    load();
    // A copy, so the changed description reaches the page through the detail game while the view
    // model keeps its own.
    GameInfo gamma = viewModel().mainGames().at(2);
    gamma.longDescription = QStringLiteral("Short.");
    setDetailGame(gamma);
    {
        auto wide = open(detailScreen, {1000, 700});
        EXPECT_TRUE(wide->shows("detailWideLayout"));
        EXPECT_FALSE(wide->shows("storePicker")) << "one store, no picker";
    }
    {
        auto narrow = open(detailScreen, {500, 700});
        EXPECT_TRUE(narrow->shows("detailNarrowLayout"));
    }
    // Same window size as the wide case above, so the 400 characters of description are the one
    // thing that differs.
    gamma.longDescription = QString(400, QLatin1Char('x'));
    setDetailGame(gamma);
    auto longText = open(detailScreen, {1000, 700});
    EXPECT_TRUE(longText->shows("detailNarrowLayout")) << "a long description gives one column";
}

} // namespace
