/*
 * Runs the stream screen with its real layers, the statistics, touch controls and queue advert,
 * and checks when each appears, where it lies and what it reports. LayeredScreen builds the layers
 * around an unconnected stream controller, with a controller presence and an advert player that
 * the test moves by hand, and then opens the window. A test changes the fake backend, the stream
 * controller or the presence, lets events run, and looks items up by object name, reading their
 * models from the item's "model" property. The backend and the stream controller each hold a
 * statistics mode, so tests set both before calling update().
 */
#include "VeltranaPhone/platform/InMemoryPreferencesStore.h"
#include "VeltranaPhone/platform/haptics/ImpactFeedback.h"
#include "VeltranaPhone/platform/motion/FakeMotionSource.h"
#include "VeltranaPhone/ui/stream/overlay/StatsOverlayModel.h"
#include "VeltranaPhone/ui/stream/overlay/StreamTouchControlsModel.h"
#include "VeltranaPhone/ui/theme/Texts.h"
#include "tests/support/ThemeColours.h"
#include "tests/ui/stream/screen/ScreenWindow.h"

#include <QDir>
#include <QTemporaryDir>

#include <functional>

#include <gtest/gtest.h>

namespace veltrana {
namespace {

using testing::ScreenWindow;

// Plugged in and pulled out by the test.
class SwitchedPresence final : public ControllerPresence
{
public:
    // False at first, so a screen opens as if no game controller were attached. Change it through
    // set(): writing the field alone tells no listener.
    bool attached = false;
    [[nodiscard]] bool hasExtendedController() const override { return attached; }
    void set(bool on)
    {
        // Stored before the signal goes out, since a listener may call hasExtendedController()
        // from its slot and must read the new value.
        attached = on;
        Q_EMIT controllersChanged();
    }
};

// A player whose clip moves when the test says.
class SteppedMedia final : public AdMediaBackend
{
public:
    // Nothing is loaded. Each call adds to the list, so its length tells how often a clip was
    // started, and an empty list that none was opened.
    void setSource(const QUrl &url) override { sources << url; }
    void clear() override {}
    void play() override { advancing = true; }
    void pause() override { advancing = false; }
    void setMuted(bool) override {}
    void setVolume(float) override {}
    double positionSeconds() const override { return position; }
    bool isAdvancing() const override { return advancing; }
    // Kept for the test, which calls end() itself to finish the clip. Calling it before the player
    // has set a handler would throw, as the function is empty.
    void setEndHandler(std::function<void()> handler) override { end = std::move(handler); }
    void setVideoOutput(QObject *) override {}

    QList<QUrl> sources;
    bool advancing = false;
    // In seconds. play() does not move it; the test sets it and then has the player's model take a
    // playback tick.
    double position = 0;
    std::function<void()> end;
};

// The stream screen with the layers of a real (unconnected) stream controller on it.
struct LayeredScreen : ScreenWindow
{
    QTemporaryDir folder;
    // A fresh store and a fresh folder for each screen, so that no setting or saved layout carries
    // over from one test to the next.
    std::shared_ptr<InMemoryPreferencesStore> preferences = std::make_shared<InMemoryPreferencesStore>();
    std::shared_ptr<SwitchedPresence> presence = std::make_shared<SwitchedPresence>();
    // Null until the layers ask for an advert player. It does not own the player, and a second
    // request would point it at the newer one.
    SteppedMedia *media = nullptr;
    GFNStreamController controller;

    explicit LayeredScreen(std::optional<SessionInfo> session = std::nullopt, QSize size = {1280, 720})
    {
        // A handheld's: the layer's model reads whether the player uses touch from the application.
        TouchUse::shared().noteTouch();
        StreamScreenLayers::Parts parts;
        parts.controller = &controller;
        // The address is taken before the player is handed over, because the returned pointer
        // gives up ownership and the test still needs to reach it.
        parts.makeAdvertMedia = [this] {
            auto made = std::make_unique<SteppedMedia>();
            media = made.get();
            return made;
        };
        parts.touchControls.preferences = preferences;
        parts.touchControls.layoutsDirectory = folder.filePath(QStringLiteral("Layouts"));
        // Hands out the same presence on every call, so set() reaches the touch controls even
        // after they have been made anew.
        parts.touchControls.makePresence = [this] { return presence; };
        parts.touchControls.motion = std::make_shared<FakeMotionSource>();
        parts.touchControls.haptics = std::make_shared<NoImpactFeedback>();
        // Comes last: parts is moved into the layers here, so anything set on it afterwards would
        // be lost.
        open({}, std::move(session), std::make_unique<StreamScreenLayers>(std::move(parts)), size);
    }

