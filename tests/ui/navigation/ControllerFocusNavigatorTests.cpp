#include "VeltranaPhone/platform/gamepad/ControllerGestureClaim.h"
#include "VeltranaPhone/platform/gamepad/FakeGameController.h"
#include "VeltranaPhone/platform/gamepad/FakeGameControllerHub.h"
#include "VeltranaPhone/platform/gamepad/SDLGameControllerHub.h"
#include "VeltranaPhone/ui/navigation/ControllerFocusNavigator.h"
#include "VeltranaPhone/ui/navigation/UIControllerNavigationCoordinator.h"
#include "tests/platform/gamepad/VirtualSDLPad.h"
#include "tests/support/EventWaiting.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWindow>
#include <QtQml/QQmlExtensionPlugin>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

Q_IMPORT_QML_PLUGIN(Veltrana_ThemePlugin)

namespace veltrana {
namespace {

using namespace std::chrono_literals;
using Mode = UIControllerNavigationCoordinator::Mode;

// Two buttons written as every screen writes them: arrow keys move focus, Return presses,
// Escape goes back, Menu opens a menu, Ctrl+Tab and Ctrl+Shift+Tab switch tabs.
constexpr auto screen = R"(
import QtQuick
import QtQuick.Controls
import Veltrana.Theme
Rectangle {
    width: 400; height: 160
    color: Theme.background
    property int playPresses: 0
    property int detailPresses: 0
    property int backs: 0
    property int menus: 0
    property int nextTabs: 0
    property int previousTabs: 0
    Row {
        x: 20; y: 40; spacing: 40
        Button {
            id: play; objectName: "play"; text: "Play"; focus: true
            KeyNavigation.right: details
            Keys.onReturnPressed: clicked()
            onClicked: playPresses++
            FocusRing {}
        }
        Button {
            id: details; objectName: "details"; text: "Details"
            KeyNavigation.left: play
            Keys.onReturnPressed: clicked()
            onClicked: detailPresses++
            FocusRing {}
        }
    }
    Keys.onEscapePressed: backs++
    Keys.onMenuPressed: menus++
    Keys.onPressed: (event) => {
        const control = (event.modifiers & Qt.ControlModifier) !== 0
        if (control && event.key === Qt.Key_Tab && !(event.modifiers & Qt.ShiftModifier))
            nextTabs++
        else if (control && event.key === Qt.Key_Backtab)
            previousTabs++
        else
            event.accepted = false
    }
}
)";

class ControllerFocus : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        test::prepareSDLForTests();
        // Held for the whole suite, so that the virtual pad outlives the navigator's hubs.
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    }
    static void TearDownTestSuite() { SDL_QuitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER); }

    void SetUp() override
    {
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        QQmlComponent component(view.engine());
        component.setData(screen, QUrl(QStringLiteral("file:///veltrana-test/Buttons.qml")));
        ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
        root = qobject_cast<QQuickItem *>(component.create());
        ASSERT_TRUE(root) << component.errorString().toStdString();
        view.setContent(QUrl(), &component, root);
        view.resize(400, 160);
        view.show();
        view.requestActivate();
        ASSERT_TRUE(testing::processEventsUntil(
            [&] { return view.isExposed() && QGuiApplication::focusWindow() == &view; }, 5s, 10ms));
        ASSERT_TRUE(pad.attached()) << SDL_GetError();
        navigator = std::make_unique<ControllerFocusNavigator>(
            &coordinator, &claim, ControllerFocusNavigator::HubFactory{},
            ControllerFocusNavigator::Timing{5ms, 150ms, 40ms});
        ASSERT_TRUE(navigator->isListening());
    }

    QQuickItem *item(const char *name) const { return root->findChild<QQuickItem *>(QString::fromLatin1(name)); }
    int count(const char *property) const { return root->property(property).toInt(); }

    // One press and release, each seen by a pump.
    void tap(SDL_GameControllerButton button)
    {
        pad.setButton(button, true);
        testing::processEventsFor(30ms);
        pad.setButton(button, false);
        testing::processEventsFor(30ms);
    }

    test::VirtualSDLPad pad;
    QQuickView view;
    QQuickItem *root = nullptr;
    UIControllerNavigationCoordinator coordinator;
    ControllerGestureClaim claim;
    std::unique_ptr<ControllerFocusNavigator> navigator;
};

