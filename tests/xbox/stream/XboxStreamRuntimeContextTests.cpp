/*
 * Exercises one runtime context: how it builds its shared parts on demand, keeps them until
 * credentials are invalidated, and holds on to a controller for an account scope. The fixture
 * gives the context fake or counting factories, and comparing returned pointers shows whether a
 * part was reused or rebuilt. Asynchronous calls are run to their end with runSync before their
 * effects are asserted. The remaining tests cover the free functions that turn a screen size,
 * stream settings and firmware files into device and input worker values, including their
 * fallbacks.
 */
#include "VeltranaPhone/xbox/stream/XboxCloudStreamRuntimeContext.h"

#include "VeltranaPhone/platform/InMemoryPreferencesStore.h"

#include "tests/support/FakeHTTPTransport.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/TaskTesting.h"
#include "tests/xbox/session/XboxSessionTestSupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace veltrana;
using namespace veltrana::xbox;
using namespace veltrana::testing;

namespace {

// The authorization identifier is the same for each account made here, so accounts differ in their
// scope alone and the retention tests turn on nothing else.
XboxCloudAuthorizedAccount account(const char *scope)
{
    XboxCloudAuthorizedAccount made;
    made.authorizationIdentifier = QStringLiteral("authorization");
    made.activityScopeIdentifier = QString::fromUtf8(scope);
    return made;
}

struct XboxStreamRuntimeContext : ::testing::Test
{
    // Raised by makeTransport; it shows how many times the context has built its graph.
    int transportsMade = 0;
    QDateTime now = QDateTime(QDate(2026, 1, 1), QTime(12, 0), Qt::UTC);
    // Declared after transportsMade and now because parts() captures this: both must be
    // initialised before the context can call the lambdas that use them.
    std::shared_ptr<XboxCloudStreamRuntimeContext> context = XboxCloudStreamRuntimeContext::make(parts());

    // Gives a fresh set on each call, so a test can change one entry and build a second context
    // from it. Two of the lambdas refer to the fixture, so they must not be called after it is
    // gone.
    XboxCloudStreamRuntimeContext::Parts parts()
    {
        XboxCloudStreamRuntimeContext::Parts made;
        made.credentialProvider = [] { return std::make_shared<veltrana::xbox::testing::FakeXSTSCredentials>(); };
        made.makeTransport = [this] {
            ++transportsMade;
            return std::make_shared<FakeHTTPTransport>();
        };
        // Each call makes a new store over its own empty preferences, so a rebuilt identity store
        // is a different object from the one before.
        made.makeInstallationIdentity = [] {
            return std::make_shared<XboxCloudInstallationIdentityStore>(std::make_shared<InMemoryPreferencesStore>());
        };
        made.now = [this] { return now; };
        return made;
    }

    // A controller the retention wants to keep: its deletion failed, so it still has one pending.
    std::shared_ptr<XboxCloudStreamController> keptController()
    {
        auto controller = context->makeStreamController({});
        // FailingLifecycle is declared further down; a member function's body sees the whole
        // class, so this compiles.
        auto lifecycle = std::make_shared<FailingLifecycle>();
        XboxCloudStreamController::ActiveOperation operation;
        operation.lifecycle = lifecycle;
        operation.token = XboxCloudStreamSessionToken::make();
        controller->adoptActiveOperation(std::move(operation));
        // stop() must run to its end here: the deletion is pending because deleteSession has
        // answered false, and that answer is what makes stop() return false.
        EXPECT_FALSE(runSync(controller->stop()));
        return controller;
    }