    template<typename Model>
    Model *modelOf(const QString &name) const
    {
        // Null covers three cases: no such item, an item that is hidden, and a model of another
        // type. That is why tests can use a null model to mean that the layer is not on screen.
        QQuickItem *item = shown(name);
        return item ? qobject_cast<Model *>(item->property("model").value<QObject *>()) : nullptr;
    }
    StreamTouchControlsModel *touchControls() const
    {
        // Fetch it again after anything that removes the layer, such as the pause menu. A pointer
        // from before would belong to the old layer.
        return modelOf<StreamTouchControlsModel>(QStringLiteral("streamTouchControls"));
    }
};

TEST(StreamScreenLayers, StatisticsFollowTheStreamsModeFedByItsController)
{
    LayeredScreen screen;
    // With a game controller in hand the on-screen controls are away and the corner is free.
    screen.presence->set(true);
    screen.stream();
    EXPECT_FALSE(screen.shown(QStringLiteral("statsOverlay"))) << "statistics while they are off";

    // Off comes last, so that the loop ends by taking down statistics that really were on screen,
    // not by finding a screen that never had them.
    const QList<StreamStatsMode> modes = {StreamStatsMode::compact, StreamStatsMode::standard, StreamStatsMode::off};
    for (const StreamStatsMode mode : modes) {
        SCOPED_TRACE(int(mode));
        // The pause menu's cycle sets it on the stream, which the overlay reads.
        screen.controller.setStatsMode(mode);
        screen.backend->stats = mode;
        screen.backend->update();
        ScreenWindow::settle();
        auto *stats = screen.modelOf<StatsOverlayModel>(QStringLiteral("statsOverlay"));
        if (mode == StreamStatsMode::off) {
            EXPECT_FALSE(stats);
            // Asks find(), not shown(): a hidden indicator would still exist, and could go on
            // sampling the microphone. It has to be gone altogether.
            EXPECT_FALSE(screen.presenter->find(QStringLiteral("microphoneIndicator")))
                << "the microphone is still sampled with the statistics off";
            continue;
        }
        ASSERT_TRUE(stats);
        EXPECT_EQ(stats->controller(), &screen.controller);
        const QString panel = mode == StreamStatsMode::compact ? QStringLiteral("compactStatsPanel")
                                                               : QStringLiteral("standardStatsPanel");
        EXPECT_TRUE(screen.shown(panel)) << panel.toStdString();
        EXPECT_TRUE(screen.shown(QStringLiteral("microphoneIndicator")));
        // In the top trailing corner of the video.
        QQuickItem *overlay = screen.shown(QStringLiteral("statsOverlay"));
        // The overlay's own point (width, 0) is its top right corner. In a 1280 by 720 window it
        // should land on (1280, 0), give or take a pixel.
        const QPointF corner = overlay->mapToScene(QPointF(overlay->width(), 0));
        EXPECT_NEAR(corner.x(), 1280, 1);
        EXPECT_NEAR(corner.y(), 0, 1);
    }
}

// Where an item lies in the stream's window.
QRectF sceneRect(const QQuickItem *item)
{
    // Starts from the item's own origin, not its x and y, which are relative to the parent and
    // would be counted twice by the mapping.
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}

// The stream's window for a person to look at, one picture per language.
void saveScreenshot(ScreenWindow &screen, const QString &name)
{
    const QImage shot = screen.presenter->view().grabWindow();
    ASSERT_FALSE(shot.isNull());
    const QString folder = QStringLiteral(VELTRANA_STREAM_SCREENSHOT_DIR);
    QDir().mkpath(folder);
    // The language becomes part of the file name so that runs in different languages do not
    // overwrite each other: "queue" with the variable set to "ar" gives queue-ar.png, and with it
    // unset or empty queue-default.png.
    const QString language = qEnvironmentVariableIsEmpty("VELTRANA_LANGUAGE") ? QStringLiteral("default")
                                                                              : qEnvironmentVariable("VELTRANA_LANGUAGE");
    const QString file = QDir(folder).filePath(name + QLatin1Char('-') + language + QStringLiteral(".png"));
    EXPECT_TRUE(shot.save(file)) << file.toStdString();
}

// The stream has a window of its own, which inherits no mirroring from the main one: its panels
// mirror by themselves. Runs in the machine's language and once more in Arabic (".ar").
TEST(StreamScreenMirroring, QueueStatisticsAndCountdownReadFromTheLanguagesSide)
{
    const bool rightToLeft = Texts().isRightToLeft();
    // The expected positions below all follow rightToLeft. If the texts had loaded in another
    // language than the run asked for, they would still agree with themselves, so the mismatch is
    // caught here.
    EXPECT_EQ(rightToLeft, qgetenv("VELTRANA_LANGUAGE") == "ar") << "the run's language is not the one set";
    // The distance of an item from the side a reader starts at, in a 1280-wide window.
    const auto fromReadingSide = [rightToLeft](const QRectF &rect) {
        // Left to right, an item whose left edge is at 90 gives 90. Right to left, an item whose
        // right edge is at 1190 gives 1280 - 1190 = 90, so one expected number serves both
        // directions.
        return rightToLeft ? 1280 - rect.right() : rect.left();
    };

    LayeredScreen screen;
    screen.backend->phase = LoadingPhase::inQueue(8);
    screen.backend->phaseText = QStringLiteral("8");
    screen.backend->badges = {GameFeature::rtx, GameFeature::hdr};
    screen.backend->update();
    ScreenWindow::settle();
    // The bar glides a little with each tick. A few ticks give the fill a width that can be
    // measured while leaving it well short of full.
    for (int i = 0; i < 5; ++i)
        screen.model().progress()->tick();
    ScreenWindow::settle();
    saveScreenshot(screen, QStringLiteral("queue"));

    // The queue's texts, buttons and badges stand at the reading side's margin.
    for (const char *name : {"stream.loading.title", "stream.loading.cancel", "stream.loading.badges"}) {
        QQuickItem *item = screen.shown(QString::fromLatin1(name));
        ASSERT_TRUE(item) << name;
        EXPECT_NEAR(fromReadingSide(sceneRect(item)), 90, 1) << name;
    }
    const QQuickItem *title = screen.shown(QStringLiteral("stream.loading.title"));
    // The effective alignment is the one after mirroring. The plain horizontalAlignment property
    // would not show whether the text was mirrored.
    EXPECT_EQ(title->property("effectiveHorizontalAlignment").toInt(), rightToLeft ? Qt::AlignRight : Qt::AlignLeft);
    // The queue's progress fills from the reading side.
    QQuickItem *bar = screen.shown(QStringLiteral("stream.loading.progress"));
    QQuickItem *fill = screen.shown(QStringLiteral("stream.loading.progress.fill"));
    ASSERT_TRUE(bar && fill);
    ASSERT_GT(fill->width(), 0);
    // A full bar would touch both ends and pass the next check in either direction, so the fill
    // must be partly across for its starting edge to mean anything.
    EXPECT_LT(fill->width(), bar->width());
    EXPECT_NEAR(fromReadingSide(sceneRect(fill)), fromReadingSide(sceneRect(bar)), 1);

    // A game controller in hand: no on-screen controls, so the statistics keep their corner.
    screen.presence->set(true);
    screen.stream();
    screen.controller.setStatsMode(StreamStatsMode::compact);
    screen.backend->stats = StreamStatsMode::compact;
    screen.backend->warningMinutes = 5;
    // Two minutes from the real time, well inside the five-minute warning, so the countdown pill
    // is due. tickClock() below then makes the model look at the time again.
    screen.backend->countdown = GFNSessionCountdown{QDateTime::currentDateTimeUtc().addSecs(120)};
    screen.backend->update();
    screen.model().tickClock();
    ScreenWindow::settle();
    // The statistics fade in.
    QQuickItem *slot = screen.presenter->find(QStringLiteral("stream.statistics"));
    ASSERT_TRUE(slot);
    // An item counts as visible while its opacity is still rising, so shown() would not wait for
    // the fade. Waiting for full opacity keeps a half-faded panel out of the picture.
    EXPECT_TRUE(testing::processEventsUntil([&] { return slot->opacity() >= 1; }, std::chrono::seconds(2)));
    saveScreenshot(screen, QStringLiteral("statistics"));

    // The statistics take the corner across from the reader's start, the countdown pill the start.
    QQuickItem *stats = screen.shown(QStringLiteral("statsOverlay"));
    QQuickItem *pill = screen.shown(QStringLiteral("stream.session-end-countdown"));
    ASSERT_TRUE(stats && pill);
    // What is left of the window beyond the panel on the side away from the reader's start. A
    // panel 300 wide, left to right, with its left edge at 980 gives 1280 - 300 - 980 = 0, which
    // means it is flush with the far edge.
    EXPECT_NEAR(1280 - sceneRect(stats).width() - fromReadingSide(sceneRect(stats)), 0, 1);
    EXPECT_NEAR(fromReadingSide(sceneRect(pill)), 40, 1);
    // The panel's header reads from the reading side: its title first, the microphone last.
    QQuickItem *statsTitle = screen.shown(QStringLiteral("statsTitle"));
    QQuickItem *microphone = screen.shown(QStringLiteral("microphoneIndicator"));
    ASSERT_TRUE(statsTitle && microphone);
    EXPECT_LT(fromReadingSide(sceneRect(statsTitle)), fromReadingSide(sceneRect(microphone)));
    // The headline cards too: the game's frame rate first, the ping last.
    EXPECT_LT(fromReadingSide(sceneRect(screen.shown(QStringLiteral("gameCard")))),
              fromReadingSide(sceneRect(screen.shown(QStringLiteral("pingCard")))));
}

// What the player touches on the stream: the on-screen controls and the bar over them.
QList<QRectF> touchedAreas(QQuickItem *root)
{
    QList<QRectF> areas;
    // A std::function, because the lambda calls itself by name for the children. A hidden item
    // ends its branch: in Qt Quick the children of a hidden item are not visible either, so no
    // area on screen is missed.
    std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
        if (!item->isVisible())
            return;
        const QString name = item->objectName();
        if (name.startsWith(QLatin1String("control_")) || name == QLatin1String("touchControlBar")
            || name == QLatin1String("editBarBackground"))
            areas.append(item->mapRectToScene(QRectF(0, 0, item->width(), item->height())));
        for (QQuickItem *child : item->childItems())
            walk(child);
    };
    walk(root);
    return areas;
}

// Shown over the on-screen controller, at a monitor's size and a handheld's, while playing and
// while the layout is edited with its bar at the top or the bottom, the statistics panel never
// covers a control or the bar, and stays inside the window.
TEST(StreamScreenLayers, StatisticsNeverCoverTheOnScreenControls)
{
    // Each size gets a screen of its own, so the second starts out of the editor and with the bar
    // in its first place.
    for (const QSize size : {QSize(1920, 1080), QSize(1280, 800)}) {
        const QString sizeName = QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
        SCOPED_TRACE(sizeName.toStdString());
        LayeredScreen screen(std::nullopt, size);
        screen.stream();
        ASSERT_TRUE(screen.shown(QStringLiteral("controllerOverlay")));
        const auto check = [&](const QString &moment) {
            SCOPED_TRACE(moment.toStdString());
            // The panel fades in; the grab lays out and is for a person to look at.
            testing::processEventsFor(std::chrono::milliseconds(400));
            const QImage shot = screen.presenter->view().grabWindow();
            testing::saveShot(shot, QStringLiteral(QT_TESTCASE_BUILDDIR "/screenshots"),
                              QStringLiteral("statistics-%1-%2").arg(moment, sizeName));
            // Looked up and measured after the wait and the grab, since layouts place their items
            // when a frame is drawn. Earlier, the rectangle could still be the one from before the
            // change.
            QQuickItem *overlay = screen.shown(QStringLiteral("statsOverlay"));
            ASSERT_TRUE(overlay);
            const QRectF panel = overlay->mapRectToScene(QRectF(0, 0, overlay->width(), overlay->height()));
            EXPECT_TRUE(QRectF(QPointF(), QSizeF(size)).contains(panel)) << "the panel leaves the window";
            // Not overlapping is easy for a panel shrunk to almost nothing, so it must also keep a
            // usable width.
            EXPECT_GT(panel.width(), 100);
            const QList<QRectF> touched = touchedAreas(screen.presenter->view().contentItem());
            // Without this the loop below would pass on an empty list, for example if the controls
            // were hidden or their object names had changed.
            EXPECT_GE(touched.size(), 15) << "the controls and the bar are not all on screen";
            for (const QRectF &area : touched)
                EXPECT_FALSE(panel.intersects(area)) << "panel " << panel.x() << "," << panel.y() << " "
                                                     << panel.width() << "x" << panel.height() << " covers " << area.x()
                                                     << "," << area.y() << " " << area.width() << "x" << area.height();
        };
        for (const StreamStatsMode mode : {StreamStatsMode::compact, StreamStatsMode::standard}) {
            screen.controller.setStatsMode(mode);
            screen.backend->stats = mode;
            screen.backend->update();
            ScreenWindow::settle();
            check(mode == StreamStatsMode::compact ? QStringLiteral("compact") : QStringLiteral("standard"));
        }
        // The loop above ends on the standard mode, so both editor checks run with that panel up.
        // The editor's bar starts in one place, and the move button then sends it to the other.
        screen.click(QStringLiteral("editControlsButton"));
        ASSERT_TRUE(screen.touchControls() && screen.touchControls()->editing());
        check(QStringLiteral("editor"));
        screen.click(QStringLiteral("moveToolbarButton"));
        check(QStringLiteral("editor-bar-below"));
        screen.click(QStringLiteral("cancelButton"));
    }
}

TEST(StreamScreenLayers, AutomaticServerNamesTheLocationWithoutAZone)
{
    LayeredScreen screen;
    screen.stream();
    // Set before the statistics are turned on, so the overlay made later has to pick the id up.
    // The expected text shows the id without its outer spaces and in capitals.
    screen.model().layers()->setAutomaticServerId(QStringLiteral(" np-local-1 "));
    screen.controller.setStatsMode(StreamStatsMode::compact);
    screen.backend->stats = StreamStatsMode::compact;
    screen.backend->update();
    ScreenWindow::settle();
    auto *stats = screen.modelOf<StatsOverlayModel>(QStringLiteral("statsOverlay"));
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->serverLocation(), QStringLiteral("NP-LOCAL-1"));
}

