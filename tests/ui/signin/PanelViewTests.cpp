/*
 * Loads the network test sheet and the device code panel in a window and checks what they show and
 * how they answer keys and clicks. The sheet is bound to a live model whose probes the test
 * controls, so settling a reply moves data through the model and the bindings to the text and
 * colour read back by item name. Colours are compared with one another or with the theme. The
 * device code panel is given plain strings instead of a model.
 */
#include "VeltranaPhone/core/AsyncResult.h"
#include "VeltranaPhone/ui/navigation/UIControllerNavigationCoordinator.h"
#include "VeltranaPhone/ui/signin/CloudNetworkTestModel.h"
#include "VeltranaPhone/ui/signin/QRCodeImage.h"
#include "tests/support/EventWaiting.h"
#include "tests/support/ThemeColours.h"
#include "tests/ui/signin/QRDecoding.h"
#include "tests/ui/signin/SignInFixtures.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <deque>

namespace veltrana {
namespace {

using namespace std::chrono_literals;

using Panel = testing::SignInComponentWindow;

// The sheet while probes are held back one by one: what it shows before, during and after.
TEST(NetworkTestView, ShowsEllipsesUntilFiguresArriveThenTheirColours)
{
    // Index 0 is the warm-up and 1 to 10 are the timed probes; at() would throw on a twelfth call.
    std::deque<AsyncResult<std::optional<double>>> replies(11);
    int asked = 0;
    NetworkProbe probe = [&](QString, CancellationToken token) -> QCoro::Task<std::optional<double>> {
        // The coroutine waits on a copy while the test settles the element in replies, so copies
        // have to share one result.
        AsyncResult<std::optional<double>> reply = replies.at(asked++);
        co_return co_await reply.wait(token);
    };
    auto resolve = []() -> QCoro::Task<CloudNetworkTestTarget> {
        co_return CloudNetworkTestTarget{QStringLiteral("https://zone.example/"), std::nullopt};
    };
    CloudNetworkTestModel test(resolve, probe);
    UIControllerNavigationCoordinator navigation;
    Panel sheet("CloudNetworkTestView",
                {{QStringLiteral("test"), QVariant::fromValue(&test)},
                 {QStringLiteral("navigation"), QVariant::fromValue(&navigation)}},
                {600, 500});
    ASSERT_TRUE(sheet.root);
    EXPECT_EQ(navigation.activeMode(), UIControllerNavigationCoordinator::Mode::modal);

    const QString ellipsis = QStringLiteral("\u2026");
    // The test never calls start() itself, so a sheet that came up without a run under way would
    // time out here.
    ASSERT_TRUE(testing::processEventsUntil([&] { return asked == 1; }, 5s));
    EXPECT_FALSE(sheet.item(QStringLiteral("routedTo"))->isVisible()) << "no name, no row";
    EXPECT_EQ(sheet.text(QStringLiteral("rtt.value")), ellipsis);
    EXPECT_EQ(sheet.text(QStringLiteral("loss.value")), ellipsis);
    EXPECT_TRUE(sheet.item(QStringLiteral("testRunning"))->isVisible());
    const QColor pending = sheet.colour(QStringLiteral("rtt.value"));

    replies[0].setValue(std::optional<double>(500.0)); // the warm-up
    replies[1].setValue(std::optional<double>(12.0));
    // Two replies are settled and a third call is waiting; 12 ms shows that the 500 ms warm-up
    // stayed out of the mean.
    ASSERT_TRUE(testing::processEventsUntil([&] { return asked == 3; }, 5s));
    EXPECT_EQ(sheet.text(QStringLiteral("rtt.value")), QStringLiteral("12 ms"));
    EXPECT_NE(sheet.colour(QStringLiteral("rtt.value")), pending);
    EXPECT_EQ(sheet.text(QStringLiteral("jitter.value")), ellipsis) << "jitter only at the end";
    // Taken while no probe is lost, so it stands for the good tone.
    const QColor green = sheet.colour(QStringLiteral("loss.value"));
    EXPECT_EQ(sheet.colour(QStringLiteral("rtt.value")), green);

    // One failure out of the planned ten reads as 10 %, although only two timed probes have been
    // answered.
    replies[2].setValue(std::nullopt);
    ASSERT_TRUE(testing::processEventsUntil([&] { return asked == 4; }, 5s));
    EXPECT_EQ(sheet.text(QStringLiteral("loss.value")), QStringLiteral("10 %"));
    EXPECT_NE(sheet.colour(QStringLiteral("loss.value")), green) << "any loss is orange";
    for (int i = 3; i <= 10; ++i)
        replies[i].setValue(std::optional<double>(200.0));
    ASSERT_TRUE(testing::processEventsUntil([&] { return !test.isRunning(); }, 5s));
    EXPECT_FALSE(sheet.item(QStringLiteral("testRunning"))->isVisible());
    // The mean of nine successes: (12 + 8 * 200) / 9 = 179.1, which falls in the bad band that
    // begins at 150.
    EXPECT_EQ(sheet.text(QStringLiteral("rtt.value")), QStringLiteral("179 ms"));
    // The steps skip the lost probe: 188 from 12 to 200, then seven zeros, so 188 / 8 = 23.5.
    EXPECT_EQ(sheet.text(QStringLiteral("jitter.value")), QStringLiteral("23.5 ms"));
    const QColor red = sheet.colour(QStringLiteral("rtt.value"));
    EXPECT_NE(red, green);
    EXPECT_NE(red, sheet.colour(QStringLiteral("loss.value")));
}

// Reduce Motion: the focused Close still rises to the raised surface, but does not grow.
TEST(NetworkTestView, FocusedCloseGrowsOnlyWithoutReduceMotion)
{
    for (const bool reduceMotion : {false, true}) {
        SCOPED_TRACE(reduceMotion ? "reduce motion" : "motion");
        auto resolve = []() -> QCoro::Task<CloudNetworkTestTarget> {
            co_return CloudNetworkTestTarget{QStringLiteral("not a url"), QStringLiteral("Nowhere")};
        };
        // Each call fails at once, so the run ends by itself with the 100 % loss checked further
        // down.
        NetworkProbe never = [](QString, CancellationToken) -> QCoro::Task<std::optional<double>> {
            co_return std::nullopt;
        };
        CloudNetworkTestModel test(resolve, never);
        Panel sheet("CloudNetworkTestView",
                    {{QStringLiteral("test"), QVariant::fromValue(&test)},
                     {QStringLiteral("reduceMotion"), reduceMotion}},
                    {600, 500});
        ASSERT_TRUE(sheet.root);
        QQuickItem *close = sheet.item(QStringLiteral("close"));
        ASSERT_TRUE(testing::processEventsUntil([&] { return close->hasActiveFocus(); }, 5s));
        // Focus alone is not enough: the scale needs time to settle before it is read and the
        // picture taken.
        testing::processEventsFor(250ms);
        EXPECT_DOUBLE_EQ(close->scale(), reduceMotion ? 1.0 : 1.03);
        // Focused, it is the theme's raised row with its text and ring, not a white slab.
        const QImage shot = sheet.view.grabWindow();
        if (!reduceMotion)
            testing::saveShot(shot, QStringLiteral(QT_TESTCASE_BUILDDIR "/screenshots"), QStringLiteral("network-test"));
        QQmlEngine &engine = *sheet.view.engine();
        // Six units in from the left edge at half height samples the fill instead of the outer
        // edge or the middle, where a label would sit; a distance of up to 3 leaves room for small
        // rendering differences.
        const QColor fill = testing::pixelOf(shot, *close, QPointF(6, close->height() / 2));
        EXPECT_LE(testing::colourDistance(fill, testing::themeColour(engine, QStringLiteral("surfaceRaised"))), 3)
            << fill.name().toStdString();
        auto *label = close->property("contentItem").value<QQuickItem *>();
        ASSERT_TRUE(label);
        EXPECT_EQ(label->property("color").value<QColor>(), testing::themeColour(engine, QStringLiteral("primaryText")));
        // The ring is picked by its traits, not by name: a visible child with a border, stacked at
        // 1000 or above. Children without a border property yield a null object and drop out.
        QQuickItem *ring = nullptr;
        for (QQuickItem *child : close->childItems())
            if (child->property("border").value<QObject *>() && child->isVisible() && child->z() >= 1000)
                ring = child;
        EXPECT_TRUE(ring) << "no focus ring on the focused Close";
        EXPECT_EQ(test.lossText(), QStringLiteral("100 %"));
        // The signal is found by name at run time, so renaming it in the sheet breaks this test
        // and not the build.
        QSignalSpy dismissed(sheet.root, SIGNAL(dismissed()));
        QTest::keyClick(&sheet.view, Qt::Key_Escape);
        EXPECT_EQ(dismissed.count(), 1);
    }
}

TEST(DeviceCodeView, ShowsTheGroupedCodeAndQRUnderItsIdentifiers)
{
    Panel panel("VeltranaDeviceCodeView",
                {{QStringLiteral("title"), QStringLiteral("Link your account")},
                 {QStringLiteral("code"), QStringLiteral("WXYZ9876")},
                 {QStringLiteral("verificationURL"), QStringLiteral("login.example/link")},
                 {QStringLiteral("verificationURLComplete"), QStringLiteral("https://login.example/link?c=WXYZ9876")},
                 {QStringLiteral("accessibilityIdentifier"), QStringLiteral("storeLink")}},
                {700, 1000});
    ASSERT_TRUE(panel.root);
    // Each name is built on the accessibilityIdentifier passed in; on its own it finds the title.
    for (const char *name : {"storeLink", "storeLink.qr", "storeLink.verification-url", "storeLink.code", "storeLink.cancel"})
        EXPECT_TRUE(panel.item(QString::fromLatin1(name))) << name;
    EXPECT_EQ(panel.text(QStringLiteral("storeLink")), QStringLiteral("Link your account"));
    EXPECT_EQ(panel.text(QStringLiteral("storeLink.code")), QStringLiteral("WXYZ \u2014 9876"));
    EXPECT_EQ(panel.text(QStringLiteral("storeLink.verification-url")), QStringLiteral("login.example/link"));
    auto *code = panel.root->findChild<QRCodeImage *>();
    ASSERT_TRUE(code);
    ASSERT_TRUE(testing::processEventsUntil([&] { return code->isReady(); }, 5s));
    // The QR holds the complete URL with the ungrouped code, while the panel prints the short
    // address.
    EXPECT_EQ(testing::decodeQR(code->image()).bytes, QByteArray("https://login.example/link?c=WXYZ9876"));

    QSignalSpy cancelled(panel.root, SIGNAL(cancel()));
    QQuickItem *cancel = panel.item(QStringLiteral("storeLink.cancel"));
    // The click goes to the window in scene coordinates, so the test also fails if another item
    // covers the button and takes it.
    const QPointF centre = cancel->mapToScene(QPointF(cancel->width() / 2, cancel->height() / 2));
    QTest::mouseClick(&panel.view, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    EXPECT_EQ(cancelled.count(), 1);
}

} // namespace
} // namespace veltrana
