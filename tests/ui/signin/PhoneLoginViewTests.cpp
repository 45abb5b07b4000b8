/*
 * The tests load PhoneLoginView into a real window and use it as a person would, with clicks and
 * keys, then find items by name and check visibility, focus, text and position. The view is bound
 * to a PhoneLoginModel over the account manager, whose answers the test queues in m_api and can
 * hold back with gates. show() must run first, since the lookups start from the root item it
 * creates; reachCode() then goes on from the provider list to a finished QR code. Most changes on
 * screen arrive through the event loop, so checks usually wait in settle().
 */
#include "VeltranaPhone/gfn/auth/AuthError.h"
#include "VeltranaPhone/ui/signin/PhoneLoginModel.h"
#include "VeltranaPhone/ui/signin/QRCodeImage.h"
#include "VeltranaPhone/ui/theme/Texts.h"
#include "tests/gfn/auth/AuthManagerFixture.h"
#include "tests/support/EventWaiting.h"
#include "tests/support/FramesAtRest.h"
#include "tests/ui/signin/SignInFixtures.h"
#include "tests/ui/signin/QRDecoding.h"

#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>

#include <gtest/gtest.h>

namespace veltrana {
namespace {

using namespace std::chrono_literals;
using Phase = PhoneLoginModel::Phase;
using testing::failure;
using testing::value;



// The sign-in screen in a real window over the real account manager and a scripted login client.
class PhoneLoginScreen : public testing::AuthManagerFixture
{
protected:
    PhoneLoginScreen() { m_api->gates.insert(QStringLiteral("pollDeviceFlow"), AsyncResult<void>()); }
    // The view's items are bound to the model through a plain pointer, so the view goes first and
    // the model second, while the manager still exists.
    ~PhoneLoginScreen() override
    {
        view.reset();
        model.reset();
    }