TEST(StreamScreenLayers, TouchControlsShowWhilePlayingWithoutAController)
{
    LayeredScreen screen;
    EXPECT_FALSE(screen.touchControls()) << "touch controls over the loading view";
    screen.stream();
    // Kept across the presence changes below. That works because the bar stays on screen
    // throughout, and the layer with it; only the pad comes and goes.
    StreamTouchControlsModel *controls = screen.touchControls();
    ASSERT_TRUE(controls);
    EXPECT_TRUE(controls->touchControlsVisible());
    ASSERT_TRUE(controls->controllerModel()) << "the layer made no on-screen controller";
    EXPECT_EQ(controls->controller(), &screen.controller);
    EXPECT_TRUE(screen.shown(QStringLiteral("controllerOverlay")));
    EXPECT_TRUE(screen.shown(QStringLiteral("touchControlBar")));
    // Shown, the layer attaches a neutral virtual pad to the stream at once.
    EXPECT_EQ(screen.controller.virtualGamepadState(), std::optional<VirtualGamepadState>(VirtualGamepadState{}));

    screen.presence->set(true);
    ScreenWindow::settle();
    EXPECT_FALSE(controls->touchControlsVisible());
    EXPECT_FALSE(screen.shown(QStringLiteral("controllerOverlay")));
    EXPECT_TRUE(screen.shown(QStringLiteral("touchControlBar"))) << "the bar goes with the pad";
    EXPECT_EQ(screen.controller.virtualGamepadState(), std::nullopt) << "the virtual pad was not detached";

    screen.presence->set(false);
    ScreenWindow::settle();
    EXPECT_TRUE(screen.shown(QStringLiteral("controllerOverlay")));
}

