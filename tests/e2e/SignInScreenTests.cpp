#include "VeltranaPhone/ui/navigation/UIControllerNavigationCoordinator.h"
#include "VeltranaPhone/ui/signin/CloudNetworkTestModel.h"
#include "VeltranaPhone/ui/signin/PhoneLoginModel.h"
#include "VeltranaPhone/ui/signin/QRCodeImage.h"
#include "tests/e2e/CloudGameHarness.h"
#include "tests/e2e/FakeGFNNetworkTest.h"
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
#include <QTest>
#include <QtQml/QQmlExtensionPlugin>

#include <gtest/gtest.h>

Q_IMPORT_QML_PLUGIN(Veltrana_SignInPlugin)
Q_IMPORT_QML_PLUGIN(Veltrana_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Veltrana_NavigationPlugin)

namespace veltrana::e2e {
namespace {

using namespace std::chrono_literals;

// A screen of the Veltrana.SignIn module in a window of its own, given its model.
struct Screen
{
    Screen(const char *type, const char *property, QObject *model, QSize size)
    {
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        QQmlComponent component(view.engine());
        component.setData(QByteArray("import Veltrana.SignIn\n") + type + " {}", QUrl(QStringLiteral("file:///e2e/Screen.qml")));
        if (!component.isReady()) {
            ADD_FAILURE() << component.errorString().toStdString();
            return;
        }
        root = qobject_cast<QQuickItem *>(
            component.createWithInitialProperties({{QString::fromLatin1(property), QVariant::fromValue(model)}}));
        if (!root) {
            ADD_FAILURE() << component.errorString().toStdString();
            return;
        }
        view.setContent(QUrl(), &component, root);
        view.resize(size);
        view.show();
        EXPECT_TRUE(testing::processEventsUntil([&] { return view.isExposed(); }, 5s));
    }
    QQuickItem *item(const QString &name) const { return root ? testing::findItem(root, name) : nullptr; }
    bool shown(const QString &name) const
    {
        QQuickItem *found = item(name);
        return found && found->isVisible();
    }
    QString text(const QString &name) const { return item(name) ? item(name)->property("text").toString() : QString(); }

    QQuickView view;
    QQuickItem *root = nullptr;
};

QString screenshotFolder()
{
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
    ASSERT_TRUE(testing::processEventsUntil([&] { return screen.item(provider)->hasActiveFocus(); }, 5s));
    QTest::keyClick(&screen.view, Qt::Key_Return);

    ASSERT_TRUE(testing::processEventsUntil([&] { return screen.shown(QStringLiteral("pinView")); }, 10s));
    EXPECT_EQ(screen.text(QStringLiteral("userCode")), QStringLiteral("FAKE-CODE"));
    auto *code = screen.root->findChild<QRCodeImage *>(QStringLiteral("signInQRCode.image"));
    ASSERT_TRUE(code);
    ASSERT_TRUE(testing::processEventsUntil([&] { return code->isReady(); }, 5s));
    const QString complete = harness.service().baseURL() + QStringLiteral("/activate?code=FAKE-CODE");
    EXPECT_EQ(testing::decodeQR(code->image()).bytes, complete.toUtf8());
    testing::processEventsFor(50ms);
    EXPECT_TRUE(screen.view.grabWindow().save(screenshotFolder() + QStringLiteral("/sign-in-local-service.png")));

    // The fake approves after a few polls; the manager then holds the session.
    ASSERT_TRUE(testing::processEventsUntil([&] { return harness.auth().isSignedIn(); }, 20s));
    EXPECT_EQ(harness.auth().session()->user.userId, QStringLiteral("fake-user-1"));
}

TEST(NetworkTestSheet, MeasuresTheLocalServicesProbeAddress)
{
    CloudGameHarness harness(FakeGFNServiceOptions{}, StageLimits{});
    QNetworkAccessManager network;
    const QString address = harness.service().baseURL() + QString::fromLatin1(networkTestPath);
    auto resolve = [address]() -> QCoro::Task<CloudNetworkTestTarget> {
        co_return CloudNetworkTestTarget{address, QStringLiteral("Local zone")};
    };
    CloudNetworkTestModel test(resolve, headRequestProbe(&network, harness.service().trustStore()));
    UIControllerNavigationCoordinator navigation;
    {
        Screen screen("CloudNetworkTestView", "test", &test, {600, 520});
        ASSERT_TRUE(screen.root);
        screen.root->setProperty("navigation", QVariant::fromValue(&navigation));
        EXPECT_EQ(navigation.activeMode(), UIControllerNavigationCoordinator::Mode::modal);

        ASSERT_TRUE(testing::processEventsUntil([&] { return !test.isRunning(); }, 20s));
        EXPECT_EQ(screen.text(QStringLiteral("routedTo.value")), QStringLiteral("Local zone"));
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+ ms$")).match(screen.text(QStringLiteral("rtt.value"))).hasMatch())
            << screen.text(QStringLiteral("rtt.value")).toStdString();
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+\\.\\d ms$")).match(screen.text(QStringLiteral("jitter.value"))).hasMatch());
        EXPECT_EQ(screen.text(QStringLiteral("loss.value")), QStringLiteral("0 %"));
        EXPECT_FALSE(screen.shown(QStringLiteral("testRunning")));
        int probes = 0;
        for (const HTTPSRequest &request : harness.service().requests())
            probes += request.path == networkTestPath && request.method == "HEAD" ? 1 : 0;
        EXPECT_EQ(probes, 11) << "a warm-up and ten timed probes";
        testing::processEventsFor(50ms);
        EXPECT_TRUE(screen.view.grabWindow().save(screenshotFolder() + QStringLiteral("/network-test.png")));

        // Close is focused: Return (a controller's A) closes the sheet.
        ASSERT_TRUE(testing::processEventsUntil([&] { return screen.item(QStringLiteral("close"))->hasActiveFocus(); }, 5s));
        bool dismissed = false;
        QObject::connect(screen.root, SIGNAL(dismissed()), screen.root, SLOT(deleteLater()));
        QObject::connect(screen.root, &QObject::destroyed, [&] { dismissed = true; });
        QTest::keyClick(&screen.view, Qt::Key_Return);
        EXPECT_TRUE(testing::processEventsUntil([&] { return dismissed; }, 5s));
    }
    EXPECT_EQ(navigation.activeMode(), UIControllerNavigationCoordinator::Mode::tabs);
}

} // namespace
} // namespace veltrana::e2e
