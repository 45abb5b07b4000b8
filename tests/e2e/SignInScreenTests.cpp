/*
 * Shows the QML sign-in view and the network test sheet in real windows, with their models talking
 * to a local fake service. One test signs in by keyboard, one by a virtual game controller, and
 * the last runs the latency probe. Each test builds the harness first, then the model, then the
 * screen, so the window is torn down before the model it shows. Work finishes asynchronously, so
 * each step pumps the event loop until a condition holds or a timeout passes.
 */
#include "VeltranaPhone/platform/gamepad/ControllerGestureClaim.h"
#include "VeltranaPhone/ui/navigation/ControllerFocusNavigator.h"
#include "VeltranaPhone/ui/navigation/UIControllerNavigationCoordinator.h"
#include "VeltranaPhone/ui/signin/CloudNetworkTestModel.h"
#include "VeltranaPhone/ui/signin/PhoneLoginModel.h"
#include "VeltranaPhone/ui/signin/QRCodeImage.h"
#include "tests/e2e/CloudGameHarness.h"
#include "tests/e2e/FakeGFNNetworkTest.h"
#include "tests/platform/gamepad/VirtualSDLPad.h"
#include "tests/support/EventWaiting.h"
#include "tests/ui/signin/QRDecoding.h"
#include "tests/ui/signin/SignInFixtures.h"

#include <QDir>
#include <QNetworkAccessManager>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>
#include <QtQml/QQmlExtensionPlugin>

#include <gtest/gtest.h>

// A statically linked QML module has to be imported by name in the binary, or the engine cannot
// find its types. The macro belongs at global scope, outside the namespaces below.
Q_IMPORT_QML_PLUGIN(Veltrana_SignInPlugin)
// The theme plugin is imported once for this binary, by the home screen tests.
Q_IMPORT_QML_PLUGIN(Veltrana_NavigationPlugin)

namespace veltrana::e2e {
namespace {

using namespace std::chrono_literals;

// A screen in a window of its own, given its model.
struct Screen : testing::SignInComponentWindow
{
    // The model is passed as a plain pointer, so it is declared before the screen in each test and
    // outlives it.
    Screen(const char *type, const char *property, QObject *model, QSize size)
        : SignInComponentWindow(type, {{QString::fromLatin1(property), QVariant::fromValue(model)}}, size)
    {
    }
};

QString screenshotFolder()
{
    // mkpath also succeeds when the folder is already there. Its result is not checked here: a
    // folder that could not be made shows up as a failed save in the test.
    const QString folder = QStringLiteral(VELTRANA_E2E_SCREENSHOT_DIR);
    QDir().mkpath(folder);
    return folder;
}

// The sign-in screen against the real account manager and login client on the local fake
// service: its provider, its device code as text and QR code, and its approval.
TEST(SignInScreen, SignsInWithTheLocalServicesDeviceCode)
{
    CloudGameHarness harness(FakeGFNServiceOptions{}, StageLimits{});
    auto opener = std::make_shared<testing::RecordingOpener>();
    PhoneLoginModel login(&harness.auth(), opener);
    Screen screen("PhoneLoginView", "login", &login, {900, 520});
    ASSERT_TRUE(screen.root);

    const QString provider = QStringLiteral("provider.fake-nvidia-idp");
    ASSERT_TRUE(testing::processEventsUntil([&] { return screen.shown(provider); }, 10s));
    EXPECT_FALSE(login.discoveryFailed());
    // The key goes to whichever item has focus, so Return is sent once the provider has it; sent
    // earlier, it could be lost.
    ASSERT_TRUE(testing::processEventsUntil([&] { return screen.item(provider)->hasActiveFocus(); }, 5s));
    QTest::keyClick(&screen.view, Qt::Key_Return);

    ASSERT_TRUE(testing::processEventsUntil([&] { return screen.shown(QStringLiteral("pinView")); }, 10s));
    EXPECT_EQ(screen.text(QStringLiteral("userCode")), QStringLiteral("FAKE-CODE"));
    auto *code = screen.root->findChild<QRCodeImage *>(QStringLiteral("signInQRCode.image"));
    ASSERT_TRUE(code);
    // The image becomes ready some time after the item exists, so decoding waits for it.
    ASSERT_TRUE(testing::processEventsUntil([&] { return code->isReady(); }, 5s));
    // The QR code has to carry the full address with the code in it, so that scanning it replaces
    // typing the code.
    const QString complete = harness.service().baseURL() + QStringLiteral("/activate?code=FAKE-CODE");
    EXPECT_EQ(testing::decodeQR(code->image()).bytes, complete.toUtf8());
    testing::processEventsFor(50ms);
    EXPECT_TRUE(screen.view.grabWindow().save(screenshotFolder() + QStringLiteral("/sign-in-local-service.png")));

    // The fake approves after a few polls; the manager then holds the session.
    ASSERT_TRUE(testing::processEventsUntil([&] { return harness.auth().isSignedIn(); }, 20s));
    EXPECT_EQ(harness.auth().session()->user.userId, QStringLiteral("fake-user-1"));
}

// The same sign-in with nothing but a game controller: the pad's A presses the focused provider,
// and B on the code goes back to the providers.
TEST(SignInScreen, SignsInWithOnlyAGameController)
{
    test::prepareSDLForTests();
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    // Declared before the pad, so the pad is destroyed first and SDL is shut down after it, also
    // when an assertion leaves the test early.
    const auto quitSDL = qScopeGuard([] { SDL_QuitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER); });
    test::VirtualSDLPad pad;
    ASSERT_TRUE(pad.attached()) << SDL_GetError();

