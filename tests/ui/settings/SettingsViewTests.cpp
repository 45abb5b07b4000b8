/*
 * Drives the settings QML with clicks, keys and gestures, and checks both what the scene shows and
 * what reaches the stored settings. A test prepares the shared fixture, builds a screen model over
 * its services, loads a scene bound to that model and finds items by object name. Edits to the
 * fixture's record stand for changes made elsewhere, so updates are checked in both directions. A
 * test that needs other services replaces the model before it loads the scene, because the scene
 * is handed a plain pointer to it.
 */
#include "SettingsFixture.h"
#include "SettingsQuick.h"

#include "VeltranaPhone/platform/InMemoryPreferencesStore.h"
#include "VeltranaPhone/ui/settings/sections/FullScreenSetting.h"

#include "VeltranaPhone/ui/navigation/BackGestures.h"
#include "VeltranaPhone/ui/navigation/ControllerHints.h"
#include "VeltranaPhone/ui/settings/screen/SettingsScreenModel.h"

#include "tests/support/FakeHTTPTransport.h"

#include <QScopeGuard>
#include <QtQml/QQmlExtensionPlugin>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

// A statically linked QML plugin is dropped by the linker unless something refers to it. This
// macro makes that reference and registers the plugin, so its module can be found at run time.
Q_IMPORT_QML_PLUGIN(Veltrana_StreamOverlayPlugin)

namespace veltrana {
namespace {

// The view asks for the focus so that keys sent to the window reach it. Its `screen` isn't set in
// the QML: show() passes the model in as a property when it makes the scene.
constexpr auto settingsScene = R"(
import QtQuick
import Veltrana.Settings
SettingsView { focus: true }
)";

// The visible texts of the scene from top to bottom.
QStringList textsTopToBottom(QQuickItem *root)
{
    // Each text is kept with its height in the scene, as the order of items in QML need not match
    // their order on screen.
    QList<std::pair<double, QString>> found;
    // A lambda declared `auto` can't call itself by name, so the recursion goes through
    // std::function.
    std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
        // isVisible() is also false when an ancestor is hidden, so stopping here drops the whole
        // subtree. It says nothing of scrolling: a text beyond the window's edge still counts if
        // its item exists.
        if (!item->isVisible())
            return;
        // QQuickText is the class behind QML's Text and has no public header, so it is recognised
        // by its meta-object name and read through its property.
        if (item->inherits("QQuickText"))
            found.append({item->mapToScene({0, 0}).y(), item->property("text").toString()});
        // childItems() follows the visual tree, the one positions and visibility go by; an item's
        // QObject children can differ from it.
        for (QQuickItem *child : item->childItems())
            walk(child);
    };
    walk(root);
    // Texts with the same y keep the order of the walk, so the result doesn't vary for labels and
    // values on one line.
    std::stable_sort(found.begin(), found.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    QStringList texts;
    for (const auto &[y, text] : found)
        texts << text;
    return texts;
}

class SettingsViewTest : public ::testing::Test
{
protected:
    SettingsViewTest()
    {
        // A 60 Hz screen meets a membership that includes 1080p at 120 fps, so at the stored
        // resolution the display alone locks 120 fps. 2560x1440 is included at 60 only, which
        // makes the widest resolution a different one from the fastest.
        fixture.screenRate = 60;
        fixture.setMembership(QStringLiteral("ULTIMATE"),
                              {{1920, 1080, 30}, {1920, 1080, 60}, {1920, 1080, 120}, {2560, 1440, 60}});
        fixture.edit([](StreamSettings &s) { s.resolution = QStringLiteral("1920x1080"); });
        screen = std::make_unique<SettingsScreenModel>(fixture.services());
    }

    // Loads the view over the current model and waits for its first row. The check is an EXPECT
    // because an ASSERT returns without a value, which a function with a result can't do; the
    // scene is handed back even when the row never came.
    std::unique_ptr<test::QuickScene> show(QSize size = {440, 900})
    {
        auto scene = std::make_unique<test::QuickScene>(
            settingsScene, QVariantMap{{QStringLiteral("screen"), QVariant::fromValue(screen.get())}}, size);
        EXPECT_TRUE(scene->waitFor(QStringLiteral("settings.stream-quality.resolution")));
        return scene;
    }