TEST(StreamScreenLayers, TouchControlsAreMadeAnewAfterThePauseMenu)
{
    LayeredScreen screen;
    screen.stream();
    // Hides the controls first, so that seeing them again after the pause menu proves that the
    // model is new. Had they been left showing, a surviving layer would look just the same.
    screen.click(QStringLiteral("touchControlsButton"));
    ASSERT_TRUE(screen.touchControls());
    EXPECT_FALSE(screen.touchControls()->touchControlsVisible()) << "the bar's button did not hide them";

    screen.click(QStringLiteral("pauseButton"));
    EXPECT_EQ(screen.model().overlay(), QStringLiteral("pauseMenu"));
    // The layer is fetched afresh at each step from here on, since opening the menu takes it down
    // and closing the menu brings up another.
    EXPECT_FALSE(screen.touchControls()) << "touch controls under the pause menu";

    screen.pressMenu();
    EXPECT_EQ(screen.model().overlay(), QStringLiteral("none"));
    ASSERT_TRUE(screen.touchControls());
    EXPECT_TRUE(screen.touchControls()->touchControlsVisible()) << "the choice outlived the layer";
    EXPECT_TRUE(screen.shown(QStringLiteral("controllerOverlay")));
}

TEST(StreamScreenLayers, EditControlsOpensTheEditorInPlaceOfTheBar)
{
    LayeredScreen screen;
    screen.stream();
    // Raises the keyboard first, so that opening the editor has something to put away.
    screen.click(QStringLiteral("keyboardButton"));
    screen.click(QStringLiteral("editControlsButton"));
    StreamTouchControlsModel *controls = screen.touchControls();
    ASSERT_TRUE(controls);
    EXPECT_TRUE(controls->editing());
    EXPECT_FALSE(controls->keyboardActive()) << "the keyboard stayed up under the editor";
    EXPECT_FALSE(screen.presenter->find(QStringLiteral("stream.keyboard"))->property("active").toBool());
    EXPECT_FALSE(screen.shown(QStringLiteral("touchControlBar")));
    EXPECT_TRUE(screen.shown(QStringLiteral("editorDimming")));
    // Moved to the bottom, the editor's bar stays on screen.
    screen.click(QStringLiteral("moveToolbarButton"));
    (void)screen.presenter->view().grabWindow();
    QQuickItem *bar = screen.shown(QStringLiteral("editBarBackground"));
    ASSERT_TRUE(bar);
    const QRectF placed = bar->mapRectToScene(QRectF(0, 0, bar->width(), bar->height()));
    // The window is 720 high, so the bar has to lie wholly in the lower half, below 360, without
    // running off the bottom edge.
    EXPECT_GT(placed.top(), 360);
    EXPECT_LE(placed.bottom(), 720);

    screen.click(QStringLiteral("cancelButton"));
    EXPECT_FALSE(controls->editing());
    // Closing the editor must also hand keyboard focus back to the video, or the keys would no
    // longer reach the game.
    EXPECT_TRUE(screen.shown(QStringLiteral("stream.video"))->hasActiveFocus()) << "the game lost the keys";
    EXPECT_TRUE(screen.shown(QStringLiteral("touchControlBar")));
    EXPECT_TRUE(screen.shown(QStringLiteral("controllerOverlay")));
}