    CloudGameHarness harness(FakeGFNServiceOptions{}, StageLimits{});
    auto opener = std::make_shared<testing::RecordingOpener>();
    PhoneLoginModel login(&harness.auth(), opener);
    Screen screen("PhoneLoginView", "login", &login, {900, 520});
    ASSERT_TRUE(screen.root);
    UIControllerNavigationCoordinator navigation;
    ControllerGestureClaim claim;
    ControllerFocusNavigator navigator(&navigation, &claim, {}, ControllerFocusTiming{std::chrono::milliseconds(5)});
    // Other tests share the X display and may take its focus; the keys go to this window.
    navigator.setWindowSource([&] { return static_cast<QWindow *>(&screen.view); });
    ASSERT_TRUE(navigator.isListening());
    // The event loop runs after each edge so that the navigator can see the button go down and
    // come up. Without the pause, both changes could fall between two looks at the pad and no
    // press would be noticed.
    const auto press = [&](SDL_GameControllerButton button) {
        pad.setButton(button, true);
        testing::processEventsFor(40ms);
        pad.setButton(button, false);
        testing::processEventsFor(40ms);
    };

    const QString provider = QStringLiteral("provider.fake-nvidia-idp");
    ASSERT_TRUE(testing::processEventsUntil([&] { return screen.shown(provider) && screen.item(provider)->hasActiveFocus(); }, 10s));
    press(SDL_CONTROLLER_BUTTON_A);
    ASSERT_TRUE(testing::processEventsUntil([&] { return screen.shown(QStringLiteral("pinView")); }, 10s));
    // B backs out of the code; A on the provider asks for a new one.
    ASSERT_TRUE(testing::processEventsUntil([&] { return screen.item(QStringLiteral("openOnThisPhone"))->hasActiveFocus(); }, 5s));
    // Moves the focus off openOnThisPhone, so B is pressed while cancelPIN has it.
    press(SDL_CONTROLLER_BUTTON_DPAD_DOWN);
    EXPECT_TRUE(screen.item(QStringLiteral("cancelPIN"))->hasActiveFocus());
    press(SDL_CONTROLLER_BUTTON_B);
    ASSERT_TRUE(testing::processEventsUntil([&] { return screen.shown(QStringLiteral("providerChoice")); }, 5s));
    // The provider must have the focus back before A is pressed, since A acts on the focused item.
    ASSERT_TRUE(testing::processEventsUntil([&] { return screen.item(provider)->hasActiveFocus(); }, 5s));
    press(SDL_CONTROLLER_BUTTON_A);
    ASSERT_TRUE(testing::processEventsUntil([&] { return screen.shown(QStringLiteral("pinView")); }, 10s));
    EXPECT_EQ(screen.text(QStringLiteral("userCode")), QStringLiteral("FAKE-CODE"));
    ASSERT_TRUE(testing::processEventsUntil([&] { return harness.auth().isSignedIn(); }, 20s));
    // The controller went through the whole sign-in without anything being handed to the opener: A
    // was never pressed on openOnThisPhone.
    EXPECT_TRUE(opener->opened.isEmpty());
}

TEST(NetworkTestSheet, MeasuresTheLocalServicesProbeAddress)
{
    CloudGameHarness harness(FakeGFNServiceOptions{}, StageLimits{});
    QNetworkAccessManager network;
    const QString address = harness.service().baseURL() + QString::fromLatin1(networkTestPath);
    // Answers at once with a fixed target and sends no request of its own. The address is captured
    // by value, so the lambda does not depend on the local string.
    auto resolve = [address]() -> QCoro::Task<CloudNetworkTestTarget> {
        co_return CloudNetworkTestTarget{address, QStringLiteral("Local zone")};
    };
    CloudNetworkTestModel test(resolve, headRequestProbe(&network, harness.service().trustStore()));
    UIControllerNavigationCoordinator navigation;
    {
        Screen screen("CloudNetworkTestView", "test", &test, {600, 520});
        ASSERT_TRUE(screen.root);
        // Handing over the coordinator is what makes the sheet claim modal mode, which the next
        // line expects without any wait.
        screen.root->setProperty("navigation", QVariant::fromValue(&navigation));
        EXPECT_EQ(navigation.activeMode(), UIControllerNavigationCoordinator::Mode::modal);

        ASSERT_TRUE(testing::processEventsUntil([&] { return !test.isRunning(); }, 20s));
        EXPECT_EQ(screen.text(QStringLiteral("routedTo.value")), QStringLiteral("Local zone"));
        // Round trip time is shown in whole milliseconds, such as "12 ms", and jitter with one
        // decimal, such as "0.4 ms". The measured values vary from run to run, so only the form is
        // checked.
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+ ms$")).match(screen.text(QStringLiteral("rtt.value"))).hasMatch())
            << screen.text(QStringLiteral("rtt.value")).toStdString();
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+\\.\\d ms$")).match(screen.text(QStringLiteral("jitter.value"))).hasMatch());
        EXPECT_EQ(screen.text(QStringLiteral("loss.value")), QStringLiteral("0 %"));
        EXPECT_FALSE(screen.shown(QStringLiteral("testRunning")));
        // Counts HEAD requests to the probe path alone, so other traffic to the service does not
        // disturb the number.
        int probes = 0;
        for (const HTTPSRequest &request : harness.service().requests())
            probes += request.path == networkTestPath && request.method == "HEAD" ? 1 : 0;
        EXPECT_EQ(probes, 11) << "a warm-up and ten timed probes";
        testing::processEventsFor(50ms);
        EXPECT_TRUE(screen.view.grabWindow().save(screenshotFolder() + QStringLiteral("/network-test.png")));

        // Close is focused: Return (a controller's A) closes the sheet.
        ASSERT_TRUE(testing::processEventsUntil([&] { return screen.item(QStringLiteral("close"))->hasActiveFocus(); }, 5s));
        bool dismissed = false;
        // The signal is connected by name at run time. Return makes the sheet emit it, deleteLater
        // then removes the root from the event loop, and the destroyed signal sets the flag, so
        // the wait below covers the whole chain.
        QObject::connect(screen.root, SIGNAL(dismissed()), screen.root, SLOT(deleteLater()));
        QObject::connect(screen.root, &QObject::destroyed, [&] { dismissed = true; });
        QTest::keyClick(&screen.view, Qt::Key_Return);
        EXPECT_TRUE(testing::processEventsUntil([&] { return dismissed; }, 5s));
    }
    // With the sheet gone, its modal claim must be gone too, or the controller would stay locked
    // out of the tabs.
    EXPECT_EQ(navigation.activeMode(), UIControllerNavigationCoordinator::Mode::tabs);
}

} // namespace
} // namespace veltrana::e2e