    // Declared before the model and so destroyed after it, as the model is built from this
    // fixture's services.
    test::SettingsFixture fixture;
    std::unique_ptr<SettingsScreenModel> screen;
};

TEST_F(SettingsViewTest, NineSectionsInTheirOrder)
{
    auto scene = show({440, 4000}); // tall enough to lay every section out at once
    const QStringList texts = textsTopToBottom(scene->root());
    qsizetype at = 0;
    for (const char *header : {"Stream Quality", "Server location", "Microphone", "Controller", "Game", "Library",
                               "Stream Health Log", "Storage & Data", "Account"}) {
        // The search starts at the last header found and gives -1 for one that is missing or
        // stands earlier. max() then keeps the old place: with "Game" gone, its own check fails
        // and "Library" is still sought below "Controller".
        const qsizetype found = texts.indexOf(QString::fromUtf8(header), at);
        EXPECT_GE(found, at) << header << " missing or out of order";
        at = std::max(found, at);
    }
    scene->shoot(QStringLiteral("settings-all-sections.png"));
}

TEST_F(SettingsViewTest, TheDisplaySectionSwitchesTheWindowsFullScreenAndKeepsTheChoice)
{
    auto preferences = std::make_shared<InMemoryPreferencesStore>();
    DisplayEnvironment desktop;
    desktop.primaryScreen = QSize(1920, 1080);
    FullScreenSetting fullScreen(preferences, desktop);
    SettingsServices services = fixture.services();
    services.fullScreen = &fullScreen;
    // Takes the place of the constructor's model before the scene is made, so the page is built
    // with the full screen setting among its services.
    screen = std::make_unique<SettingsScreenModel>(std::move(services));
    auto scene = show({440, 4000});
    const QStringList texts = textsTopToBottom(scene->root());
    const qsizetype game = texts.indexOf(QStringLiteral("Game"));
    const qsizetype display = texts.indexOf(QStringLiteral("Display"));
    // A text that isn't on the page has index -1, so a missing "Display" fails here and a missing
    // "Library" fails the next check.
    EXPECT_GT(display, game) << "the section goes after the game's";
    EXPECT_LT(display, texts.indexOf(QStringLiteral("Library")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Full Screen")));

    QQuickItem *row = scene->waitFor(QStringLiteral("settings.display.full-screen"));
    ASSERT_TRUE(row);
    EXPECT_GE(row->height(), 44);
    EXPECT_FALSE(row->property("checked").toBool()) << "a desktop starts windowed";
    // One click has to switch the setting, tick the row and write the choice to the store. No wait
    // follows it, so all three must be done when click() returns.
    scene->click(row);
    EXPECT_TRUE(fullScreen.fullScreen());
    EXPECT_TRUE(row->property("checked").toBool());
    EXPECT_EQ(preferences->bytes(fullScreenKey), QByteArrayLiteral("true"));
    // The window's own F11 shows in the row too.
    fullScreen.setFullScreen(false);
    EXPECT_FALSE(row->property("checked").toBool());
}

// The account section as the settings view builds it, over the screen model's membership rows.
constexpr auto accountScene = R"(
import QtQuick
import Veltrana.Settings
AccountSection {
    property var screen
    width: 440
    dataActions: QtObject { property bool dataActionsBusy: false; function performSignOut() {} }
    signedIn: true
    maxStreamQuality: screen.accountMaxStreamQuality
    timeRemaining: screen.accountTimeRemaining
}
)";

TEST_F(SettingsViewTest, TheAccountSectionShowsTheMembershipsBestQualityAndItsTimeLeft)
{
    // The section is loaded alone, with a stub for its actions and `signedIn` fixed, so the
    // membership rows are the part that depends on the model.
    auto scene = std::make_unique<test::QuickScene>(
        accountScene, QVariantMap{{QStringLiteral("screen"), QVariant::fromValue(screen.get())}}, QSize(440, 600));
    QStringList texts = textsTopToBottom(scene->root());
    // True when both texts are on the page; their places aren't compared. `texts` is captured by
    // reference, so after the list is read again the same lambda looks at the new one.
    const auto follows = [&texts](const char *label, const QString &value) {
        return texts.contains(QString::fromUtf8(label)) && texts.contains(value);
    };
    // The widest entitlement, at its best frame rate; an unlimited membership has no time left.
    EXPECT_EQ(screen->accountMaxStreamQuality(), QStringLiteral("2560x1440 @ 60fps"));
    // Resolution counts before frame rate: the membership also has 1920x1080 at 120 fps, yet
    // 2560x1440 at 60 is named the best.
    EXPECT_TRUE(follows("Max Stream Quality", QStringLiteral("2560x1440 @ 60fps")));
    EXPECT_FALSE(texts.contains(QStringLiteral("Time Remaining")));

    SubscriptionInfo limited;
    limited.membershipTier = QStringLiteral("PERFORMANCE");
    limited.entitledResolutions = {{1920, 1080, 60}};
    limited.remainingMinutes = 65;
    // The new membership reaches the page in steps: the fake gets its answer, the refresh runs to
    // its end, and the drained events let queued updates through. Texts read before that could
    // still be the old ones.
    fixture.membership->subscriptions.answerAlways(limited);
    (void)testing::runSync(fixture.viewModel->refreshSubscription(&fixture.account));
    testing::drainEvents();
    texts = textsTopToBottom(scene->root());
    EXPECT_TRUE(follows("Max Stream Quality", QStringLiteral("1920x1080 @ 60fps")));
    // 65 minutes are one full hour and 5 left over.
    EXPECT_TRUE(follows("Time Remaining", QStringLiteral("1h 5m")));

    // No membership known: neither row.
    limited.entitledResolutions.clear();
    // The tier stays at PERFORMANCE, so it is the lack of resolutions and minutes that empties the
    // two texts, not the lack of a tier.
    limited.remainingMinutes.reset();
    fixture.membership->subscriptions.answerAlways(limited);
    (void)testing::runSync(fixture.viewModel->refreshSubscription(&fixture.account));
    testing::drainEvents();
    EXPECT_TRUE(screen->accountMaxStreamQuality().isEmpty());
    EXPECT_TRUE(screen->accountTimeRemaining().isEmpty());
}

TEST_F(SettingsViewTest, EverySelectionRowOpensItsPageWithMarksAndLocks)
{
    auto scene = show();
    StreamQualitySettings *quality = screen->streamQuality();
    const QList<SettingSelection *> selections{quality->resolution(),     quality->frameRate(),
                                               quality->codec(),          quality->colorMode(),
                                               quality->chromaSampling(), quality->audioFormat(),
                                               quality->keyboardLayout(), quality->gameLanguage(),
                                               quality->launchMode()};
    // Edited once the scene is up, so the lock has to follow a live change. It gives the chroma
    // page a locked row; the frame rate page has one already, from the 60 Hz screen.
    fixture.edit([](StreamSettings &s) { s.codec = VideoCodec::h264; }); // locks 4:4:4
    for (SettingSelection *selection : selections) {
        const QString id = selection->accessibilityIdentifier();
        SCOPED_TRACE(id.toStdString());
        // Looked up once and used again after its page has closed. The settings page must
        // therefore stay alive beneath the one it opens, or this pointer would dangle.
        QQuickItem *row = scene->item(id);
        ASSERT_TRUE(row);
        row->forceActiveFocus();
        scene->key(Qt::Key_Return);
        ASSERT_TRUE(scene->waitFor(id + QStringLiteral(".page")));
        // waitFor() tells that the page is there; it must also come to rest before its focus and
        // rows are read.
        scene->waitIdle();
        EXPECT_EQ(scene->item(id + QStringLiteral(".title"))->property("text").toString(), selection->title());

        // The page's items carry the option's identifier as their object name, with `.check` and
        // `.lock` added for the marks, so the model's own rows serve as the list of what to
        // expect.
        const SettingOptionsModel *options = selection->options();
        const QString current = options->rows().value(selection->currentRow()).identifier;
        // The list shows what fits; the current option is in view, as focus starts there.
        ASSERT_TRUE(scene->item(current)) << current.toStdString();
        EXPECT_TRUE(scene->item(current)->hasActiveFocus());
        EXPECT_TRUE(scene->item(current + QStringLiteral(".check")));
        for (const auto &option : options->rows()) {
            if (!scene->item(option.identifier))
                continue; // scrolled out of view
            // A lock has to be there exactly when the model gives a reason, so a missing lock and
            // a stray one both fail.
            EXPECT_EQ(scene->item(option.identifier + QStringLiteral(".lock")) != nullptr,
                      option.unavailability.has_value())
                << option.identifier.toStdString();
            if (option.identifier != current) {
                EXPECT_FALSE(scene->item(option.identifier + QStringLiteral(".check"))) << option.identifier.toStdString();
            }
        }
        scene->key(Qt::Key_Escape);
        ASSERT_TRUE(scene->waitGone(id + QStringLiteral(".page")));
        // The focus must come back to the row that opened the page, or someone using keys would
        // lose their place.
        EXPECT_TRUE(row->hasActiveFocus());
    }
}

// Every page above the settings' own shows a Back, and the keyboard's, the mouse's and a
// controller's ways back leave it too, each to the row that opened it.
TEST_F(SettingsViewTest, EverySubPageShowsABackThatEachBackGestureAlsoTakes)
{
    auto scene = show();
    // Attached to the scene's window, which is where the Alt+Left and back button events below are
    // sent.
    new BackGestures(&scene->view());
    const QString id = QStringLiteral("settings.stream-quality.resolution");
    QQuickItem *row = scene->item(id);
    ASSERT_TRUE(row);
    EXPECT_FALSE(scene->item(QStringLiteral("settings.back"))) << "no Back on the settings' own page";

    // Each gesture looks up its target when it runs. The settings' own page has no Back, so a
    // pointer taken while this list is built would be null. returnToRoot is a function of the QML
    // root, hence the call by name.
    const std::vector<std::pair<const char *, std::function<void()>>> gestures = {
        {"the visible Back", [&] { scene->click(scene->item(QStringLiteral("settings.back"))); }},
        {"Escape (a controller's B)", [&] { scene->key(Qt::Key_Escape); }},
        {"Alt+Left", [&] { QTest::keyClick(&scene->view(), Qt::Key_Left, Qt::AltModifier); }},
        {"the mouse's back button",
         [&] { QTest::mouseClick(&scene->view(), Qt::BackButton, Qt::NoModifier, QPoint(200, 400)); }},
        {"clicking the tab again", [&] { QMetaObject::invokeMethod(scene->root(), "returnToRoot"); }},
    };
    for (const auto &[name, gesture] : gestures) {
        SCOPED_TRACE(name);
        row->forceActiveFocus();
        scene->key(Qt::Key_Return);
        ASSERT_TRUE(scene->waitFor(id + QStringLiteral(".page")));
        scene->waitIdle();
        QQuickItem *back = scene->item(QStringLiteral("settings.back"));
        ASSERT_TRUE(back);
        // Being in the item tree isn't enough, as an item can sit beyond the window's edge; the
        // whole button has to lie inside.
        const QRectF onScreen = back->mapRectToScene(QRectF(0, 0, back->width(), back->height()));
        EXPECT_TRUE(QRectF(0, 0, scene->view().width(), scene->view().height()).contains(onScreen));
        EXPECT_GE(back->height(), 44);
        // `name` is a plain character pointer, so it is turned into a string to compare the
        // characters and not the addresses. One picture will do, since each round opens the same
        // page.
        if (std::string(name) == "the visible Back")
            scene->shoot(QStringLiteral("sub-page-with-back.png"));
        gesture();
        ASSERT_TRUE(scene->waitGone(id + QStringLiteral(".page")));
        scene->waitIdle();
        // Each round ends as it began, with the focus on the row and no Back, so the gestures
        // don't depend on their order.
        EXPECT_TRUE(row->hasActiveFocus());
        EXPECT_FALSE(scene->item(QStringLiteral("settings.back")));
    }
}

TEST_F(SettingsViewTest, ALockedFrameRateExplainsItselfAndAChoiceShowsEverywhere)
{
    auto scene = show();
    scene->click(scene->item(QStringLiteral("settings.stream-quality.frame-rate")));
    ASSERT_TRUE(scene->waitFor(QStringLiteral("settings.stream-quality.frame-rate.page")));
    scene->waitIdle();
    // The membership includes this rate at 1080p, so the text names the display alone. Clicking
    // the locked option opens the explanation instead of choosing it.
    scene->click(scene->item(QStringLiteral("settings.stream-quality.frame-rate.option.120")));
    ASSERT_TRUE(scene->waitFor(QStringLiteral("settings.stream-quality.frame-rate.alert")));
    EXPECT_EQ(scene->item(QStringLiteral("settings.stream-quality.frame-rate.alert.message"))->property("text").toString(),
              QStringLiteral("120 fps requires a 120 Hz display. This screen refreshes at up to 60 Hz."));
    EXPECT_FALSE(scene->item(QStringLiteral("settings.stream-quality.frame-rate.alert.primary")));
    scene->shoot(QStringLiteral("settings-frame-rate-locked.png"));
    // Escape must close the alert and nothing more: the next click needs the page still open
    // beneath it.
    scene->key(Qt::Key_Escape);
    ASSERT_TRUE(scene->waitGone(QStringLiteral("settings.stream-quality.frame-rate.alert")));
    scene->click(scene->item(QStringLiteral("settings.stream-quality.frame-rate.option.30")));
    // An allowed choice closes the page by itself, with no further key.
    ASSERT_TRUE(scene->waitGone(QStringLiteral("settings.stream-quality.frame-rate.page")));
    EXPECT_EQ(fixture.viewModel->streamSettings().fps, 30);
    EXPECT_EQ(scene->item(QStringLiteral("settings.stream-quality.frame-rate.value"))->property("text").toString(),
              QStringLiteral("30 fps"));

    // A change made elsewhere shows on the page at once.
    fixture.edit([](StreamSettings &s) { s.maxBitrateKbps = 45000; });
    EXPECT_EQ(scene->item(QStringLiteral("settings.stream-quality.max-bitrate.value"))->property("text").toString(),
              QStringLiteral("45 Mbps"));
    // One raise adds 5000 kbps to the 45000 just stored.
    scene->click(scene->item(QStringLiteral("settings.stream-quality.max-bitrate.raise")));
    EXPECT_EQ(fixture.viewModel->streamSettings().maxBitrateKbps, 50000);
    QQuickItem *pacing = scene->item(QStringLiteral("settings.stream-quality.adaptive-frame-pacing"));
    ASSERT_TRUE(pacing);
    pacing->forceActiveFocus();
    // Return toggles the switch, so the stored flag has to be off beforehand for it to end up on.
    scene->key(Qt::Key_Return);
    EXPECT_TRUE(fixture.viewModel->streamSettings().adaptiveFramePacing);
}

// From the first row down, as a controller moves, until the focus comes to a row it had, `steps`
// are taken or `check` (handed each row as it holds the focus) says to stop: the rows in order.
QStringList walkDown(test::QuickScene &scene, int steps, const std::function<bool(QQuickItem *)> &check)
{
    // Sets the focus itself, so a second walk in the same scene starts from the top again wherever
    // the last one ended.
    scene.item(QStringLiteral("settings.stream-quality.resolution"))->forceActiveFocus();
    QStringList visited;
    for (int step = 0; step < steps; ++step) {
        QQuickItem *focused = scene.view().activeFocusItem();
        // Rows are told apart by object name. A name seen before means that Down no longer moves
        // the focus or has led it back, and the row isn't listed twice.
        if (!focused || visited.contains(focused->objectName()))
            break;
        visited << focused->objectName();
        // The check runs before Down is sent, so after a stop the focus is still on the row it was
        // handed. The hints test relies on this.
        if (!check(focused))
            break;
        scene.key(Qt::Key_Down);
    }
    return visited;
}

TEST_F(SettingsViewTest, ControllerKeysReachEveryRowInOrder)
{
    auto scene = show();
    const QStringList visited = walkDown(*scene, 20, [&](QQuickItem *focused) {
        // Each focused row is scrolled into view.
        const QPointF at = focused->mapToScene({0, 0});
        EXPECT_GE(at.y(), 0) << focused->objectName().toStdString();
        EXPECT_LE(at.y() + focused->height(), scene->view().height()) << focused->objectName().toStdString();
        return true;
    });
    const QStringList expected{
        "settings.stream-quality.resolution",          "settings.stream-quality.frame-rate",
        "settings.stream-quality.codec",               "settings.stream-quality.color-mode",
        "settings.stream-quality.chroma-sampling",     "settings.stream-quality.audio-format",
        "settings.stream-quality.keyboard-layout",     "settings.stream-quality.game-language",
        "settings.stream-quality.game-launch-mode",    "settings.stream-quality.max-bitrate",
        "settings.stream-quality.low-latency-mode",    "settings.stream-quality.adaptive-frame-pacing",
        "settings.server-location",                    "settings.network-test"};
    ASSERT_GE(visited.size(), expected.size());
    // The walk may take 20 steps but 14 rows are expected, so it can run on into later sections;
    // mid() leaves those out of the comparison.
    EXPECT_EQ(visited.mid(0, expected.size()), expected);
}

// The controller's hints bar covers the window's bottom corner, where a row's switch or value
// sits: each row the controller moves to stops above it, the last one too.
TEST_F(SettingsViewTest, EachRowAControllerMovesToStaysClearOfItsHints)
{
    auto scene = show({440, 700});
    constexpr qreal covered = 90;
    ControllerHints::shared().setCoveredHeight(covered);
    // The hints object is shared by the whole process. The guard puts the height back to 0 even
    // when an ASSERT leaves the test early; otherwise later tests would lay out around a bar that
    // isn't theirs.
    const auto uncover = qScopeGuard([] { ControllerHints::shared().setCoveredHeight(0); });
    const auto bottomOf = [](QQuickItem *item) { return item->mapToScene({0, item->height()}).y(); };
    // With a window 700 high and 90 of it covered, a row's lower edge may reach 610 at most.
    const QStringList visited = walkDown(*scene, 80, [&](QQuickItem *focused) {
        EXPECT_LE(bottomOf(focused), scene->view().height() - covered) << focused->objectName().toStdString();
        return true;
    });
    EXPECT_GT(visited.size(), 20) << "the walk reached the page's last rows";

    // The bar showing while the focus is low on the page lifts the page.
    ControllerHints::shared().setCoveredHeight(0);
    QQuickItem *low = nullptr;
    // Walks again without the bar and stops at the first row whose lower edge passes 610. The
    // focus stays on that row, which is the state needed next: the bar appears while a low row is
    // focused.
    walkDown(*scene, 80, [&](QQuickItem *focused) {
        if (bottomOf(focused) > scene->view().height() - covered)
            low = focused;
        return !low;
    });
    ASSERT_TRUE(low) << "without the bar, a row reached low on the page";
    ControllerHints::shared().setCoveredHeight(covered);
    // No key is pressed in between, so the change of height alone has to move the page.
    EXPECT_LE(bottomOf(low), scene->view().height() - covered) << low->objectName().toStdString();
}

TEST_F(SettingsViewTest, PartnerAccountsGetANoticeInsteadOfThePicker)
{
    auto scene = show();
    EXPECT_TRUE(scene->item(QStringLiteral("settings.server-location")));
    EXPECT_FALSE(scene->item(QStringLiteral("settings.server-location.partner-notice")));

    // The account is changed directly in the fixture, so the model has to be told through
    // accountChanged(). The scene stays open meanwhile, and the row and the notice must change
    // places in it.
    fixture.account.signIn(QStringLiteral("partner-idp"), QStringLiteral("user-1"));
    fixture.account.current->provider.displayName = QStringLiteral("Partner Play");
    screen->accountChanged();
    EXPECT_FALSE(scene->item(QStringLiteral("settings.server-location")));
    QQuickItem *notice = scene->item(QStringLiteral("settings.server-location.partner-notice"));
    ASSERT_TRUE(notice);
    // With the notice as the root, only texts inside it are searched, not the rest of the page.
    EXPECT_TRUE(textsTopToBottom(notice).contains(
        QStringLiteral("Server selection is managed by Partner Play for this account.")));
    EXPECT_TRUE(scene->item(QStringLiteral("settings.network-test")));
}

TEST_F(SettingsViewTest, TheNetworkTestMeasuresTheChosenZone)
{
    SettingsServices services = fixture.services();
    // The warm-up's slow first answer must not count.
    QList<std::optional<double>> samples{500.0, 20.0, 30.0, std::nullopt, 25.0, 40.0,
                                         20.0,  30.0, std::nullopt, 25.0, 40.0};
    QStringList probed;
    // `url` is taken by value because a coroutine may run on after what a reference points to has
    // gone. Once the samples are used up each probe counts as lost, which the second visit below
    // depends on.
    services.probe = [&](QString url, CancellationToken) -> QCoro::Task<std::optional<double>> {
        probed << url;
        co_return samples.isEmpty() ? std::nullopt : samples.takeFirst();
    };
    screen = std::make_unique<SettingsScreenModel>(services);
    // With no account, the address to measure has to come from the stored routing.
    fixture.account.current.reset();
    fixture.edit([](StreamSettings &s) {
        s.serverRoutingMode = ServerRoutingMode::client;
        s.preferredZoneUrl = QStringLiteral("https://np-ams-01.zones.gfn-service.example/");
    });
    auto scene = show();
    QQuickItem *row = scene->item(QStringLiteral("settings.network-test"));
    ASSERT_TRUE(row);
    row->forceActiveFocus();
    scene->key(Qt::Key_Return);
    ASSERT_TRUE(scene->waitFor(QStringLiteral("cloudNetworkTestView")));
    // The page opens first and measures afterwards, so its figures are read once the running mark
    // has gone.
    ASSERT_TRUE(scene->waitGone(QStringLiteral("testRunning")));
    // Finds the page afresh on each call, since the second visit opens another one. An absent
    // figure gives "<missing>", so the comparison fails with a readable text and no null pointer
    // is followed.
    const auto value = [&](const char *name) {
        QQuickItem *page = scene->item(QStringLiteral("cloudNetworkTestView"));
        QQuickItem *figure = page ? page->findChild<QQuickItem *>(QStringLiteral("%1.value").arg(QLatin1String(name))) : nullptr;
        return figure ? figure->property("text").toString() : QStringLiteral("<missing>");
    };
    EXPECT_EQ(value("routedTo"), QStringLiteral("NP-AMS-01"));
    // Without the first sample, ten are left: eight answers and two losses. The answers add up to
    // 230 ms, and 230 / 8 = 28.75 rounds to 29.
    EXPECT_EQ(value("rtt"), QStringLiteral("29 ms"));
    // Jitter is the mean step from one answer to the next, passing over the lost ones: 10, 5, 15,
    // 20, 10, 5 and 15 add up to 80, and 80 / 7 gives 11.4.
    EXPECT_EQ(value("jitter"), QStringLiteral("11.4 ms"));
    // Two lost out of ten; with the warm-up counted in, it would be two of eleven, about 18 %.
    EXPECT_EQ(value("loss"), QStringLiteral("20 %"));
    EXPECT_EQ(probed.size(), 11);
    EXPECT_EQ(probed.first(), QStringLiteral("https://np-ams-01.zones.gfn-service.example/"));
    scene->key(Qt::Key_Escape);
    EXPECT_TRUE(scene->waitGone(QStringLiteral("cloudNetworkTestView")));

    // A second visit measures afresh, where the routing now points.
    fixture.edit([](StreamSettings &s) {
        s.serverRoutingMode = ServerRoutingMode::region;
        s.preferredRegionName = QStringLiteral("US West");
        s.preferredRegionAddress = QStringLiteral("https://us-west.gfn-service.example/");
    });
    // Cleared so that the count below is this visit's alone. The first visit used up the eleven
    // samples, so each probe now goes unanswered and the loss is 100 %.
    probed.clear();
    scene->waitIdle();
    row = scene->item(QStringLiteral("settings.network-test"));
    ASSERT_TRUE(row);
    row->forceActiveFocus();
    scene->key(Qt::Key_Return);
    ASSERT_TRUE(scene->waitFor(QStringLiteral("cloudNetworkTestView")));
    ASSERT_TRUE(scene->waitGone(QStringLiteral("testRunning")));
    // Region mode shows the stored region's name. The zone chosen earlier is still in the record
    // and must not be used.
    EXPECT_EQ(value("routedTo"), QStringLiteral("US West"));
    EXPECT_EQ(value("loss"), QStringLiteral("100 %"));
    ASSERT_EQ(probed.size(), 11);
    EXPECT_EQ(probed.last(), QStringLiteral("https://us-west.gfn-service.example/"));
    // The name is short enough for other items to share, so it is sought inside the page. This
    // visit ends with the button, where the first one ended with Escape.
    QQuickItem *close = scene->item(QStringLiteral("cloudNetworkTestView"))->findChild<QQuickItem *>(QStringLiteral("close"));
    ASSERT_TRUE(close);
    scene->waitIdle();
    scene->click(close);
    EXPECT_TRUE(scene->waitGone(QStringLiteral("cloudNetworkTestView")));
}

TEST_F(SettingsViewTest, ARegionChosenOnItsPageRoutesThereAndReturnsToTheSettings)
{
    auto transport = std::make_shared<testing::FakeHTTPTransport>();
    transport->setFallback([](const HTTPRequest &) {
        return testing::FakeHTTPTransport::reply(200, R"({"metaData":[
            {"key":"gfn-regions","value":"EU Central, US West"},
            {"key":"EU Central","value":"eu-central.gfn-service.example"},
            {"key":"US West","value":"us-west.gfn-service.example"}]})");
    });
    ServerInfoClient serverInfo(transport, CloudMatchConfiguration{}, [] { return QUuid::createUuid(); },
                                [] { return QStringLiteral("DEVICE-1"); },
                                [] { return QDateTime::currentDateTimeUtc(); });
    fixture.account.signIn(test::builtInIdp, QStringLiteral("user-1"),
                           QStringLiteral("https://prod.session.gfn-service.example/"));
    // A region's name is stored with no address set here: the name is enough for the row's text,
    // and the choice below writes the address.
    fixture.edit([](StreamSettings &s) {
        s.serverRoutingMode = ServerRoutingMode::region;
        s.preferredRegionName = QStringLiteral("US West");
    });
    SettingsServices services = fixture.services();
    services.serverInfo = &serverInfo;
    screen = std::make_unique<SettingsScreenModel>(services);
    auto scene = show();
    EXPECT_EQ(scene->item(QStringLiteral("settings.server-location.value"))->property("text").toString(),
              QStringLiteral("US West"));

