/*
 * Drives the phone app's main tab view in a real window over scripted services and checks what a
 * user would see: where the tab bar sits, which screen is shown, what holds the focus, and how
 * large cards and the detail sheet come out. Tests that load data script the fake services first,
 * then call show(), which builds the QML root and hands back its state object. After that they
 * send keys, clicks and resizes to the window, or call the state directly, and look items up by
 * object name. Most effects arrive through the event loop, so checks poll with a time limit.
 * Screenshots are saved along the way but not compared with anything.
 */
#include "tests/support/DrawnArtwork.h"
#include "tests/support/EventWaiting.h"
#include "tests/ui/shell/MainTabFixture.h"
#include "VeltranaPhone/ui/navigation/BackGestures.h"

#include <QFont>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>
#include <QtQml/QQmlExtensionPlugin>

// A static QML module has to be referenced from the executable, or the linker may drop it and the
// import in show() cannot be resolved. The macros stay at global scope because they declare
// symbols defined outside any namespace.
Q_IMPORT_QML_PLUGIN(Veltrana_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Veltrana_ShellPlugin)
Q_IMPORT_QML_PLUGIN(Veltrana_ScreensPlugin)

namespace veltrana {
namespace {

using testing::game;
using testing::processEventsUntil;

// The tab view in a window over the fake services.
class MainTabView : public testing::MainTabFixture
{
protected:
    // Builds the tab view from a QML text and waits until its window is exposed. The text in extra
    // is pasted in as further bindings of the root object. A failed ASSERT leaves just this
    // function, so callers wrap the call in ASSERT_NO_FATAL_FAILURE; otherwise they would go on
    // with null root and state.
    void show(int width, int height, const QByteArray &extra = {}, bool loadsRemoteData = false)
    {
        // The root item follows the window's size, which the tests that resize the view halfway
        // through depend on.
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        // Set before the component is created, because the binding to testServices is evaluated
        // during creation.
        view.rootContext()->setContextProperty(QStringLiteral("testServices"), services.get());
        QQmlComponent component(view.engine());
        // The document comes from memory. The URL is not read; it gives the text a name in error
        // messages and a base for relative paths.
        component.setData("import QtQuick\nimport Veltrana.Shell\nPhoneMainTabView { services: testServices; loadsRemoteData: "
                              + QByteArray(loadsRemoteData ? "true" : "false") + "; " + extra + " }",
                          QUrl(QStringLiteral("file:///veltrana-test/Tabs.qml")));
        ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
        root = qobject_cast<QQuickItem *>(component.create());
        ASSERT_TRUE(root) << component.errorString().toStdString();
        view.setContent(QUrl(), &component, root);
        view.resize(width, height);
        view.show();
        view.requestActivate();
        // Showing a window is asynchronous, and grabbing or sending input before it is exposed
        // would give unreliable results.
        ASSERT_TRUE(processEventsUntil([&] { return view.isExposed(); }, std::chrono::seconds(5)));
        // The state belongs to the QML side and is borrowed here. A missing property or one of
        // another type converts to null, which the next line catches.
        state = root->property("tabState").value<PhoneMainTabState *>();
        ASSERT_TRUE(state);
    }
    // The detail sheet is up once its Play holds the focus.
    bool detailPlayHasFocus(std::chrono::milliseconds within)
    {
        return processEventsUntil(
            [&] {
                // Looked up again on each poll, since the button may not exist yet when the wait
                // starts; until it does, the answer is simply false.
                QQuickItem *play = find(QStringLiteral("detailPlay"));
                return play && play->hasActiveFocus();
            },
            within);
    }
    // By the visual tree: a Repeater's items are not QObject children of the item they sit in.
    static QQuickItem *findIn(QQuickItem *item, const QString &name)
    {
        // Depth first, parent before children, and the first match wins. Where a name is used many
        // times, as with the cards' images, the caller gets the first one in the tree, whether or
        // not it is visible. Null means no item has the name.
        if (item->objectName() == name)
            return item;
        for (QQuickItem *child : item->childItems()) {
            if (QQuickItem *found = findIn(child, name))
                return found;
        }
        return nullptr;
    }
    // Searches afresh on each call, so the result can be null or differ once the view has changed.
    QQuickItem *find(const QString &name) const { return findIn(view.contentItem(), name); }
    // Flattens a subtree with the item itself first. The item is dereferenced at once, so it must
    // not be null.
    static QList<QQuickItem *> allIn(QQuickItem *item)
    {
        QList<QQuickItem *> items{item};
        for (QQuickItem *child : item->childItems())
            items += allIn(child);
        return items;
    }
    // The screen shown in the content area, by the screens' own names.
    QString shownScreen() const
    {
        // A screen can be in the tree without being shown, so a matching name is not enough:
        // hidden matches are passed over and the search goes on. The result is empty when none of
        // the four is visible.
        static const QStringList screens = {QStringLiteral("phoneHomeView"), QStringLiteral("phoneLibraryView"),
                                            QStringLiteral("phoneStoreView"), QStringLiteral("SettingsView")};
        for (QQuickItem *item : allIn(find(QStringLiteral("mainTabContent")))) {
            const QString name = item->objectName();
            if (screens.contains(name)) {
                if (item->isVisible() && item->parentItem() && item->parentItem()->isVisible())
                    return name;
            }
        }
        return {};
    }
    // Fourteen games with drawn artwork, a third of them free to play; no library, no sessions.
    void serveCatalogOfFourteen(const QTemporaryDir &art)
    {
        // Has to run before show(), so that the first load finds its answers. The artwork is drawn
        // into the caller's directory, which must outlive the loading of the images because the
        // games hold just the URLs.
        const QList<QColor> colours{"#3b6fd4", "#d4543b", "#3bd48a", "#b03bd4", "#d4b43b", "#3bc4d4"};
        QList<GameInfo> catalogGames;
        // Ids count from 0 and titles from 1, so game-0 is "Game Number 1". The free games are
        // those with i divisible by 3: 0, 3, 6, 9 and 12. With six colours, game-6 has the colour
        // of game-0 again.
        for (int i = 0; i < 14; ++i) {
            GameInfo made = game(QStringLiteral("game-%1").arg(i), {QStringLiteral("app-%1").arg(i)});
            made.title = QStringLiteral("Game Number %1").arg(i + 1);
            made.genres = QStringList{i % 3 == 0 ? QStringLiteral("Free to Play") : QStringLiteral("Action")};
            made.boxArtUrl = testing::drawArtwork(art.filePath(QStringLiteral("box-%1.png").arg(i)), {400, 600},
                                                  colours.at(i % colours.size()), QString::number(i + 1));
            made.heroBannerUrl = testing::drawArtwork(art.filePath(QStringLiteral("hero-%1.png").arg(i)), {1920, 800},
                                                      colours.at(i % colours.size()), made.title);
            catalogGames.append(made);
        }
        catalog->catalog.answerAlways(catalogGames);
        catalog->library.answerAlways({});
        sessions->replies.answerAlways({});
        membership->serverIds.answerAlways(QStringLiteral("VPC"));
        // The subscription request fails on purpose; the catalog is still expected to complete its
        // initial load.
        membership->subscriptions.failAlways(std::make_exception_ptr(std::runtime_error("no membership")));
    }
    void snap(const QString &name)
    {
        // Pending events are handled first so that the picture shows the current layout. A picture
        // that cannot be written fails the test, though it does not stop it.
        testing::drainEvents(5);
        EXPECT_TRUE(view.grabWindow().save(QStringLiteral(VELTRANA_SHELL_SCREENSHOT_DIR "/") + name));
    }