TEST(StreamScreenLayers, TheBarsKeyboardButtonIsTheScreensKeyboard)
{
    LayeredScreen screen;
    screen.stream();
    // Found, not required to be shown, because the keyboard is not active yet. The same item is
    // then followed through opening, typing and dismissal.
    QQuickItem *keyboard = screen.presenter->find(QStringLiteral("stream.keyboard"));
    ASSERT_TRUE(keyboard);
    screen.click(QStringLiteral("keyboardButton"));
    EXPECT_TRUE(keyboard->property("active").toBool());
    EXPECT_TRUE(keyboard->hasActiveFocus()) << "the typed keys do not reach the keyboard";
    EXPECT_EQ(screen.touchControls()->keyboardLabel(), QStringLiteral("Hide Keyboard"));
    // What is typed goes to the stream's typing queue.
    QTest::keyClick(&screen.presenter->view(), Qt::Key_H);
    ScreenWindow::settle();
    EXPECT_FALSE(screen.backend->texts.isEmpty());

    // Dismissed by its own Escape, the bar follows.
    QTest::keyClick(&screen.presenter->view(), Qt::Key_Escape);
    ScreenWindow::settle();
    EXPECT_FALSE(keyboard->property("active").toBool());
    EXPECT_EQ(screen.touchControls()->keyboardLabel(), QStringLiteral("Keyboard"));
    EXPECT_TRUE(screen.shown(QStringLiteral("stream.video"))->hasActiveFocus()) << "the keys did not go back";
}