    // A failed ASSERT returns only from this function, so callers wrap it, and reachCode() too, in
    // ASSERT_NO_FATAL_FAILURE to stop the test itself.
    void show(QSize size)
    {
        model = std::make_unique<PhoneLoginModel>(&manager(std::nullopt, true), opener);
        view = std::make_unique<QQuickView>();
        // The root item follows the window's size, so resizing the window is enough to switch
        // between the wide and narrow layouts.
        view->setResizeMode(QQuickView::SizeRootObjectToView);
        QQmlComponent component(view->engine());
        component.setData("import Veltrana.SignIn\nPhoneLoginView {}", QUrl(QStringLiteral("file:///veltrana-test/SignIn.qml")));
        ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
        // The login property is set while the item is being created, so its bindings and
        // completion handlers already find the model.
        root = qobject_cast<QQuickItem *>(
            component.createWithInitialProperties({{QStringLiteral("login"), QVariant::fromValue(model.get())}}));
        ASSERT_TRUE(root) << component.errorString().toStdString();
        view->setContent(QUrl(), &component, root);
        view->resize(size);
        view->show();
        ASSERT_TRUE(testing::processEventsUntil([&] { return view->isExposed(); }, 5s));
    }
    QQuickItem *item(const QString &name) const { return testing::findItem(root, name); }
    // A missing item counts as not shown. isVisible() also takes the parents into account, so an
    // item inside a hidden panel is not shown either.
    bool shown(const QString &name) const
    {
        QQuickItem *found = item(name);
        return found && found->isVisible();
    }
    bool settle(const std::function<bool()> &done) { return testing::processEventsUntil(done, 5s); }
    // Clicks the middle of the item in scene coordinates, which match the window's because the
    // root item fills it.
    void click(const QString &name)
    {
        QQuickItem *target = item(name);
        ASSERT_TRUE(target) << name.toStdString();
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(view.get(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    }
    // The item must exist: there is no null check here. The rectangle is rounded outwards to whole
    // units.
    [[nodiscard]] QRect sceneRect(const QString &name) const
    {
        QQuickItem *target = item(name);
        return target->mapRectToScene(QRectF(0, 0, target->width(), target->height())).toAlignedRect();
    }
    void reachCode()
    {
        m_api->discover.push_back(value(QList<LoginProvider>{
            LoginProvider{QStringLiteral("nvidia-idp"), QStringLiteral("NVIDIA"), QStringLiteral("NVIDIA"),
                          QStringLiteral("https://play.example/"), 0}}));
        m_api->deviceFlow.push_back(value(testing::sampleDeviceCode()));
        ASSERT_TRUE(settle([&] { return shown(QStringLiteral("provider.nvidia-idp")); }));
        click(QStringLiteral("provider.nvidia-idp"));
        ASSERT_TRUE(settle([&] { return shown(QStringLiteral("pinView")); }));
        auto *code = root->findChild<QRCodeImage *>(QStringLiteral("signInQRCode.image"));
        ASSERT_TRUE(code);
        // The panel can be visible before its code has been rendered, so the image is waited for
        // separately.
        ASSERT_TRUE(settle([&] { return code->isReady(); }));
    }

    std::shared_ptr<testing::RecordingOpener> opener = std::make_shared<testing::RecordingOpener>();
    std::unique_ptr<PhoneLoginModel> model;
    std::unique_ptr<QQuickView> view;
    // Null until show() has created the screen.
    QQuickItem *root = nullptr;
};

// Left alone on its providers, the screen draws nothing: the spinner of the code panel, hidden
// with its panel, stays still.
TEST_F(PhoneLoginScreen, AtRestOnTheProvidersDrawsNoFrame)
{
    m_api->discover.push_back(value(QList<LoginProvider>{
        LoginProvider{QStringLiteral("nvidia-idp"), QStringLiteral("NVIDIA"), QStringLiteral("NVIDIA"), QString(), 0}}));
    ASSERT_NO_FATAL_FAILURE(show({900, 600}));
    // The loading indicator must be gone as well, or its animation could add frames to the count
    // below.
    ASSERT_TRUE(settle([&] { return shown(QStringLiteral("provider.nvidia-idp")) && !shown(QStringLiteral("providersLoading")); }));
    EXPECT_EQ(testing::framesAtRest(*view), 0);
}

TEST_F(PhoneLoginScreen, RecoversFromAFailedDiscoveryAndSignsInFromTheKeyboard)
{
    m_api->discover.push_back(failure<QList<LoginProvider>>(
        NetworkError(NetworkError::Kind::cannotConnectToHost, QNetworkReply::ConnectionRefusedError)));
    ASSERT_NO_FATAL_FAILURE(show({800, 500}));
    // Discovery may finish while show() is still waiting for the window, so either state is right
    // at this point.
    EXPECT_TRUE(shown(QStringLiteral("providersLoading")) || model->providersLoaded());
    ASSERT_TRUE(settle([&] { return shown(QStringLiteral("retryDiscovery")); }));
    EXPECT_FALSE(shown(QStringLiteral("providersLoading")));
    // The built-in provider is there and focused, so Return (a controller's A) signs in with it.
    ASSERT_TRUE(shown(QStringLiteral("provider.nvidia-idp")));
    ASSERT_TRUE(settle([&] { return item(QStringLiteral("provider.nvidia-idp"))->hasActiveFocus(); }));

    // The retry brings the service's providers.
    m_api->discover.push_back(value(QList<LoginProvider>{
        LoginProvider{QStringLiteral("idp-p"), QStringLiteral("P"), QStringLiteral("Partner"), QString(), 1},
        LoginProvider{QStringLiteral("nvidia-idp"), QStringLiteral("NVIDIA"), QStringLiteral("NVIDIA"), QString(), 0}}));
    // Down moves the focus from the provider to the retry button within the key event, so the next
    // line checks it without waiting.
    QTest::keyClick(view.get(), Qt::Key_Down);
    ASSERT_TRUE(item(QStringLiteral("retryDiscovery"))->hasActiveFocus());
    QTest::keyClick(view.get(), Qt::Key_Return);
    ASSERT_TRUE(settle([&] { return shown(QStringLiteral("provider.idp-p")) && !shown(QStringLiteral("retryDiscovery")); }));
    // Lower priority first, once the layout has placed the new row.
    EXPECT_TRUE(settle([&] {
        return sceneRect(QStringLiteral("provider.nvidia-idp")).bottom() < sceneRect(QStringLiteral("provider.idp-p")).top();
    }));

    m_api->deviceFlow.push_back(value(testing::sampleDeviceCode()));
    // The retry button is gone along with its focus. The focus must come back to the first
    // provider by itself for Return to work without another key.
    ASSERT_TRUE(settle([&] { return item(QStringLiteral("provider.nvidia-idp"))->hasActiveFocus(); }));
    QTest::keyClick(view.get(), Qt::Key_Return);
    ASSERT_TRUE(settle([&] { return shown(QStringLiteral("pinView")); }));
    EXPECT_EQ(item(QStringLiteral("userCode"))->property("text").toString(), QStringLiteral("ABCD1234"));
    EXPECT_TRUE(item(QStringLiteral("instruction"))->property("text").toString().contains(QStringLiteral("login.example/device")));
    EXPECT_TRUE(m_api->calls.contains(QStringLiteral("startDeviceFlow(nvidia-idp)")));

    // The open button hands the https address to the desktop.
    ASSERT_TRUE(settle([&] { return item(QStringLiteral("openOnThisPhone"))->hasActiveFocus(); }));
    QTest::keyClick(view.get(), Qt::Key_Return);
    EXPECT_EQ(opener->opened, QList<QUrl>{QUrl(testing::sampleCompleteAddress)});

    // Approved: tokens are exchanged, and the screen says so.
    m_api->gates.insert(QStringLiteral("fetchUserInfo"), AsyncResult<void>());
    AuthTokens tokens;
    tokens.accessToken = QStringLiteral("access");
    tokens.expiresAt = in(3600);
    // The tokens are queued before the poll gate opens, because the released poll takes its answer
    // from this queue.
    m_api->poll.push_back(value(tokens));
    m_api->gates[QStringLiteral("pollDeviceFlow")].setValue();
    ASSERT_TRUE(settle([&] { return shown(QStringLiteral("exchangingTokens")); }));
    EXPECT_FALSE(shown(QStringLiteral("pinView")));
}

TEST_F(PhoneLoginScreen, FailureShowsTheMessageAndTryAgainStartsOver)
{
    m_api->poll.push_back(failure<AuthTokens>(AuthError::deviceFlowDenied()));
    ASSERT_NO_FATAL_FAILURE(show({800, 500}));
    ASSERT_NO_FATAL_FAILURE(reachCode());
    m_api->gates[QStringLiteral("pollDeviceFlow")].setValue();
    ASSERT_TRUE(settle([&] { return shown(QStringLiteral("failure")); }));
    EXPECT_EQ(item(QStringLiteral("failureMessage"))->property("text").toString(), model->failureMessage());
    EXPECT_FALSE(model->failureMessage().isEmpty());
    ASSERT_TRUE(settle([&] { return item(QStringLiteral("tryAgain"))->hasActiveFocus(); }));

    // A new gate for the second attempt; the first one stays open once its value is set.
    m_api->gates.insert(QStringLiteral("pollDeviceFlow"), AsyncResult<void>());
    m_api->deviceFlow.push_back(value(testing::sampleDeviceCode()));
    click(QStringLiteral("tryAgain"));
    ASSERT_TRUE(settle([&] { return shown(QStringLiteral("pinView")); }));
    // One start comes from the provider click in reachCode(), the other from the try-again button.
    EXPECT_EQ(m_api->count(QStringLiteral("startDeviceFlow")), 2);
    // Escape on the code's cancel, or a click, goes back to the providers.
    click(QStringLiteral("cancelPIN"));
    ASSERT_TRUE(settle([&] { return shown(QStringLiteral("providerChoice")); }));
}

// Panel and QR code side by side when they fit, one above the other in a scrolling column
// otherwise; the screenshot of the wide one is kept for a person to look at.
TEST_F(PhoneLoginScreen, ScreenshotWithQRCode)
{
    // The language comes from the environment, so one run covers one language, and a run without
    // it is skipped.
    const QString language = qEnvironmentVariable("VELTRANA_LANGUAGE");
    if (language.isEmpty())
        GTEST_SKIP() << "run per language by the runs that set VELTRANA_LANGUAGE";
    ASSERT_NO_FATAL_FAILURE(show({900, 520}));
    ASSERT_NO_FATAL_FAILURE(reachCode());
    ASSERT_TRUE(shown(QStringLiteral("pinLayout.wide")));
    const bool rightToLeft = Texts().isRightToLeft();
    const QRect panel = sceneRect(QStringLiteral("codePanel"));
    const QRect card = sceneRect(QStringLiteral("qrCard"));
    // The centres may differ by up to half the panel's height: with a panel 300 high, a card
    // centred up to 150 above or below it still counts as beside it.
    EXPECT_LE(std::abs(panel.center().y() - card.center().y()), panel.height() / 2);
    if (rightToLeft)
        EXPECT_LT(card.right(), panel.left()) << "mirrored: the code panel leads from the right";
    else
        EXPECT_LT(panel.right(), card.left());
    // The open button's icon leads its text, from the right in Arabic.
    const auto *content = item(QStringLiteral("openOnThisPhone"))->property("contentItem").value<QQuickItem *>();
    ASSERT_TRUE(content);
    // Relies on the button's content having exactly two children, the icon first and the label
    // second. A further child or another order breaks the comparison below.
    const QList<QQuickItem *> parts = content->childItems();
    ASSERT_EQ(parts.size(), 2);
    const qreal icon = parts[0]->mapToScene({}).x();
    const qreal label = parts[1]->mapToScene({}).x();
    if (rightToLeft)
        EXPECT_GT(icon, label);
    else
        EXPECT_LT(icon, label);

    testing::processEventsFor(100ms);
    // The card's rectangle is in scene units while QImage::copy() counts pixels, so cutting the
    // card out of the shot relies on a device pixel ratio of 1.
    const QImage shot = view->grabWindow();
    const QString folder = QStringLiteral(QT_TESTCASE_BUILDDIR);
    QDir().mkpath(folder);
    // Arabic is the only language expected to run from right to left; adding another one means
    // extending this check.
    EXPECT_EQ(rightToLeft, language == QLatin1String("ar"));
    // The language is part of the name, so runs for different languages keep separate pictures.
    const QString name = QStringLiteral("sign-in-%1.png").arg(language);
    ASSERT_TRUE(shot.save(folder + QLatin1Char('/') + name));
    // A phone camera pointed at the screen reads the complete address.
    EXPECT_EQ(testing::decodeQR(shot.copy(card)).bytes, testing::sampleCompleteAddress.toUtf8());

    // The same screen goes from 900 to 380 wide with its code still showing, so the layout has to
    // change in place.
    view->resize(380, 700);
    ASSERT_TRUE(settle([&] { return shown(QStringLiteral("pinLayout.narrow")); }));
    EXPECT_TRUE(settle([&] {
        return sceneRect(QStringLiteral("codePanel")).bottom() < sceneRect(QStringLiteral("qrCard")).top();
    })) << "one above the other";
    EXPECT_TRUE(item(QStringLiteral("pinView"))->property("interactive").toBool()) << "the column scrolls";
}

} // namespace
} // namespace veltrana