TEST_F(ControllerFocus, PadMovesFocusPressesAndGoesBack)
{
    ASSERT_TRUE(testing::processEventsUntil([&] { return item("play")->hasActiveFocus(); }, 2s, 10ms));

    tap(SDL_CONTROLLER_BUTTON_DPAD_RIGHT);
    EXPECT_TRUE(item("details")->hasActiveFocus());
    tap(SDL_CONTROLLER_BUTTON_A);
    EXPECT_EQ(count("detailPresses"), 1);
    EXPECT_EQ(count("playPresses"), 0);

    // The stick moves focus too.
    pad.setAxis(SDL_CONTROLLER_AXIS_LEFTX, -30000);
    EXPECT_TRUE(testing::processEventsUntil([&] { return item("play")->hasActiveFocus(); }, 2s, 5ms));
    pad.setAxis(SDL_CONTROLLER_AXIS_LEFTX, 0);
    testing::processEventsFor(30ms);
    tap(SDL_CONTROLLER_BUTTON_A);
    EXPECT_EQ(count("playPresses"), 1);

    tap(SDL_CONTROLLER_BUTTON_B);
    EXPECT_EQ(count("backs"), 1);
    tap(SDL_CONTROLLER_BUTTON_START);
    EXPECT_EQ(count("menus"), 1);

    tap(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER);
    tap(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER);
    tap(SDL_CONTROLLER_BUTTON_LEFTSHOULDER);
    EXPECT_EQ(count("nextTabs"), 2);
    EXPECT_EQ(count("previousTabs"), 1);
    // The shoulders move no focus of their own.
    EXPECT_TRUE(item("play")->hasActiveFocus());
}

// SDL's hub, counting its pumps.
class CountingHub : public GameControllerHub
{
public:
    [[nodiscard]] std::vector<std::shared_ptr<GameController>> controllers() const override
    {
        return m_hub.controllers();
    }
    void setHandlers(Handlers handlers) override { m_hub.setHandlers(std::move(handlers)); }
    void pump() override
    {
        ++pumps;
        m_hub.pump();
    }
    void setWakeHandler(WakeHandler wake) override { m_hub.setWakeHandler(std::move(wake)); }
    [[nodiscard]] bool wakesOnInput() const override { return m_hub.wakesOnInput(); }

    int pumps = 0;

private:
    SDLGameControllerHub m_hub;
};

// An attached pad left alone costs no pumps; each change wakes one, and a burst of changes is
// taken in by one pump rather than one each.
TEST_F(ControllerFocus, AnAttachedPadIsPumpedOnlyWhenItChanges)
{
    auto hub = std::make_shared<CountingHub>();
    navigator = std::make_unique<ControllerFocusNavigator>(&coordinator, &claim, [hub] { return hub; },
                                                           ControllerFocusNavigator::Timing{5ms, 150ms, 40ms});
    navigator->watchDeviceFolder(QString());
    ASSERT_TRUE(hub->wakesOnInput());
    testing::processEventsFor(50ms);
    const int atRest = hub->pumps;
    testing::processEventsFor(300ms);
    EXPECT_EQ(hub->pumps, atRest);
    EXPECT_FALSE(navigator->isPumping());

    tap(SDL_CONTROLLER_BUTTON_DPAD_RIGHT);
    EXPECT_TRUE(item("details")->hasActiveFocus());
    const int afterTap = hub->pumps;
    EXPECT_GE(afterTap - atRest, 2) << "the press and the release each need a pump";
    for (int i = 0; i < 20; ++i)
        pad.setAxis(SDL_CONTROLLER_AXIS_RIGHTX, Sint16(i * 1000));
    testing::processEventsFor(60ms);
    EXPECT_LE(hub->pumps - afterTap, 2);
    testing::processEventsFor(300ms);
    EXPECT_LE(hub->pumps - afterTap, 2);

    // A pad unplugged is taken out at the wake its removal brings.
    pad.unplug();
    testing::processEventsFor(30ms);
    EXPECT_TRUE(hub->controllers().empty());
}