TEST(StreamScreenLayers, TheTouchCaptureLeavesTheMouseToTheGame)
{
    LayeredScreen screen;
    screen.stream();
    ASSERT_TRUE(screen.shown(QStringLiteral("controllerOverlay")));
    // Fingers go to the pad; the mouse passes through to the video, which gives it to the game.
    QQuickItem *capture = screen.presenter->find(QStringLiteral("touchCapture"));
    ASSERT_TRUE(capture);
    // Qt Quick gives mouse presses to an item only for the buttons it accepts. With none accepted,
    // a press over the pad goes on to whatever lies beneath.
    EXPECT_EQ(capture->acceptedMouseButtons(), Qt::NoButton);
    EXPECT_TRUE(capture->acceptTouchEvents());
}

SessionInfo queuedWithAdvert(const QString &adId, const QString &url)
{
    // A session with one required advert that has one media file. The url goes in unchecked, so a
    // caller can pass a kind of address that the player is expected to refuse.
    SessionInfo session;
    session.sessionId = QStringLiteral("s1");
    SessionAdState ads;
    ads.isAdsRequired = true;
    ads.message = QStringLiteral("Keep watching to hold your place.");
    SessionAdInfo ad;
    ad.adId = adId;
    ad.adMediaFiles = {SessionAdMediaFile{url, QStringLiteral("mp4")}};
    ads.ads = {ad};
    session.adState = ads;
    return session;
}