    // Creating succeeds and deleting is refused by a plain false, not by an exception.
    class FailingLifecycle : public XboxCloudSessionLifecycleServing
    {
    public:
        QCoro::Task<XboxCloudStreamSessionToken> create(XboxCloudSessionCreateRequest) override
        {
            co_return XboxCloudStreamSessionToken::make();
        }
        QCoro::Task<bool> deleteSession(XboxCloudStreamSessionToken) override { co_return false; }
    };
};

// The transport count follows the graph: 0 after the early invalidation, 1 however many parts are
// then asked for, 2 once a part is asked for after the second invalidation.
TEST_F(XboxStreamRuntimeContext, OneGraphUntilCredentialsAreInvalidated)
{
    // Nothing built, nothing to invalidate.
    runSync(context->invalidateLocalCredentials());
    EXPECT_FALSE(context->hasRuntimeGraph());
    EXPECT_EQ(transportsMade, 0);

    // Holding both pointers keeps the old objects alive past the invalidation. A new object
    // therefore cannot take an old address, which would make the inequality checks below fail by
    // chance.
    const auto provider = context->gsSessionProvider();
    const auto identity = context->installationIdentity();
    auto controller = context->makeStreamController({});
    EXPECT_EQ(context->gsSessionProvider(), provider);
    EXPECT_EQ(context->installationIdentity(), identity);
    EXPECT_EQ(transportsMade, 1);

    runSync(context->invalidateLocalCredentials());
    // Asked before the getters below, because requesting the provider builds a graph again.
    EXPECT_FALSE(context->hasRuntimeGraph());
    EXPECT_NE(context->gsSessionProvider(), provider);
    EXPECT_NE(context->installationIdentity(), identity);
    EXPECT_EQ(transportsMade, 2);
}

// The production wiring gives a controller the context's own sleep for all four waits, clamped.
TEST_F(XboxStreamRuntimeContext, ControllersWaitOnTheContextsSleep)
{
    // Shared, because the sleep function is copied along with the parts: all copies must write
    // into the one list that is read at the end.
    auto asked = std::make_shared<std::vector<std::chrono::milliseconds>>();
    XboxCloudStreamRuntimeContext::Parts made = parts();
    made.sleep = [asked](std::chrono::milliseconds duration, CancellationToken) -> QCoro::Task<void> {
        asked->push_back(duration);
        co_return;
    };
    // The test keeps no pointer to this context, so the waits below are run with the controller
    // alone in hand.
    const auto controller = XboxCloudStreamRuntimeContext::make(made)->makeStreamController({});
    const XboxCloudStreamController::Dependencies &waits = controller->dependencies();
    for (const XboxCloudStreamSleep &sleep : {waits.keepAliveSleep, waits.monitorSleep, waits.reconnectSleep,
                                              waits.reconnectDeadlineSleep})
        runSync(sleep(5000, {}));
    // Taken as seconds, 5000 is more than the 3600 in an hour, so each wait is cut to one hour.
    // Four equal entries also show that none of the four bypasses the injected sleep.
    EXPECT_EQ(*asked, std::vector<std::chrono::milliseconds>(4, std::chrono::hours(1)));
    EXPECT_TRUE(waits.timezoneOffsetMinutes);
}

// The blocks build on one another: each starts with whatever the one before left retained, so
// changing their order changes the expected results.
TEST_F(XboxStreamRuntimeContext, RetentionKeepsOnlyAControllerWorthKeeping)
{
    const auto kept = keptController();
    context->retainController(kept, account("scope-a"));
    EXPECT_EQ(context->retainedController(account("scope-b")), nullptr);
    EXPECT_EQ(context->retainedController(account("scope-a")), kept) << "another scope must not drop it";

    // A newer controller does not push out one that still has a session to delete...
    auto newer = context->makeStreamController({});
    context->retainController(newer, account("scope-a"));
    EXPECT_EQ(context->retainedController(account("scope-a")), kept);
    // ...but the same controller moves to the new account's scope.
    context->retainController(kept, account("scope-b"));
    EXPECT_EQ(context->retainedController(account("scope-b")), kept);

    // Releasing another controller changes nothing; releasing this one clears it.
    context->releaseController(newer.get());
    EXPECT_EQ(context->retainedController(account("scope-b")), kept);
    // Releasing goes by the controller itself. This one still has its failed deletion pending and
    // is let go all the same.
    context->releaseController(kept.get());
    EXPECT_EQ(context->retainedController(account("scope-b")), nullptr);

    // A controller with nothing left to resume or delete is dropped when asked for.
    context->retainController(newer, account("scope-a"));
    EXPECT_EQ(context->retainedController(account("scope-a")), nullptr);
    // The lookup above dropped the newer controller, so the place is free again, and the pending
    // deletion still makes this one worth keeping.
    context->retainController(kept, account("scope-a"));
    EXPECT_EQ(context->retainedController(account("scope-a")), kept);

    // Discarding credentials lets the controller go; invalidating alone does not.
    runSync(context->invalidateLocalCredentials());
    EXPECT_EQ(context->retainedController(account("scope-a")), kept);
    runSync(context->discardLocalCredentials());
    EXPECT_EQ(context->retainedController(account("scope-a")), nullptr);
    drainEvents();
}

TEST_F(XboxStreamRuntimeContext, DeviceInformationAndInputSettingsFromTheScreen)
{
    const XboxCloudCompatibilityProfile &profile = XboxCloudCompatibilityProfile::production();
    const XboxCloudHostDevice host{QStringLiteral("Maker"), QStringLiteral("Handheld 7"), QStringLiteral("Linux"),
                                   QStringLiteral("12")};
    // An empty screen value selects the fallback of 1920 by 1080 at density 1.
    const XboxCloudDeviceInformation fallback = makeXboxDeviceInformation(profile, QStringLiteral("ID"), {}, host);
    EXPECT_EQ(fallback.displayWidthInPixels, 1920);
    EXPECT_EQ(fallback.displayHeightInPixels, 1080);
    EXPECT_EQ(fallback.pixelDensity, 1.0);
    EXPECT_EQ(fallback.sdkInstallID, QStringLiteral("ID"));
    EXPECT_EQ(fallback.browserVersion, profile.streamingClientAppVersion);
    EXPECT_EQ(fallback.make, QStringLiteral("Maker"));
    EXPECT_EQ(fallback.model, QStringLiteral("Handheld 7"));
    EXPECT_EQ(fallback.operatingSystemName, QStringLiteral("Linux"));
    EXPECT_EQ(fallback.operatingSystemVersion, QStringLiteral("12"));

    const XboxCloudDeviceInformation phone =
        makeXboxDeviceInformation(profile, QStringLiteral("ID"), {2532, 1170, 3}, host);
    // The size is divided by the scale: 2532 / 3 = 844 and 1170 / 3 = 390. The fields hold these
    // scaled values although their names speak of pixels.
    EXPECT_EQ(phone.displayWidthInPixels, 844);
    EXPECT_EQ(phone.displayHeightInPixels, 390);
    EXPECT_EQ(phone.pixelDensity, 3.0);
    // NaN compares false with every number, so a range check must be written to reject it. Here
    // the scale becomes 1 and the width stays 1280 / 1 = 1280.
    const XboxCloudDeviceInformation badScale =
        makeXboxDeviceInformation(profile, QStringLiteral("ID"), {1280, 720, std::nan("")}, host);
    EXPECT_EQ(badScale.pixelDensity, 1.0);
    EXPECT_EQ(badScale.displayWidthInPixels, 1280);

    XboxCloudStreamSettings settings;
    // Both numbers lie outside the accepted range on purpose: the deadzone is cut down to 0.95 and
    // the rumble intensity raised to 0.
    settings.controllerDeadzone = 1e9;
    settings.rumbleIntensity = -3;
    settings.rumbleEnabled = false;
    const XboxCloudInputWorker::Settings worker = makeXboxInputWorkerSettings(settings, {2532, 1170, 3});
    EXPECT_FLOAT_EQ(worker.deadzone, 0.95f);
    EXPECT_FLOAT_EQ(worker.rumbleIntensity, 0.0f);
    EXPECT_FALSE(worker.rumbleEnabled);
    // The worker gets the unscaled width, 2532, where the device information above reports 844 for
    // the same screen.
    EXPECT_EQ(worker.preferredWidth, 2532);
    EXPECT_EQ(worker.pixelDensity, 3.0);
    const XboxCloudInputWorker::Settings unaccepted = makeXboxInputWorkerSettings(settings, {0, 0, 0});
    EXPECT_EQ(unaccepted.preferredWidth, 1920);
    EXPECT_EQ(unaccepted.preferredHeight, 1080);
    EXPECT_EQ(unaccepted.pixelDensity, 1.0);
}

TEST(XboxHostDevice, NamesTheMachineFromItsFirmwareAndFallsBackWithoutIt)
{
    QTemporaryDir dmi;
    ASSERT_TRUE(dmi.isValid());
    // WriteOnly truncates, so a second call for the same name replaces the text. The file is
    // closed when the lambda returns, which puts the text on disk before thisHostDevice reads it.
    // A failed ASSERT leaves the lambda but not the test.
    const auto write = [&dmi](const char *name, const QByteArray &text) {
        QFile file(dmi.filePath(QLatin1String(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    };
    write("sys_vendor", "Valve\n");
    // The spaces and the line end must be trimmed: "  Jupiter \n" has to come out as "Jupiter".
    write("product_name", "  Jupiter \n");
    XboxCloudHostDevice host = thisHostDevice(dmi.path());
    EXPECT_EQ(host.make, QStringLiteral("Valve"));
    EXPECT_EQ(host.model, QStringLiteral("Jupiter"));
    EXPECT_EQ(host.operatingSystemName, QStringLiteral("Linux"));
    EXPECT_FALSE(host.operatingSystemVersion.isEmpty());

    // A board that names nothing, and a machine without firmware tables.
    write("sys_vendor", "System manufacturer\n");
    write("product_name", "To Be Filled By O.E.M.\n");
    // The first folder holds placeholder names and the second does not exist; both must lead to
    // the same generic names.
    for (const QString &folder : {dmi.path(), dmi.filePath(QStringLiteral("missing"))}) {
        host = thisHostDevice(folder);
        EXPECT_EQ(host.make, QStringLiteral("Linux")) << qPrintable(folder);
        EXPECT_EQ(host.model, QStringLiteral("Linux PC")) << qPrintable(folder);
    }
}

TEST_F(XboxStreamRuntimeContext, RuntimeFollowsTheSettingsAndABrokenProfileFallsBack)
{
    XboxCloudStreamSettings settings;
    settings.microphoneEnabled = true;
    std::unique_ptr<XboxCloudStreamRuntime> runtime = context->makeRuntime(settings);
    // A borrowed view of the concrete type; runtime keeps the ownership.
    auto *native = dynamic_cast<XboxCloudNativeStreamRuntime *>(runtime.get());
    ASSERT_NE(native, nullptr);
    EXPECT_TRUE(native->microphoneRequested());
    EXPECT_EQ(native->readinessPolicy(), XboxCloudMediaReadinessPolicy::production());
    EXPECT_EQ(native->diagnostics(), XboxCloudDiagnosticsConfiguration{});
    EXPECT_EQ(native->state(), XboxCloudWebRTCConnectionState{});
    runtime->stop();

    XboxCloudStreamRuntimeContext::Parts broken = parts();
    // This address is the one entry changed, so the null result comes from it. The caller gets
    // null instead of an exception, and the untouched parts still give a context.
    broken.profile.offeringServiceBaseURL = QUrl(QStringLiteral("http://insecure.example"));
    EXPECT_EQ(XboxCloudStreamRuntimeContext::makeOrFallBack(std::move(broken)), nullptr);
    EXPECT_NE(XboxCloudStreamRuntimeContext::makeOrFallBack(parts()), nullptr);
}

} // namespace