TEST_F(ControllerFocus, AHeldDirectionRepeatsAfterAPause)
{
    QSignalSpy keys(navigator.get(), &ControllerFocusNavigator::keyDelivered);
    testing::processEventsFor(30ms);
    EXPECT_FALSE(navigator->isPumping()) << "no timer before a direction is held";
    pad.setButton(SDL_CONTROLLER_BUTTON_DPAD_DOWN, true);
    ASSERT_TRUE(testing::processEventsUntil([&] { return keys.count() >= 1; }, 2s, 5ms));
    EXPECT_TRUE(navigator->isPumping()) << "the repeat needs its timer";
    // Within the pause only the first move.
    testing::processEventsFor(60ms);
    EXPECT_EQ(keys.count(), 1);
    ASSERT_TRUE(testing::processEventsUntil([&] { return keys.count() >= 3; }, 2s, 5ms));
    pad.setButton(SDL_CONTROLLER_BUTTON_DPAD_DOWN, false);
    testing::processEventsFor(30ms);
    const auto released = keys.count();
    testing::processEventsFor(120ms);
    EXPECT_EQ(keys.count(), released) << "nothing repeats once let go";
    EXPECT_FALSE(navigator->isPumping());
    EXPECT_EQ(keys.at(0).at(0).toInt(), int(Qt::Key_Down));
    EXPECT_FALSE(keys.at(0).at(1).toBool());
    EXPECT_TRUE(keys.at(1).at(1).toBool());
}

TEST_F(ControllerFocus, AStickWobblingAtItsEdgeMovesOnce)
{
    QSignalSpy keys(navigator.get(), &ControllerFocusNavigator::keyDelivered);
    // Moves, not the repeats a slow machine may add while the stick is held.
    const auto moves = [&] {
        return std::count_if(keys.begin(), keys.end(), [](const QList<QVariant> &key) { return !key.at(1).toBool(); });
    };
    const auto stickTo = [&](Sint16 value) {
        pad.setAxis(SDL_CONTROLLER_AXIS_LEFTX, value);
        testing::processEventsFor(25ms);
    };
    stickTo(20000); // past the threshold
    stickTo(12000); // back a little, not let go
    stickTo(20000);
    stickTo(12000);
    EXPECT_EQ(moves(), 1);
    stickTo(3000); // let go
    stickTo(20000);
    EXPECT_EQ(moves(), 2);
    stickTo(0);
    for (const QList<QVariant> &key : keys)
        EXPECT_EQ(key.at(0).toInt(), int(Qt::Key_Right));
}