TEST(StreamScreenLayers, TheQueuesAdvertPlaysInTheLoadingViewAndIsReported)
{
    LayeredScreen screen(queuedWithAdvert(QStringLiteral("ad-7"), QStringLiteral("https://ads.test/clip.mp4")));
    screen.backend->phase = LoadingPhase::inQueue(3);
    screen.backend->update();
    ScreenWindow::settle();
    ASSERT_TRUE(screen.shown(QStringLiteral("queueAdPlayer")));
    ASSERT_TRUE(screen.media);
    EXPECT_EQ(screen.media->sources, QList<QUrl>{QUrl(QStringLiteral("https://ads.test/clip.mp4"))});
    EXPECT_TRUE(screen.shown(QStringLiteral("adMessage")));

    QueueAdPlayerModel *player = screen.model().layers()->advert();
    // Half a second in, the first tick finds that the clip has moved, and the start is reported
    // then. The start carries -1 in place of a time.
    screen.media->position = 0.5;
    player->handlePlaybackTick();
    // The next poll repeats the advert: it plays on.
    screen.backend->update();
    ScreenWindow::settle();
    // Still one source after the same advert arrived again. A second entry would mean that the
    // clip had been set anew and lost its place.
    EXPECT_EQ(screen.media->sources.size(), 1) << "a repeated advert started over";
    screen.media->position = 2.0;
    player->handlePlaybackTick();
    screen.media->end();
    // Only the advert entries are compared, as the fake records other actions in the same list.
    // There must be exactly two, in this order, so the later tick may not report a second start.
    // The finish gives the position in milliseconds: 2.0 seconds becomes 2000.
    EXPECT_EQ(screen.backend->actions.filter(QStringLiteral("ad ")),
              (QStringList{QStringLiteral("ad ad-7 %1 -1").arg(int(AdAction::start)),
                           QStringLiteral("ad ad-7 %1 2000").arg(int(AdAction::finish))}));

    // Out of the queue, the player goes.
    screen.backend->session.reset();
    // The session with the advert and the queue phase go together, as both are part of what put
    // the player on screen.
    screen.backend->phase = LoadingPhase::connecting();
    screen.backend->update();
    ScreenWindow::settle();
    EXPECT_FALSE(screen.shown(QStringLiteral("queueAdPlayer")));
}

TEST(StreamScreenLayers, AnAdvertOfALocalFileIsNeverOpened)
{
    LayeredScreen screen(queuedWithAdvert(QStringLiteral("ad-8"), QStringLiteral("file:///etc/passwd")));
    screen.backend->phase = LoadingPhase::inQueue(2);
    screen.backend->update();
    ScreenWindow::settle();
    ASSERT_TRUE(screen.shown(QStringLiteral("queueAdPlayer")));
    EXPECT_TRUE(screen.shown(QStringLiteral("adMediaUnavailable")));
    // The player has to exist for the next check to count. With no player made at all, there would
    // be no list of sources to find empty.
    ASSERT_TRUE(screen.media);
    EXPECT_TRUE(screen.media->sources.isEmpty());
}

} // namespace
} // namespace veltrana