    // Being a member of the derived class, the view is destroyed before the fixture's services,
    // which its QML refers to by plain pointer.
    QQuickView view;
    // Both pointers are null until show() has succeeded.
    QQuickItem *root = nullptr;
    PhoneMainTabState *state = nullptr;
};

TEST_F(MainTabView, WideWindowShowsASideBarReachableByKeys)
{
    ASSERT_NO_FATAL_FAILURE(show(1280, 720));
    QQuickItem *bar = find(QStringLiteral("mainTabBar"));
    ASSERT_TRUE(bar);
    // The bar as tall as the window tells a side bar from a bottom bar, together with the limit on
    // its width.
    EXPECT_EQ(bar->height(), 720) << "a side bar along the leading edge";
    EXPECT_LT(bar->width(), 400);
    const QStringList titles = {QStringLiteral("Home"), QStringLiteral("Library"), QStringLiteral("Store"),
                                QStringLiteral("Settings")};
    const QStringList tabs = {QStringLiteral("homeTab"), QStringLiteral("libraryTab"), QStringLiteral("storeTab"),
                              QStringLiteral("settingsTab")};
    for (int index = 0; index < tabs.size(); ++index) {
        QQuickItem *tab = find(tabs[index]);
        ASSERT_TRUE(tab) << tabs[index].toStdString();
        EXPECT_EQ(tab->property("title").toString(), titles[index]);
        EXPECT_GE(tab->height(), 44);
    }
    // The first focus settles through the event loop. Keys sent before it has arrived would not
    // start from the Home tab, and the moves below would end on other tabs.
    ASSERT_TRUE(processEventsUntil([&] { return find(QStringLiteral("homeTab"))->hasActiveFocus(); },
                                   std::chrono::seconds(2)));
    EXPECT_EQ(shownScreen(), QStringLiteral("phoneHomeView"));
    // The screens receive the tab view's model, account and sizes.
    QQuickItem *home = find(QStringLiteral("phoneHomeView"));
    // These compare pointers, not contents: the screen must be given the same objects the tab view
    // uses, so that changes reach it.
    EXPECT_EQ(home->property("viewModel").value<QObject *>(), state->games());
    EXPECT_EQ(home->property("account").value<QObject *>(), &account);
    EXPECT_EQ(home->property("metrics").value<QObject *>(), state);
    // 1280 less 1040 leaves 240 for the side bar. Sizes computed from the whole window would
    // differ, since card widths grow with the width in this range.
    EXPECT_EQ(state->metrics(), PhoneMetrics::forWidth(1040)) << "the content is the window less the side bar";
    snap(QStringLiteral("tabs-wide-home.png"));

    QTest::keyClick(&view, Qt::Key_Down);
    EXPECT_TRUE(find(QStringLiteral("libraryTab"))->hasActiveFocus());
    EXPECT_EQ(shownScreen(), QStringLiteral("phoneLibraryView"));
    // The first Up goes from Library to Home, the second from Home past the start to Settings. The
    // shown screen follows the focus without Return being pressed.
    QTest::keyClick(&view, Qt::Key_Up);
    QTest::keyClick(&view, Qt::Key_Up);
    EXPECT_TRUE(find(QStringLiteral("settingsTab"))->hasActiveFocus()) << "focus wraps around";
    EXPECT_EQ(shownScreen(), QStringLiteral("SettingsView"));
    snap(QStringLiteral("tabs-wide-settings-focused.png"));

    // A click selects too.
    QQuickItem *store = find(QStringLiteral("storeTab"));
    // The point is 20 in from the tab's left edge and half way down it, mapped to window
    // coordinates as mouseClick expects.
    QTest::mouseClick(&view, Qt::LeftButton, {}, store->mapToScene(QPointF(20, store->height() / 2)).toPoint());
    EXPECT_EQ(shownScreen(), QStringLiteral("phoneStoreView"));
}

TEST_F(MainTabView, NarrowWindowShowsABottomBarAndTheDetailSheetPlaysAfterClosing)
{
    ASSERT_NO_FATAL_FAILURE(show(420, 800));
    QQuickItem *bar = find(QStringLiteral("mainTabBar"));
    EXPECT_EQ(bar->width(), 420);
    EXPECT_EQ(bar->y() + bar->height(), 800) << "a bottom bar";
    // 420 lies below the step at 500, where cards are 96 wide.
    EXPECT_DOUBLE_EQ(state->cardWidth(), 96);
    ASSERT_TRUE(processEventsUntil([&] { return find(QStringLiteral("homeTab"))->hasActiveFocus(); },
                                   std::chrono::seconds(2)));
    // The bar is horizontal here, so Right does what Down does on the side bar.
    QTest::keyClick(&view, Qt::Key_Right);
    EXPECT_TRUE(find(QStringLiteral("libraryTab"))->hasActiveFocus());
    snap(QStringLiteral("tabs-narrow-library.png"));

    // Opened through the state and not from a card, so this test does not depend on any game being
    // loaded.
    state->showDetail(game(QStringLiteral("loop-racer"), {QStringLiteral("100")}));
    ASSERT_TRUE(detailPlayHasFocus(std::chrono::seconds(3)))
        << "the sheet's Play takes the focus";
    snap(QStringLiteral("tabs-detail-sheet.png"));
    QTest::keyClick(&view, Qt::Key_Return);
    // The sheet must be closed as soon as the key has been handled, hence no wait here. The stream
    // is allowed to follow later through the event loop.
    EXPECT_FALSE(state->showsDetail());
    ASSERT_TRUE(processEventsUntil([&] { return state->presentsStream(); }, std::chrono::seconds(3)));
    EXPECT_EQ(state->gameToPlayId(), QStringLiteral("loop-racer"));
    // The request that was held while the sheet closed has been used up, so it cannot start the
    // game a second time.
    EXPECT_FALSE(state->pendingPlay());
}

TEST_F(MainTabView, EscapeClosesTheSheetWithoutPlayingAndFocusReturnsToTheTabs)
{
    ASSERT_NO_FATAL_FAILURE(show(1280, 720));
    state->showDetail(game(QStringLiteral("g"), {}));
    ASSERT_TRUE(detailPlayHasFocus(std::chrono::seconds(3)));
    QTest::keyClick(&view, Qt::Key_Escape);
    // Closing and the return of the focus are waited for separately, so a failure tells which of
    // the two did not happen.
    ASSERT_TRUE(processEventsUntil([&] { return !state->showsDetail(); }, std::chrono::seconds(3)));
    EXPECT_TRUE(processEventsUntil([&] { return find(QStringLiteral("homeTab"))->hasActiveFocus(); },
                                   std::chrono::seconds(3)));
    // Checked last, after the events of the closing have run, so that a play set off by the
    // closing would have had time to show.
    EXPECT_FALSE(state->presentsStream());
}

// Ctrl+Tab and Ctrl+Shift+Tab (a controller's shoulder buttons) step through the tabs, the focus
// staying on the bar or in the content; Escape at a tab's own page goes back to the bar.
TEST_F(MainTabView, ControlTabSwitchesTabsAndEscapeComesBackToTheBar)
{
    ASSERT_NO_FATAL_FAILURE(show(1280, 720));
    ASSERT_TRUE(processEventsUntil([&] { return find(QStringLiteral("homeTab"))->hasActiveFocus(); },
                                   std::chrono::seconds(2)));
    QTest::keyClick(&view, Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(shownScreen(), QStringLiteral("phoneLibraryView"));
    EXPECT_TRUE(find(QStringLiteral("libraryTab"))->hasActiveFocus());
    // Qt reports Shift+Tab as Key_Backtab, so the test sends that key with Shift still set. Two
    // steps back from Library pass Home and wrap to Settings.
    QTest::keyClick(&view, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    QTest::keyClick(&view, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(shownScreen(), QStringLiteral("SettingsView")) << "backwards from the first tab wraps to the last";
    EXPECT_TRUE(find(QStringLiteral("settingsTab"))->hasActiveFocus());

    // Two steps forward from Settings wrap to Home and reach Library.
    QTest::keyClick(&view, Qt::Key_Tab, Qt::ControlModifier);
    QTest::keyClick(&view, Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(shownScreen(), QStringLiteral("phoneLibraryView"));
    // Right leaves the side bar for the content. From here on, switching tabs must keep the focus
    // among the screens and not return it to the bar.
    QTest::keyClick(&view, Qt::Key_Right);
    QQuickItem *library = find(QStringLiteral("phoneLibraryView"));
    ASSERT_TRUE(processEventsUntil([&] { return library->hasActiveFocus(); }, std::chrono::seconds(2)));
    QTest::keyClick(&view, Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(shownScreen(), QStringLiteral("phoneStoreView"));
    // A focus scope also counts as active while an item inside it holds the focus, so this does
    // not depend on which part of the screen has it.
    EXPECT_TRUE(find(QStringLiteral("phoneStoreView"))->hasActiveFocus()) << "the focus stays in the content";

    // The search field takes the first Escape (it clears and leaves the field); the next goes to
    // the bar.
    for (int escapes = 0; escapes < 2 && !find(QStringLiteral("storeTab"))->hasActiveFocus(); ++escapes) {
        // At most two presses. The loop's condition is tested before each, so a second Escape is
        // not sent when the first already reached the bar.
        QTest::keyClick(&view, Qt::Key_Escape);
        testing::drainEvents(5);
    }
    EXPECT_TRUE(find(QStringLiteral("storeTab"))->hasActiveFocus());
}

// The cards of one row of the home screen, in their order along it.
QList<QQuickItem *> cardsOfRow(QQuickItem *row)
{
    // Collects by name prefix from the whole subtree, in the order of the item tree and not by
    // position. It works for a row or for an entire screen. Hidden cards are left out; cards that
    // are merely scrolled out of sight are kept. The root must not be null.
    QList<QQuickItem *> cards;
    // A std::function, because a lambda held by auto could not call itself by name.
    std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
        if (item->objectName().startsWith(QStringLiteral("gameCard-")) && item->isVisible())
            cards.append(item);
        for (QQuickItem *child : item->childItems())
            walk(child);
    };
    walk(row);
    return cards;
}

TEST_F(MainTabView, HomeIsSizedForAHandheldAtArmsLengthAndForAMonitor)
{
    QTemporaryDir art;
    serveCatalogOfFourteen(art);
    ASSERT_NO_FATAL_FAILURE(show(1280, 800, {}, true));
    // The row contents below exist once the first load is over, so the recently played ids are set
    // after it.
    ASSERT_TRUE(processEventsUntil([&] { return state->games()->hasCompletedInitialLoad(); }, std::chrono::seconds(5)));
    state->games()->setRecentlyPlayedIds({QStringLiteral("game-1"), QStringLiteral("game-2"), QStringLiteral("game-4")});
    struct Size
    {
        QSize window;
        const char *shot;
    };
    // Measurements of the first pass, kept for comparison in the second. The 1280 window therefore
    // has to stay first in the list.
    double handheldCard = 0;
    int handheldCards = 0;
    for (const Size &size : {Size{{1280, 800}, "home-1280x800.png"}, Size{{1920, 1080}, "home-1920x1080.png"}}) {
        view.resize(size.window);
        ASSERT_TRUE(processEventsUntil([&] { return view.width() == size.window.width(); }, std::chrono::seconds(2)));
        (void)processEventsUntil(
            [&] {
                // The outcome of this wait is ignored: the art matters to the screenshot, while
                // the checks below read sizes alone.
                QQuickItem *image = find(QStringLiteral("gameBoxArtImage"));
                return image && image->property("hasImage").toBool();
            },
            std::chrono::seconds(3));
        snap(QString::fromLatin1(size.shot));

        QQuickItem *row = find(QStringLiteral("genreRow"));
        ASSERT_TRUE(row && row->isVisible()) << size.shot;
        const QList<QQuickItem *> cards = cardsOfRow(row);
        ASSERT_FALSE(cards.isEmpty()) << size.shot;
        QQuickItem *title = nullptr;
        // Looks at the card's direct children only, so a title moved deeper into the card would
        // make the ASSERT below fail.
        for (QQuickItem *item : cards.first()->childItems()) {
            if (item->objectName() == QStringLiteral("cardTitle"))
                title = item;
        }
        ASSERT_TRUE(title);
        // pixelSize() is -1 for a font set in points, so the title has to be sized in pixels to
        // pass.
        EXPECT_GE(title->property("font").value<QFont>().pixelSize(), 16) << "a card's title read at arm's length";
        // Cards wholly inside the window.
        int shown = 0;
        // A card counts when its right edge is at or left of the window's. In a window 1280 wide,
        // a card ending at 1300 is not counted.
        for (QQuickItem *card : cards)
            shown += card->mapToScene({card->width(), 0}).x() <= size.window.width() ? 1 : 0;
        if (size.window.width() == 1280) {
            handheldCard = cards.first()->width();
            handheldCards = shown;
            EXPECT_GE(handheldCard, 140) << "a handheld's cards too small to read";
        } else {
            // Both the card width and the number of whole cards must grow: the extra room may not
            // go into one of them alone.
            EXPECT_GT(cards.first()->width(), handheldCard) << "a monitor shows the handheld's tiles";
            EXPECT_GT(shown, handheldCards) << "a monitor shows no more cards than a handheld";
        }
        for (const char *target : {"homeTab", "heroButton"}) {
            QQuickItem *item = find(QString::fromLatin1(target));
            ASSERT_TRUE(item) << target;
            EXPECT_GE(item->height(), 44) << target << " at " << size.shot;
        }
    }
}

// The detail sheet is sized by the window: most of a handheld's 1280×800 screen and of a
// 1920×1080 monitor (it kept 720×560 on both), its hero at the art's own 16:9, and Play on
// screen without scrolling, where the focus puts it. Escape still closes it.
TEST_F(MainTabView, TheDetailSheetIsSizedByTheWindowWithItsHeroAtItsAspect)
{
    QTemporaryDir art;
    GameInfo shown = game(QStringLiteral("harbor"), {QStringLiteral("app-1")});
    shown.title = QStringLiteral("Harbor Lights");
    shown.developer = QStringLiteral("Tideworks");
    shown.publisher = QStringLiteral("Northern House");
    shown.genres = QStringList{QStringLiteral("Adventure")};
    shown.longDescription = QStringLiteral("Sail a small boat between lighthouses at night, reading the coast by its lamps. "
                                           "Every harbour keeps a story, and every storm changes the map.");
    shown.boxArtUrl = testing::drawArtwork(art.filePath(QStringLiteral("box.png")), {600, 800}, QColor("#3b6fd4"), shown.title);
    shown.heroBannerUrl = testing::drawArtwork(art.filePath(QStringLiteral("hero.png")), {1920, 1080}, QColor("#d4543b"),
                                               QStringLiteral("16:9 hero"));
    // A single game is enough, as the sheet is opened directly with it and not through a card.
    catalog->catalog.answerAlways({shown});
    catalog->library.answerAlways({});
    sessions->replies.answerAlways({});
    membership->serverIds.answerAlways(QStringLiteral("VPC"));
    membership->subscriptions.failAlways(std::make_exception_ptr(std::runtime_error("no membership")));
    ASSERT_NO_FATAL_FAILURE(show(1280, 800, {}, true));
    ASSERT_TRUE(processEventsUntil([&] { return state->games()->hasCompletedInitialLoad(); }, std::chrono::seconds(5)));

    for (const QSize window : {QSize(1280, 800), QSize(1920, 1080)}) {
        const QString size = QStringLiteral("%1x%2").arg(window.width()).arg(window.height());
        SCOPED_TRACE(size.toStdString());
        view.resize(window);
        // Both dimensions are awaited before the sheet opens, so that it is measured against the
        // new window and not the previous one.
        ASSERT_TRUE(processEventsUntil([&] { return view.size() == window; }, std::chrono::seconds(2)));
        state->showDetail(shown);
        ASSERT_TRUE(detailPlayHasFocus(std::chrono::seconds(5)))
            << "the sheet's Play takes the focus";
        (void)processEventsUntil(
            [&] {
                // A timeout here is not a failure. The hero's shape is checked from its item's
                // size, which must be right with or without the picture.
                QQuickItem *hero = find(QStringLiteral("detailHero"));
                return hero && hero->property("hasImage").toBool();
            },
            std::chrono::seconds(2));
        snap(QStringLiteral("detail-sheet-%1.png").arg(size));

        QQuickItem *sheet = find(QStringLiteral("phoneGameDetailView"));
        ASSERT_TRUE(sheet);
        // The sheet's rectangle in window coordinates, needed because its own x and y are relative
        // to its parent.
        const QRectF onScreen(sheet->mapToScene(QPointF(0, 0)), sheet->size());
        // At 1280×800 this asks for at least 768 by 600, at 1920×1080 for at least 1152 by 810. A
        // sheet of one fixed size near the smaller limits would pass the first window and fail the
        // second.
        EXPECT_GE(sheet->width(), 0.6 * window.width());
        EXPECT_GE(sheet->height(), 0.75 * window.height());
        EXPECT_TRUE(QRectF(0, 0, window.width(), window.height()).contains(onScreen));
        EXPECT_LT(sheet->width(), window.width()) << "a sheet over the page, not a page of its own";

        QQuickItem *hero = find(QStringLiteral("detailHero"));
        // 16:9 is about 1.778, so ratios from roughly 1.758 to 1.798 pass, which leaves room for
        // rounding to whole pixels.
        EXPECT_NEAR(hero->width() / hero->height(), 16.0 / 9.0, 0.02);
        EXPECT_GE(hero->width(), 0.4 * sheet->width());
        QQuickItem *play = find(QStringLiteral("detailPlay"));
        // The button's lower edge in the sheet's coordinates, which takes in any scrolling between
        // the two.
        const QPointF playBottom = play->mapToItem(sheet, QPointF(0, play->height()));
        EXPECT_LE(playBottom.y(), sheet->height()) << "Play below the sheet's edge";

        // Each pass has to close its sheet, so that the next one opens a new sheet in the resized
        // window.
        QTest::keyClick(&view, Qt::Key_Escape);
        ASSERT_TRUE(processEventsUntil([&] { return !state->showsDetail(); }, std::chrono::seconds(3)));
        EXPECT_FALSE(state->presentsStream());
    }
}

// Back from a game, the rows it adds above the played card (the game to resume, the running
// one) push the card down: its ring stays in view instead of sliding below the window, where a
// controller user would press on without seeing anything move. A page the user scrolls with the
// mouse's wheel stays where it was put.
TEST_F(MainTabView, PlayedCardStaysInViewWhenRowsArriveAboveItAfterTheGame)
{
    QTemporaryDir art;
    serveCatalogOfFourteen(art);
    ASSERT_NO_FATAL_FAILURE(show(1280, 720, {}, true));
    ASSERT_TRUE(processEventsUntil([&] { return state->games()->hasCompletedInitialLoad(); }, std::chrono::seconds(5)));
    QQuickItem *lower = find(QStringLiteral("freeToPlayRow"));
    ASSERT_TRUE(processEventsUntil([&] { return lower && !cardsOfRow(lower).isEmpty(); }, std::chrono::seconds(3)));
    QQuickItem *page = find(QStringLiteral("homePage"));
    ASSERT_TRUE(page);
    // Mapping to the page takes its scroll position into account, so 0 is the top of the visible
    // part. The whole height of the focused item must fit; its horizontal position is not
    // considered. Without a focused item the answer is false.
    const auto focusedInView = [&] {
        QQuickItem *item = view.activeFocusItem();
        if (!item)
            return false;
        const QPointF top = item->mapToItem(page, QPointF(0, 0));
        return top.y() >= 0 && top.y() + item->height() <= page->height();
    };
    // Climbs from the focused item through its parents, as the focus may sit on a card or on
    // something inside it.
    const auto focusInLowerRow = [&] {
        for (QQuickItem *at = view.activeFocusItem(); at; at = at->parentItem())
            if (at == lower)
                return true;
        return false;
    };
    // Needs the focus on a card. The first Return opens the detail, the second presses Play, and
    // streamDidDismiss() stands in for the end of the game. An ASSERT in a lambda leaves just the
    // lambda, so callers wrap this too.
    const auto playAndComeBack = [&] {
        QTest::keyClick(&view, Qt::Key_Return);
        ASSERT_TRUE(detailPlayHasFocus(std::chrono::seconds(3)));
        QTest::keyClick(&view, Qt::Key_Return);
        ASSERT_TRUE(processEventsUntil([&] { return state->presentsStream(); }, std::chrono::seconds(3)));
        state->streamDidDismiss();
        ASSERT_TRUE(processEventsUntil([&] { return focusInLowerRow(); }, std::chrono::seconds(3)))
            << "the focus comes back to the card played";
    };
    // Right goes from the side bar into the page, then Down moves from row to row. The limit of
    // eight presses keeps a stuck focus from looping forever; the ASSERT after it reports that
    // case.
    QTest::keyClick(&view, Qt::Key_Right);
    for (int press = 0; press < 8 && !focusInLowerRow(); ++press)
        QTest::keyClick(&view, Qt::Key_Down);
    ASSERT_TRUE(focusInLowerRow());
    ASSERT_TRUE(focusedInView());
    ASSERT_NO_FATAL_FAILURE(playAndComeBack());

    state->games()->setRecentlyPlayedIds({QStringLiteral("game-1"), QStringLiteral("game-2"), QStringLiteral("game-4")});
    ASSERT_TRUE(processEventsUntil(
        [&] {
            QQuickItem *recent = find(QStringLiteral("recentRow"));
            return recent && recent->isVisible() && !cardsOfRow(recent).isEmpty();
        },
        std::chrono::seconds(3)));
    // Gives the page time to lay out the new row and scroll, so that the checks see the settled
    // position.
    testing::drainEvents(5);
    EXPECT_TRUE(focusInLowerRow()) << "the focus stays on the card it was on";
    EXPECT_TRUE(focusedInView()) << "the rows above pushed the focused card out of view";
    snap(QStringLiteral("home-focus-after-a-game.png"));

    // The second half starts from a fresh return from a game, then lets the user scroll before
    // another row arrives.
    ASSERT_NO_FATAL_FAILURE(playAndComeBack());
    const QPointF at = page->mapToScene(QPointF(page->width() / 2, page->height() / 2));
    // Wheel angles count 120 to a notch, so 600 is five notches; a positive value scrolls towards
    // the top.
    QWheelEvent up(page->mapFromScene(at), at, {}, {0, 600}, Qt::NoButton, {}, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&view, &up);
    // The scrolling may be animated, so its end is awaited. Less than 0 is accepted because a
    // flickable can overshoot its top.
    ASSERT_TRUE(processEventsUntil([&] { return page->property("contentY").toReal() <= 0; }, std::chrono::seconds(3)));
    // Guards the test's own premise: if the focused card could be seen from the top, a page that
    // wrongly followed the focus would not need to move and nothing would be proved.
    ASSERT_FALSE(focusedInView()) << "the window is tall enough to show the focused card from the top";
    // Favourites bring in one more row, the kind of change that moved the page in the first half.
    state->games()->setFavoriteIds({QStringLiteral("game-3")});
    ASSERT_TRUE(processEventsUntil([&] { return !cardsOfRow(find(QStringLiteral("favoritesRow"))).isEmpty(); },
                                   std::chrono::seconds(3)));
    testing::drainEvents(5);
    EXPECT_LE(page->property("contentY").toReal(), 0) << "a page scrolled by the user was moved";
}

// Every way back a desktop or a pad has closes a game's detail, opened from a card of home, the
// library or the store, and the focus is on that card again, its one ring inside the window.
// (A controller's B arrives as Escape: the navigator's own tests prove that.)
TEST_F(MainTabView, EveryWayBackClosesADetailToTheCardItWasOpenedFrom)
{
    QList<GameInfo> catalogGames;
    for (int i = 0; i < 8; ++i) {
        GameInfo made = game(QStringLiteral("game-%1").arg(i), {QStringLiteral("app-%1").arg(i)});
        made.title = QStringLiteral("Game %1").arg(i + 1);
        made.genres = QStringList{QStringLiteral("Action")};
        catalogGames.append(made);
    }
    // The owned games are copies of the first four, so the mark set below does not change the
    // entries in the catalog's own answer.
    QList<GameInfo> owned = catalogGames.mid(0, 4);
    for (GameInfo &made : owned)
        made.isInLibrary = true;
    catalog->catalog.answerAlways(catalogGames);
    catalog->library.answerAlways(owned);
    sessions->replies.answerAlways({});
    membership->serverIds.answerAlways(QStringLiteral("VPC"));
    membership->subscriptions.failAlways(std::make_exception_ptr(std::runtime_error("no membership")));
    ASSERT_NO_FATAL_FAILURE(show(1280, 800, {}, true));
    new BackGestures(&view);
    ASSERT_TRUE(processEventsUntil([&] { return state->games()->hasCompletedInitialLoad(); }, std::chrono::seconds(5)));

    const auto visibleRings = [&] {
        QList<QQuickItem *> rings;
        std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
            // Stops at a hidden item without visiting its children, which cannot be visible
            // either.
            if (!item->isVisible())
                return;
            // A type defined in QML gets a generated suffix on its class name, so the beginning is
            // compared and not the whole name.
            if (QString::fromLatin1(item->metaObject()->className()).startsWith(QLatin1String("FocusRing")))
                rings.append(item);
            for (QQuickItem *child : item->childItems())
                walk(child);
        };
        walk(view.contentItem());
        return rings;
    };
    const std::vector<std::pair<const char *, std::function<void()>>> gestures = {
        {"Escape (a controller's B)", [&] { QTest::keyClick(&view, Qt::Key_Escape); }},
        {"Alt+Left", [&] { QTest::keyClick(&view, Qt::Key_Left, Qt::AltModifier); }},
        {"the mouse's back button",
         [&] { QTest::mouseClick(&view, Qt::BackButton, Qt::NoModifier, QPoint(640, 400)); }},
        {"the visible Back",
         [&] {
             // Looked up when the gesture runs, since the button is part of the open detail. If
             // the ASSERT fails it leaves just this lambda, and the wait after leave() then fails
             // as well.
             QQuickItem *back = find(QStringLiteral("detailCancel"));
             ASSERT_TRUE(back && back->isVisible());
             const QPointF centre = back->mapToScene(QPointF(back->width() / 2, back->height() / 2));
             QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
         }},
    };
    const std::vector<std::pair<int, QString>> tabs = {
        {0, QStringLiteral("phoneHomeView")}, {1, QStringLiteral("phoneLibraryView")}, {2, QStringLiteral("phoneStoreView")}};
    for (const auto &tab : tabs) {
        const QString &screenName = tab.second;
        // The tab is chosen by index, leaving the tab keys to their own tests. The index must
        // match the order of the names in the table above.
        root->setProperty("currentIndex", tab.first);
        ASSERT_TRUE(processEventsUntil([&] { return shownScreen() == screenName; }, std::chrono::seconds(3)));
        QQuickItem *card = nullptr;
        ASSERT_TRUE(processEventsUntil(
            [&] {
                // The second card is used so that a focus falling back to the first one would be
                // noticed. The pointer is kept for all four gestures, which requires the screen to
                // keep its cards while a detail opens and closes.
                const QList<QQuickItem *> cards = cardsOfRow(find(screenName));
                card = cards.size() > 1 ? cards.at(1) : nullptr;
                return card != nullptr;
            },
            std::chrono::seconds(3)))
            << screenName.toStdString();
        for (const auto &[gesture, leave] : gestures) {
            SCOPED_TRACE(screenName.toStdString() + " by " + gesture);
            // Each gesture starts from the same card, whatever the one before it left focused.
            card->forceActiveFocus();
            QTest::keyClick(&view, Qt::Key_Return);
            ASSERT_TRUE(detailPlayHasFocus(std::chrono::seconds(3)));
            leave();
            // Both conditions are polled together, because the focus may come back a little after
            // the sheet has closed.
            ASSERT_TRUE(processEventsUntil([&] { return !state->showsDetail() && card->hasActiveFocus(); },
                                           std::chrono::seconds(3)))
                << "the focus is on " << (view.activeFocusItem() ? view.activeFocusItem()->objectName().toStdString() : "nothing");
            EXPECT_FALSE(state->presentsStream());
            const QList<QQuickItem *> rings = visibleRings();
            // Must stop the test when it fails, as the next lines take the first ring of the list.
            ASSERT_EQ(rings.size(), 1);
            bool onTheCard = false;
            // The ring may be nested at any depth in the card, so its chain of parents is searched
            // for the card.
            for (QQuickItem *item = rings.first(); item; item = item->parentItem())
                onTheCard = onTheCard || item == card;
            EXPECT_TRUE(onTheCard);
            const QPointF centre = card->mapToScene(QPointF(card->width() / 2, card->height() / 2));
            EXPECT_TRUE(QRectF(0, 0, view.width(), view.height()).contains(centre));
        }
    }
}

// The card with the focus stays on the page when a row comes in above it (the recently played
// one, after a game) and when the window is made smaller (out of full screen): the ring is never
// left below the window's edge.
TEST_F(MainTabView, TheFocusedCardStaysOnThePageWhenARowComesAboveOrTheWindowShrinks)
{
    QTemporaryDir art;
    serveCatalogOfFourteen(art);
    ASSERT_NO_FATAL_FAILURE(show(1280, 800, {}, true));
    ASSERT_TRUE(processEventsUntil([&] { return state->games()->hasCompletedInitialLoad(); }, std::chrono::seconds(5)));
    QQuickItem *row = nullptr;
    ASSERT_TRUE(processEventsUntil(
        [&] { return (row = find(QStringLiteral("freeToPlayRow"))) && !cardsOfRow(row).isEmpty(); }, std::chrono::seconds(3)));
    QQuickItem *card = cardsOfRow(row).first();
    card->forceActiveFocus();
    // Measured in window coordinates and by the card's middle, so a card cut off at an edge still
    // passes while one whose middle lies beyond it does not. Losing the focus also fails it.
    const auto onThePage = [&] {
        const QPointF centre = card->mapToScene(QPointF(card->width() / 2, card->height() / 2));
        return card->hasActiveFocus() && centre.y() > 0 && centre.y() < view.height();
    };
    ASSERT_TRUE(processEventsUntil(onThePage, std::chrono::seconds(2)));

    view.resize(1280, 480);
    testing::drainEvents(5);
    // The new height is part of the condition, or the check could pass on the old layout before
    // the resize has arrived.
    EXPECT_TRUE(processEventsUntil([&] { return view.height() == 480 && onThePage(); }, std::chrono::seconds(3)))
        << "a smaller window left the focused card off the page";
    state->games()->setRecentlyPlayedIds({QStringLiteral("game-1"), QStringLiteral("game-2")});
    ASSERT_TRUE(processEventsUntil([&] { return find(QStringLiteral("recentRow")) && find(QStringLiteral("recentRow"))->isVisible(); },
                                   std::chrono::seconds(3)));
    // Judged once the column has laid its rows out again.
    QSignalSpy frames(&view, &QQuickWindow::frameSwapped);
    // Requests each frame explicitly, since an unchanged scene would not be drawn and the wait
    // would run out. A wait that does time out is ignored, so this takes about a second and a half
    // at most.
    for (int frame = 0; frame < 3; ++frame) {
        view.update();
        frames.wait(500);
    }
    EXPECT_TRUE(processEventsUntil(onThePage, std::chrono::seconds(3)))
        << "a row above pushed the focused card off the page (its middle at "
        << card->mapToScene(QPointF(0, card->height() / 2)).y() << " of " << view.height() << ")";
    snap(QStringLiteral("home-focus-kept-in-view.png"));
}

TEST_F(MainTabView, RightToLeftPutsTheSideBarOnTheTrailingEdge)
{
    // childrenInherit carries the mirroring to the items inside the view; without it just the
    // root's own anchors would be affected.
    ASSERT_NO_FATAL_FAILURE(show(1280, 720, "LayoutMirroring.enabled: true; LayoutMirroring.childrenInherit: true"));
    QQuickItem *bar = find(QStringLiteral("mainTabBar"));
    QQuickItem *content = find(QStringLiteral("mainTabContent"));
    // The side bar now ends at the window's right edge, and the content starts at 0 and fills
    // exactly what the bar leaves.
    EXPECT_EQ(bar->x() + bar->width(), 1280);
    EXPECT_EQ(content->x(), 0);
    EXPECT_EQ(content->width(), 1280 - bar->width());
    snap(QStringLiteral("tabs-wide-right-to-left.png"));
}

} // namespace
} // namespace veltrana
