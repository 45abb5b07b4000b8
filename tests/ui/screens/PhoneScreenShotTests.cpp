/*
 * Renders phone screens offscreen of any real catalog: the fixture paints box and hero pictures
 * into a temporary folder and points the catalog's games at them. Each test loads the games into
 * the view model, sets favourites or recent ids where it needs them, and then opens a ScreenWindow
 * on a piece of QML whose names come from context(). Once the window is ready, waitForArtwork()
 * gives the pictures time to load. The test then checks that chosen parts show and sit on the
 * leading side, and saves a screenshot under the screen's name and the language.
 */
#include "VeltranaPhone/ui/theme/Texts.h"
#include "tests/support/DrawnArtwork.h"
#include "tests/ui/screens/ScreenWindow.h"
#include "tests/ui/screens/ScreensFixture.h"

#include <QUrl>

using namespace veltrana;
using namespace veltrana::testing;

namespace {

// Screens for a person to look at, in the launch language (a second run sets Arabic): home,
// library and a game's detail over a catalog with drawn artwork.
class PhoneScreenShots : public ::testing::Test, public ScreensFixture
{
protected:
    PhoneScreenShots()
    {
        const QStringList titles{"Alpha", "Beta", "Gamma", "Delta", "Epsilon"};
        const QList<QColor> colours{"#3b6fd4", "#d4543b", "#3bd48a", "#b03bd4", "#d4b43b"};
        games = homeCatalog();
        // Colours and titles are looked up by the game's index, and both lists hold five entries,
        // so a catalog of more than five games needs longer lists here.
        for (qsizetype i = 0; i < games.size(); ++i) {
            games[i].boxArtUrl = paint(QStringLiteral("box-%1.png").arg(i), {400, 600}, colours.at(i), titles.at(i));
            games[i].heroBannerUrl = paint(QStringLiteral("hero-%1.png").arg(i), {1280, 540}, colours.at(i), titles.at(i));
        }
        games[0].longDescription = QStringLiteral(
            "Alpha is a game about the first letter: explore a world drawn in one colour, meet its people and find "
            "the way to the letters that come after it.");
    }

    QString paint(const QString &name, QSize size, QColor colour, const QString &title)
    {
        const QString url = drawArtwork(artFolder.filePath(name), size, colour, title);
        // An EXPECT, because the ASSERT macros return without a value and cannot be used in a
        // function that returns one. A failed drawing is reported and the empty url goes on to the
        // game.
        EXPECT_FALSE(url.isEmpty()) << name.toStdString();
        return url;
    }

    QVariantMap context(const QVariant &detailGame = {})
    {
        // The keys are the names the QML text in the tests binds to, so renaming one means
        // changing both. The objects are passed as plain QObject pointers and stay owned by the
        // fixture, which outlives the window local to a test.
        return {{"gamesViewModel", QVariant::fromValue<QObject *>(&viewModel())},
                {"gamesAccount", QVariant::fromValue<QObject *>(&account)},
                {"testCoordinator", QVariant::fromValue<QObject *>(&coordinator)},
                {"gameActions", QVariant::fromValue<QObject *>(&actions)},
                {"detailGame", detailGame}};
    }

    // Waits until the drawn artwork is in (or gives up and shows the placeholders).
    static void waitForArtwork(ScreenWindow &window)
    {
        // The result is dropped on purpose: running out of the three seconds does not fail the
        // test. The item is looked up again on each round because it may not exist yet when the
        // wait begins.
        processEventsUntil(
            [&] {
                QQuickItem *art = window.find(QStringLiteral("gameBoxArtImage"));
                return art && art->property("hasImage").toBool();
            },
            std::chrono::seconds(3));
        window.settle();
    }

    [[nodiscard]] static bool rightToLeft() { return Texts().isRightToLeft(); }
    [[nodiscard]] static QString language() { return rightToLeft() ? QStringLiteral("ar") : QStringLiteral("en"); }

    // The leading edge is the right one under a right-to-left layout.
    static void expectLeading(ScreenWindow &window, const char *name)
    {
        QQuickItem *item = window.find(QString::fromLatin1(name));
        ASSERT_TRUE(item) << name;
        // The middle of the item is compared with the middle of the window. In a window 1000 wide,
        // a centre at 300 passes left to right, while right to left needs more than 500.
        const double centre = item->mapToScene({item->width() / 2, 0}).x();
        if (rightToLeft())
            EXPECT_GT(centre, window.view().width() / 2.0) << name;
        else
            EXPECT_LT(centre, window.view().width() / 2.0) << name;
    }