TEST_F(ControllerFocus, StreamingOrAClaimSilencesThePad)
{
    struct Case
    {
        const char *name;
        std::function<void()> silence;
        std::function<void()> restore;
    };
    const QUuid stream = QUuid::createUuid();
    const FakeGameController capturedPad;
    const Case cases[] = {
        {"streaming", [&] { coordinator.pushContext(stream, Mode::streaming); },
         [&] { coordinator.popContext(stream); }},
        // A capture claims a controller of its own hub: ours stops for every pad.
        {"claimed", [&] { claim.claim(&capturedPad); }, [&] { claim.release(&capturedPad); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const int before = count("playPresses");
        c.silence();
        EXPECT_FALSE(navigator->isListening());
        tap(SDL_CONTROLLER_BUTTON_A);
        EXPECT_EQ(count("playPresses"), before);

        // A button still held when the interface gets the pad back presses nothing.
        pad.setButton(SDL_CONTROLLER_BUTTON_A, true);
        testing::processEventsFor(20ms);
        c.restore();
        EXPECT_TRUE(navigator->isListening());
        testing::processEventsFor(30ms);
        pad.setButton(SDL_CONTROLLER_BUTTON_A, false);
        testing::processEventsFor(30ms);
        EXPECT_EQ(count("playPresses"), before);

        tap(SDL_CONTROLLER_BUTTON_A);
        EXPECT_EQ(count("playPresses"), before + 1);
    }
    // A modal sheet is still driven by the pad.
    coordinator.pushContext(QUuid::createUuid(), Mode::modal);
    EXPECT_TRUE(navigator->isListening());
}

// With no controller the navigator pumps nothing at all; a change among the input devices opens
// a short window in which a new controller is taken in, which is then pumped for as long as it
// stays, and nothing once it has gone.
TEST(ControllerFocusPump, PumpsOnlyWhileAControllerIsAttached)
{
    auto hub = std::make_shared<FakeGameControllerHub>();
    UIControllerNavigationCoordinator coordinator;
    ControllerGestureClaim claim;
    QTemporaryDir devices;
    ControllerFocusNavigator navigator(&coordinator, &claim, [hub] { return hub; },
                                       ControllerFocusNavigator::Timing{5ms, 150ms, 40ms, 300ms});
    navigator.watchDeviceFolder(devices.path());
    QWindow window;
    navigator.setWindowSource([&] { return &window; });
    ASSERT_TRUE(navigator.isListening());
    EXPECT_FALSE(navigator.isPumping());
    const int idle = hub->pumpCount();
    testing::processEventsFor(100ms);
    EXPECT_EQ(hub->pumpCount(), idle);

    // A device node appears; the hub reports its controller at the next pump.
    auto pad = std::make_shared<FakeGameController>();
    hub->connect(pad);
    ASSERT_TRUE(QFile(devices.filePath(QStringLiteral("event7"))).open(QIODevice::WriteOnly));
    ASSERT_TRUE(testing::processEventsUntil([&] { return hub->pumpCount() > idle; }, 5s, 5ms));
    QSignalSpy keys(&navigator, &ControllerFocusNavigator::keyDelivered);
    pad->reading.a = true;
    hub->noteValueChanged(pad);
    ASSERT_TRUE(testing::processEventsUntil([&] { return keys.count() == 1; }, 2s, 5ms));
    EXPECT_EQ(keys.at(0).at(0).toInt(), int(Qt::Key_Return));
    testing::processEventsFor(400ms);
    EXPECT_TRUE(navigator.isPumping()) << "an attached controller is pumped past the window";

    hub->disconnect(pad);
    ASSERT_TRUE(testing::processEventsUntil([&] { return !navigator.isPumping(); }, 2s, 5ms));
    const int gone = hub->pumpCount();
    testing::processEventsFor(100ms);
    EXPECT_EQ(hub->pumpCount(), gone);

    // A device that turns out to be no controller: pumped for the window, then not at all.
    ASSERT_TRUE(QFile(devices.filePath(QStringLiteral("event8"))).open(QIODevice::WriteOnly));
    ASSERT_TRUE(testing::processEventsUntil([&] { return navigator.isPumping(); }, 5s, 5ms));
    ASSERT_TRUE(testing::processEventsUntil([&] { return !navigator.isPumping(); }, 5s, 5ms));
}

// A navigator over a fake hub whose slow probe, where it runs at all, is quick enough to be seen.
struct ControllerFocusArrival : ::testing::Test
{
    ControllerFocusArrival()
    {
        ControllerFocusNavigator::Timing timing{5ms, 150ms, 40ms, 300ms};
        timing.unwatchedProbeInterval = 20ms;
        navigator = std::make_unique<ControllerFocusNavigator>(&coordinator, &claim, [this] { return hub; }, timing);
    }

    std::shared_ptr<FakeGameControllerHub> hub = std::make_shared<FakeGameControllerHub>();
    std::shared_ptr<FakeGameController> pad = std::make_shared<FakeGameController>();
    UIControllerNavigationCoordinator coordinator;
    ControllerGestureClaim claim;
    std::unique_ptr<ControllerFocusNavigator> navigator;
};

// A device folder that does not exist yet (a container without input devices): the folder that
// would hold it is watched, so nothing wakes at rest, and its coming opens the arrival window;
// from then on the folder itself is watched.
TEST_F(ControllerFocusArrival, AMissingDeviceFolderIsAwaitedWithoutAProbe)
{
    QTemporaryDir dev;
    const QString input = dev.filePath(QStringLiteral("input"));
    navigator->watchDeviceFolder(input);
    const int idle = hub->pumpCount();
    testing::processEventsFor(150ms);
    EXPECT_EQ(hub->pumpCount(), idle) << "probed although the folder's holder is watched";

    hub->connect(pad);
    ASSERT_TRUE(QDir().mkdir(input));
    ASSERT_TRUE(testing::processEventsUntil([&] { return navigator->isPumping(); }, 5s, 5ms));
    hub->disconnect(pad);
    ASSERT_TRUE(testing::processEventsUntil([&] { return !navigator->isPumping(); }, 5s, 5ms));

    // Now the folder itself announces a device.
    hub->connect(pad);
    ASSERT_TRUE(QFile(QDir(input).filePath(QStringLiteral("event3"))).open(QIODevice::WriteOnly));
    ASSERT_TRUE(testing::processEventsUntil([&] { return navigator->isPumping(); }, 5s, 5ms));
}

// With no folder to watch, a slow probe still takes in a controller plugged in later.
TEST_F(ControllerFocusArrival, WithoutAWatchableFolderAProbeFindsANewController)
{
    navigator->watchDeviceFolder(QString());
    EXPECT_FALSE(navigator->isPumping());
    hub->connect(pad);
    ASSERT_TRUE(testing::processEventsUntil([&] { return navigator->isPumping(); }, 5s, 5ms));
    hub->disconnect(pad);
    ASSERT_TRUE(testing::processEventsUntil([&] { return !navigator->isPumping(); }, 5s, 5ms));
}

} // namespace
} // namespace veltrana