    // An ASSERT inside a lambda leaves the lambda and not the test, so the wait after the call is
    // what stops the test when the row is missing.
    const auto activate = [&](const QString &name) {
        QQuickItem *item = scene->waitFor(name);
        ASSERT_TRUE(item) << name.toStdString();
        item->forceActiveFocus();
        scene->key(Qt::Key_Return);
    };
    activate(QStringLiteral("settings.server-location"));
    ASSERT_TRUE(scene->waitFor(QStringLiteral("settings.server-location.page")));
    scene->waitIdle();
    // The current routing is checked and has the focus.
    EXPECT_TRUE(scene->item(QStringLiteral("settings.server-location.region.check")));
    EXPECT_TRUE(scene->item(QStringLiteral("settings.server-location.region"))->hasActiveFocus());
    // Return on the region entry doesn't choose anything yet; it goes one level deeper, to the
    // list of regions.
    scene->key(Qt::Key_Return);
    ASSERT_TRUE(scene->waitFor(QStringLiteral("settings.server-location.region.US West")));
    scene->waitIdle();
    EXPECT_TRUE(scene->item(QStringLiteral("settings.server-location.region.US West.check")));
    EXPECT_FALSE(scene->item(QStringLiteral("settings.server-location.region.EU Central.check")));
    EXPECT_TRUE(scene->item(QStringLiteral("settings.server-location.region.US West"))->hasActiveFocus());
    // The rows follow the answer's order, EU Central before US West, so one step up from the
    // checked row lands on EU Central.
    scene->key(Qt::Key_Up);
    scene->key(Qt::Key_Return);
    // The choice has to leave the location page as well as the list of regions opened from it.
    ASSERT_TRUE(scene->waitGone(QStringLiteral("settings.server-location.page")));
    EXPECT_EQ(fixture.viewModel->streamSettings().preferredRegionAddress,
              QStringLiteral("https://eu-central.gfn-service.example/"));
    EXPECT_EQ(scene->item(QStringLiteral("settings.server-location.value"))->property("text").toString(),
              QStringLiteral("EU Central"));
}

} // namespace
} // namespace veltrana