    // The pictures are files in this folder, which QTemporaryDir removes when the fixture goes, so
    // they last for the whole test.
    QTemporaryDir artFolder;
    QList<GameInfo> games;
    RecordingActions actions;
};

TEST_F(PhoneScreenShots, Home)
{
    // The listed session on app-3 is what gives this page its running row and the end button named
    // after s-3. Game 5 is both recent and a favourite.
    load(games, {}, {listedSession("s-3", "app-3")});
    viewModel().setRecentlyPlayedIds({QStringLiteral("1"), QStringLiteral("5")});
    viewModel().setFavoriteIds({QStringLiteral("5")});
    ScreenWindow window(QStringLiteral(R"(
        anchors.fill: parent
        PhoneHomeView {
            anchors.fill: parent
            viewModel: gamesViewModel
            account: gamesAccount
            sessionCoordinator: testCoordinator
            actions: gameActions
        })"),
                        context(), {1000, 1500});
    ASSERT_TRUE(window.ready());
    waitForArtwork(window);
    EXPECT_TRUE(window.shows("homeHero"));
    EXPECT_TRUE(window.shows("runningRow"));
    EXPECT_TRUE(window.shows("recentRow"));
    EXPECT_TRUE(window.shows("genreRow"));
    EXPECT_TRUE(window.shows("endSession-s-3"));
    // Compared with the looked-up text, not a literal, so the check holds in either language.
    EXPECT_EQ(window.find("homeTitle")->property("text").toString(), Texts().get(QStringLiteral("home")));
    expectLeading(window, "homeTitle");
    expectLeading(window, "heroTitle");
    window.screenshot(QStringLiteral("home"), language());
}

TEST_F(PhoneScreenShots, Library)
{
    // Works on a copy, so the catalog passed to load() keeps its games as they were and just the
    // library list has them marked as owned.
    QList<GameInfo> library = games;
    for (GameInfo &game : library)
        game.isInLibrary = true;
    load(games, library, {});
    viewModel().setFavoriteIds({QStringLiteral("2")});
    ScreenWindow window(QStringLiteral(R"(
        anchors.fill: parent
        PhoneLibraryView {
            anchors.fill: parent
            viewModel: gamesViewModel
            account: gamesAccount
            actions: gameActions
        })"),
                        context(), {900, 700});
    ASSERT_TRUE(window.ready());
    waitForArtwork(window);
    EXPECT_TRUE(window.shows("gameGrid"));
    EXPECT_TRUE(window.shows("favoriteBadge"));
    expectLeading(window, "screenTitle");
    expectLeading(window, "gameCard-1");
    window.screenshot(QStringLiteral("library"), language());
}

TEST_F(PhoneScreenShots, Detail)
{
    load(games, {}, {});
    viewModel().setFavoriteIds({QStringLiteral("1")});
    // The game comes from the view model after load(), not from the games list, so the page gets
    // it in the form the view model hands out.
    ScreenWindow window(QStringLiteral(R"(
        anchors.fill: parent
        PhoneGameDetailView {
            anchors.fill: parent
            viewModel: gamesViewModel
            game: detailGame
        })"),
                        context(QVariant::fromValue(viewModel().mainGames().first())), {1000, 700});
    ASSERT_TRUE(window.ready());
    waitForArtwork(window);
    EXPECT_TRUE(window.shows("storePicker"));
    EXPECT_TRUE(window.shows("detailDescription"));
    expectLeading(window, "detailBoxArt");
    expectLeading(window, "detailPlay");
    expectLeading(window, "storePicker");
    window.screenshot(QStringLiteral("detail"), language());
}

TEST_F(PhoneScreenShots, DetailInTwoColumns)
{
    // Changed before load(), which is what carries the edits to the view model. The short text
    // helps the page fit two columns.
    games[1].longDescription = QStringLiteral("A short description.");
    games[1].developer = QStringLiteral("Beta Works");
    games[1].publisher = QStringLiteral("Beta House");
    load(games, {}, {});
    ScreenWindow window(QStringLiteral(R"(
        anchors.fill: parent
        PhoneGameDetailView {
            anchors.fill: parent
            viewModel: gamesViewModel
            game: detailGame
        })"),
                        context(QVariant::fromValue(viewModel().mainGames().at(1))), {1100, 560});
    ASSERT_TRUE(window.ready());
    waitForArtwork(window);
    // Stops here if the page chose another layout, since the picture saved below is meant to show
    // the wide one.
    ASSERT_TRUE(window.shows("detailWideLayout"));
    EXPECT_FALSE(window.shows("storePicker"));
    expectLeading(window, "detailHero");
    window.screenshot(QStringLiteral("detail-wide"), language());
}

} // namespace
