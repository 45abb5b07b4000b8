/*
 * Checks how makeXboxCloudEnvironment joins a sign-in context and a stream context into one
 * environment. The first test builds both contexts itself, points the stream one at a local server
 * and follows the factories: the objects they hand out come from the contexts' shared graph, four
 * look-ups for one account cost a single login, and dropping the credentials drops both graphs.
 * The second passes bare parts, spoils one profile at a time and expects an environment without a
 * service. Order matters in the first test, since the login count and the retained controller are
 * checked before the graphs are dropped.
 */
#include "VeltranaPhone/platform/InMemoryPreferencesStore.h"
#include "VeltranaPhone/xbox/auth/XboxCapabilityAdapter.h"
#include "VeltranaPhone/xbox/catalog/XboxCloudCatalogClient.h"
#include "VeltranaPhone/xbox/production/XboxCloudProductionEnvironment.h"

#include "tests/support/FakeHTTPTransport.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/TaskTesting.h"
#include "tests/xbox/session/XboxSessionTestSupport.h"

#include <QJsonArray>

#include <gtest/gtest.h>

namespace veltrana::xbox {
namespace {

using veltrana::testing::FakeHTTPTransport;
using veltrana::testing::runSync;

// The login answer the first test's assertions are built on: market NL comes back as the catalog
// market, and the region's name and baseUri as the network test target's display name and address.
// It holds one region, marked default, so the choice of region is not in question.
QByteArray loginReply()
{
    const QJsonObject region{{QStringLiteral("name"), QStringLiteral("WestEurope")},
                             {QStringLiteral("baseUri"), QStringLiteral("https://weu.gssv-play-prod.xboxlive.com")},
                             {QStringLiteral("isDefault"), true},
                             {QStringLiteral("fallbackPriority"), 0}};
    return testing::jsonBody({{QStringLiteral("gsToken"), QStringLiteral("GS-1")},
                              {QStringLiteral("durationInSeconds"), 14400},
                              {QStringLiteral("market"), QStringLiteral("NL")},
                              {QStringLiteral("offeringSettings"), QJsonObject{{QStringLiteral("regions"), QJsonArray{region}}}}});
}

// A session whose deletion does not succeed: deleteSession answers false, which leaves a
// controller that adopted it with a session still to delete. create gives a token in case it is
// asked for; the test supplies its own.
class KeptSession final : public XboxCloudSessionLifecycleServing
{
public:
    QCoro::Task<XboxCloudStreamSessionToken> create(XboxCloudSessionCreateRequest) override
    {
        co_return XboxCloudStreamSessionToken::make();
    }
    QCoro::Task<bool> deleteSession(XboxCloudStreamSessionToken) override { co_return false; }
};

XboxProductionRuntimeContext::Parts signInParts()
{
    XboxProductionRuntimeContext::Parts parts;
    parts.makeTransport = [] { return std::make_shared<FakeHTTPTransport>(); };
    return parts;
}

XboxCloudStreamRuntimeContext::Parts streamParts(std::function<std::shared_ptr<HTTPTransport>()> makeTransport)
{
    XboxCloudStreamRuntimeContext::Parts parts;
    parts.makeTransport = std::move(makeTransport);
    parts.makeInstallationIdentity = [] {
        return std::make_shared<XboxCloudInstallationIdentityStore>(std::make_shared<InMemoryPreferencesStore>());
    };
    parts.now = [] { return QDateTime::currentDateTimeUtc(); };
    return parts;
}

TEST(XboxCloudProductionEnvironment, TheServiceFactoriesShareOneGraphAndOneGSSession)
{
    // Declared before the contexts, whose transport factory holds it by reference, so it outlives
    // them.
    testing::LocalXboxService service;
    int logins = 0;
    service.server().route("/v2/login/user", [&logins](const e2e::HTTPSRequest &) {
        ++logins;
        return e2e::HTTPSResponse{200, loginReply()};
    });
    auto credentials = std::make_shared<testing::FakeXSTSCredentials>();
    // Both the credential and the account below are valid for a day, so no renewal for expiry adds
    // a login to the count.
    credentials->make = [](const XboxCloudAuthorizedAccount &) {
        return XboxXSTSCredential{QStringLiteral("XSTS"), QStringLiteral("uhs"),
                                  XboxLiveRelyingParty{QStringLiteral("http://gssv.xboxlive.com/")},
                                  QDateTime::currentDateTimeUtc().addDays(1), {}};
    };
    auto streamContextParts = streamParts([&service] { return service.transport(); });
    streamContextParts.credentialProvider = [credentials] { return credentials; };
    const auto signIn = XboxProductionRuntimeContext::make(signInParts());
    const auto stream = XboxCloudStreamRuntimeContext::make(std::move(streamContextParts));

    const XboxCloudEnvironment environment = makeXboxCloudEnvironment(signIn, stream);
    ASSERT_TRUE(environment.service);
    EXPECT_FALSE(environment.serviceConfigurationFailure);
    EXPECT_TRUE(environment.isAuthenticationConfigured());
    EXPECT_TRUE(environment.makeAccountAuthorizationClient && environment.credentialLifecycle);
    const XboxCloudServiceConfiguration &factories = *environment.service;

    // Each call makes a new catalog client with its own cancellations over the shared graph.
    const auto first = std::dynamic_pointer_cast<XboxCloudCatalogClient>(factories.makeCatalogClient());
    const auto second = std::dynamic_pointer_cast<XboxCloudCatalogClient>(factories.makeCatalogClient());
    ASSERT_TRUE(first && second);
    EXPECT_NE(first, second);
    EXPECT_NE(&first->cancellationState(), &second->cancellationState());
    EXPECT_EQ(first->parts().sessionProvider, stream->gsSessionProvider());
    EXPECT_EQ(first->parts().transport, stream->transport());
    EXPECT_EQ(first->parts().contentAccessProvider, signIn->contentAccessSource());
    EXPECT_EQ(factories.makeContentAccessClient(), signIn->contentAccessSource());
    EXPECT_EQ(first->parts().policy, (XboxCloudCatalogPolicy{16, 4096, 2097152}));
    const auto discovery = std::dynamic_pointer_cast<XboxFresnoCatalogDiscoveryClient>(first->parts().fresnoDiscovery);
    ASSERT_TRUE(discovery);
    EXPECT_EQ(discovery->parts().transport, stream->transport());

    // The catalog, the entitlement look-up and the network test all read one login.
    const XboxCloudAuthorizedAccount account{"authorization-1", "scope-1", std::nullopt,
                                             QDateTime::currentDateTimeUtc().addDays(1)};
    EXPECT_EQ(runSync(first->catalogMarket(account)), QStringLiteral("NL"));
    const CloudNetworkTestTarget target = runSync(factories.resolveNetworkTestTarget(account));
    EXPECT_EQ(target.address, QStringLiteral("https://weu.gssv-play-prod.xboxlive.com"));
    EXPECT_EQ(target.displayName, QStringLiteral("WestEurope"));
    EXPECT_EQ(runSync(factories.resolveContentAccessOfferingID(account)), QStringLiteral("xcloudx"));
    EXPECT_EQ(runSync(factories.resolveNetworkTestTarget(account)), target);
    // Four look-ups came before this line: the market, the target, the offering and the target
    // again. A second login would mean that one of them did not use the shared GS session.
    EXPECT_EQ(logins, 1);

    // A controller from the factory that still has a session to delete is kept for its account.
    const std::shared_ptr<XboxCloudStreamController> controller = factories.makeStreamController({});
    ASSERT_TRUE(controller);
    XboxCloudStreamController::ActiveOperation operation;
    operation.lifecycle = std::make_shared<KeptSession>();
    operation.token = XboxCloudStreamSessionToken::make();
    controller->adoptActiveOperation(std::move(operation));
    // Stop reports false because KeptSession refuses the deletion. That is the state in which a
    // controller is retained: retainedController then finds it by account, and releaseController
    // takes it out by its address.
    EXPECT_FALSE(runSync(controller->stop()));
    factories.streamControllerRetention.retainController(controller, account);
    EXPECT_EQ(factories.streamControllerRetention.retainedController(account), controller);
    factories.streamControllerRetention.releaseController(controller.get());
    EXPECT_EQ(factories.streamControllerRetention.retainedController(account), nullptr);

    // Forgetting credentials drops both graphs; the next factory call builds new objects.
    const auto oldProvider = stream->gsSessionProvider();
    ASSERT_TRUE(signIn->credentialVault());
    runSync(environment.credentialLifecycle->invalidateLocalCredentials());
    EXPECT_FALSE(stream->hasRuntimeGraph());
    EXPECT_FALSE(signIn->hasRuntimeGraph());
    // factories still refers to the service made before the invalidation, so its functions have to
    // build the graphs again on demand and not hold on to the old objects.
    const auto rebuilt = std::dynamic_pointer_cast<XboxCloudCatalogClient>(factories.makeCatalogClient());
    EXPECT_NE(rebuilt->parts().sessionProvider, oldProvider);
}

TEST(XboxCloudProductionEnvironment, AProfileEitherContextRejectsGivesTheFallback)
{
    const QUrl plainHTTP(QStringLiteral("http://user.example/authenticate"));
    struct Case
    {
        const char *name;
        bool breakSignIn;
        bool breakStream;
    };
    for (const Case &c : {Case{"sign-in profile", true, false}, Case{"offering profile", false, true}}) {
        SCOPED_TRACE(c.name);
        // New parts for each case, so the sign-in case leaves the offering profile sound and the
        // other way round. One bad profile has to be enough.
        auto signIn = signInParts();
        auto stream = streamParts([] { return std::make_shared<FakeHTTPTransport>(); });
        if (c.breakSignIn)
            signIn.profile.userAuthenticationEndpoint = plainHTTP;
        if (c.breakStream)
            stream.profile.offeringServiceBaseURL = QUrl(QStringLiteral("http://xhome.gssv-play-prod.xboxlive.com"));
        // This overload takes parts and makes the contexts itself, so a refused profile ends up as
        // an environment without a service and not as an exception in the test.
        const XboxCloudEnvironment environment = makeXboxCloudEnvironment(std::move(signIn), std::move(stream));
        EXPECT_FALSE(environment.service);
        EXPECT_FALSE(environment.makeAccountAuthorizationClient);
        EXPECT_FALSE(environment.credentialLifecycle);
        // Authentication still counts as configured; the bad profile shows in the reason for the
        // missing availability instead, under its own localization key.
        EXPECT_TRUE(environment.isAuthenticationConfigured());
        EXPECT_EQ(XboxCapabilityAdapter(environment).capabilities().availability.reason()->localizationKey,
                  QStringLiteral("xbox_compatibility_profile_invalid"));
    }

    // The same parts unspoiled, as the counter-check: the fallback above comes from the changed
    // URLs and not from the fakes.
    const XboxCloudEnvironment production =
        makeXboxCloudEnvironment(signInParts(), streamParts([] { return std::make_shared<FakeHTTPTransport>(); }));
    ASSERT_TRUE(production.service);
    EXPECT_TRUE(production.service->makeCatalogClient && production.service->makeStreamController &&
                production.service->resolveNetworkTestTarget && production.service->resolveContentAccessOfferingID &&
                production.service->streamControllerRetention.retainController);
}

} // namespace
} // namespace veltrana::xbox
