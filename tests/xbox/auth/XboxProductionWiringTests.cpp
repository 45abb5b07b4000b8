// The Xbox sign-in as the application builds it: the production context and environment over
// local HTTPS services standing in for the identity platform, Xbox Live and content access.

#include "VeltranaPhone/xbox/auth/XboxCapabilityAdapter.h"
#include "VeltranaPhone/xbox/auth/XboxProductionRuntimeContext.h"

#include "tests/xbox/auth/ContentAccessWire.h"
#include "tests/xbox/auth/XboxAuthManagerFixture.h"
#include "tests/xbox/auth/XboxAuthTestSupport.h"

#include <QDeadlineTimer>

namespace veltrana::xbox::testing {
namespace {

// Answers token renewal, user token, XSTS and content access requests from one local HTTPS server.
// The route handlers capture this object, so it must stay where it was built. Tests steer it
// through revoked and read back the counts.
class LocalXboxServices
{
public:
    explicit LocalXboxServices(VirtualClock &clock) : m_clock(clock)
    {
        auto &server = m_service.server();
        // Counted before the revocation check, so a refused renewal counts as well.
        server.route("/consumers/oauth2/v2.0/token", [this](const e2e::HTTPSRequest &request) {
            ++renewals;
            // Read on each request, so a test can sign in first and withdraw the account
            // afterwards.
            if (revoked)
                return e2e::HTTPSResponse{400, jsonBody({{"error", "invalid_grant"}})};
            EXPECT_EQ(request.formValue(QStringLiteral("grant_type")), QStringLiteral("refresh_token"));
            return e2e::HTTPSResponse{200, jsonBody({{"access_token", "ms-access"},
                                                     {"refresh_token", "refresh-renewed"},
                                                     {"expires_in", 3600}})};
        });
        server.route("/user/authenticate", [this](const e2e::HTTPSRequest &) { return tokenReply("user-token"); });
        // One address issues both XSTS tokens, and the RelyingParty in the request body decides
        // which. The store party gets "store-token"; any other value, or a body that is not JSON,
        // gets "game-token".
        server.route("/xsts/authorize", [this](const e2e::HTTPSRequest &request) {
            const QString party = QJsonDocument::fromJson(request.body).object().value(QStringLiteral("RelyingParty")).toString();
            return tokenReply(party == XboxRelyingParties().microsoftStore.identifier ? "store-token" : "game-token");
        });
        server.route("/all/v1", [](const e2e::HTTPSRequest &request) {
            // Joins the "uhs-1" claim from tokenReply with the store token. A client that sent the
            // game token here would fail this expectation.
            EXPECT_EQ(request.header("Authorization"), QByteArray("XBL3.0 x=uhs-1;store-token"));
            return e2e::HTTPSResponse{200, wire::user(QStringLiteral("puid"), wire::subscription(QStringLiteral("MEMBERSHIP-ULTIMATE"))),
                                      "application/x-protobuf"};
        });
    }

    XboxProductionRuntimeContext::Parts contextParts()
    {
        XboxProductionRuntimeContext::Parts parts;
        parts.profile.userAuthenticationEndpoint = m_service.url(QStringLiteral("/user/authenticate"));
        parts.profile.xstsAuthorizationEndpoint = m_service.url(QStringLiteral("/xsts/authorize"));
        parts.profile.contentAccessServiceHost = QStringLiteral("127.0.0.1");
        parts.profile.contentAccessServicePort = m_service.server().port();
        parts.profile.contentAccessOfferingIDs = {QStringLiteral("cloud-gaming")};
        parts.profile.membershipTierByProductID = {{QStringLiteral("MEMBERSHIP-ULTIMATE"), XboxMembershipTier::ultimate}};
        // The factory holds its own shared pointer, so every transport the context asks for is
        // this same one.
        const auto transport = m_service.transport();
        parts.makeTransport = [transport] { return transport; };
        // Token lifetimes follow the test clock, although the requests travel over real sockets.
        parts.now = [this] { return m_clock.now(); };
        return parts;
    }
    // Starts from the production sign-in settings and swaps just the two addresses. No device code
    // route is set up above, because the tests begin with a stored session rather than a new
    // sign-in.
    MicrosoftDeviceCodeOAuthConfiguration signIn() const
    {
        auto configuration = MicrosoftDeviceCodeOAuthConfiguration::production();
        configuration.setEndpointsForTesting(m_service.url(QStringLiteral("/consumers/oauth2/v2.0/devicecode")),
                                             m_service.url(QStringLiteral("/consumers/oauth2/v2.0/token")));
        return configuration;
    }
    [[nodiscard]] std::shared_ptr<HTTPTransport> transport() const { return m_service.transport(); }
    // Counts what reached the server, which is how a test can tell a lookup served from the store
    // from one that was sent.
    [[nodiscard]] int contentAccessRequests()
    {
        const auto &requests = m_service.server().requests();
        return static_cast<int>(std::count_if(requests.cbegin(), requests.cend(),
                                              [](const e2e::HTTPSRequest &request) { return request.path == "/all/v1"; }));
    }

    int renewals = 0;
    bool revoked = false;

private:
    // Both kinds of Xbox token get the same shape. NotAfter lies 7200 seconds after the current
    // virtual time, which the revocation test counts on when it advances the clock. The "gtg"
    // claim comes back as the display name, and "uhs" feeds the activity scope identifier.
    e2e::HTTPSResponse tokenReply(const char *token) const
    {
        return e2e::HTTPSResponse{
            200, jsonBody({{"NotAfter", xboxDate(m_clock.now().addSecs(7200))},
                           {"Token", token},
                           {"DisplayClaims", QJsonObject{{"xui", QJsonArray{QJsonObject{{"uhs", "uhs-1"}, {"gtg", "Player"}}}}}}})};
    }

    // Borrowed from the fixture, which must outlive this object.
    VirtualClock &m_clock;
    LocalHTTPSService m_service;
};

class XboxProductionWiringTest : public XboxAuthManagerTest
{
protected:
    // The context comes first, since its environment supplies the account client factory and the
    // credential lifecycle that the manager is given. Dropping the fixture's OAuth client leaves
    // renewals to makeOAuthTransport, and so to the local token route.
    void build()
    {
        m_context = XboxProductionRuntimeContext::make(m_services.contextParts());
        m_environment = m_context->environment();
        auto given = parts();
        given.configuration = m_services.signIn();
        given.accountAuthorizationClientFactory = m_environment.makeAccountAuthorizationClient;
        given.credentialLifecycle = m_environment.credentialLifecycle;
        given.oauthClient.reset();
        const auto transport = m_services.transport();
        given.makeOAuthTransport = [transport] { return transport; };
        makeManager(std::move(given));
    }

    // The clock belongs to the base fixture, so it exists before this member binds to it and is
    // destroyed after it.
    LocalXboxServices m_services{m_clock};
    std::shared_ptr<XboxProductionRuntimeContext> m_context;
    XboxCloudEnvironment m_environment;
};

// Follows one account from the stored session through renewal and authorization to content access,
// then through deactivation.
TEST_F(XboxProductionWiringTest, AStoredAccountIsRestoredAuthorizedAndReadsItsContentAccess)
{
    storeSession(storedSession());
    build();
    run(m_manager->restorePersistedSession());
    run(m_manager->refreshAuthorizedAccount());
    // The fallback failure merely gives the message something to print when the manager recorded
    // none.
    ASSERT_TRUE(m_manager->isSignedIn()) << m_manager->signInState().failure.value_or(XboxSignInFailure(XboxSignInFailure::Kind::notConfigured)).text().toStdString();
    const XboxCloudAuthorizedAccount account = *m_manager->authorizedAccount();
    EXPECT_EQ(account.displayName, QStringLiteral("Player"));
    EXPECT_EQ(account.activityScopeIdentifier, makeActivityScopeIdentifier(QStringLiteral("uhs-1")));
    // The renewal returned a new refresh token, and it must replace the stored one.
    EXPECT_EQ(stored()->refreshToken, QStringLiteral("refresh-renewed"));
    EXPECT_EQ(stored()->activityScopeIdentifier, account.activityScopeIdentifier);

    // Two lookups at once make one request; the next one is served from the store.
    const auto source = m_environment.service->makeContentAccessClient();
    // Started begins this lookup without waiting for it. The second differs in the case of the
    // market, "US" against "us", and must join the same request, so the first is done once the
    // second returns.
    veltrana::testing::Started<XboxContentAccessSnapshot> first(source->snapshot(account, QStringLiteral("US"), QStringLiteral("cloud-gaming")));
    const auto snapshot = veltrana::testing::runSync(source->snapshot(account, QStringLiteral("us"), QStringLiteral("cloud-gaming")));
    ASSERT_TRUE(first.isDone());
    EXPECT_EQ(first.value(), snapshot);
    EXPECT_EQ(snapshot.membershipTier, XboxMembershipTier::ultimate);
    (void)veltrana::testing::runSync(source->snapshot(account, QStringLiteral("US"), QStringLiteral("cloud-gaming")));
    EXPECT_EQ(m_services.contentAccessRequests(), 1);
    EXPECT_EQ(XboxCapabilityAdapter(m_environment).capabilities().account.reason(), std::nullopt);

    // Leaving the service discards the runtime graph: the credentials are gone with it.
    run(m_manager->deactivate());
    EXPECT_FALSE(m_context->hasRuntimeGraph());
    // Caught by hand because the kind of error matters. The service object outlives the graph, so
    // a client made from it now has to report missing credentials.
    try {
        (void)veltrana::testing::runSync(
            m_environment.service->makeContentAccessClient()->snapshot(account, QStringLiteral("US"), QStringLiteral("cloud-gaming")));
        ADD_FAILURE() << "content access after the credentials were discarded";
    } catch (const XboxContentAccessError &error) {
        EXPECT_EQ(error.kind(), XboxContentAccessError::Kind::credentialUnavailable);
    }
}

TEST_F(XboxProductionWiringTest, ARevokedAccountIsClearedThroughTheWholeGraph)
{
    storeSession(storedSession());
    build();
    run(m_manager->restorePersistedSession());
    run(m_manager->refreshAuthorizedAccount());
    ASSERT_TRUE(m_manager->isSignedIn());
    EXPECT_TRUE(m_context->hasRuntimeGraph());

    m_services.revoked = true;
    // This is 6900 seconds: 300 before the Xbox tokens expire and well past the 3600 seconds of
    // the access token. The refresh therefore has to renew, and is answered with invalid_grant.
    m_clock.advance(std::chrono::seconds(7200 - 300));
    // The scheduled refresh talks to the local services over real sockets.
    QDeadlineTimer deadline(10000);
    // Ends as soon as the session is gone. The deadline runs on real time, so a refresh that never
    // finishes fails the checks below after ten seconds instead of hanging.
    while (m_manager->session() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    EXPECT_FALSE(m_manager->session());
    EXPECT_FALSE(m_manager->isSignedIn());
    EXPECT_EQ(stored(), std::nullopt);
    EXPECT_FALSE(m_context->hasRuntimeGraph());
    // One renewal at sign-in and one refused: invalid_grant is not tried again.
    EXPECT_EQ(m_services.renewals, 2);
    EXPECT_EQ(m_manager->signInState().failure->microsoftError()->code(), QStringLiteral("invalid_grant"));
}

// Just the user token address is altered, to plain http, and that alone must withhold the service,
// the account client factory and the credential lifecycle together.
TEST(XboxProductionEnvironment, ABrokenProfileGivesTheFallbackEnvironment)
{
    XboxProductionRuntimeContext::Parts parts;
    parts.profile.userAuthenticationEndpoint = QUrl(QStringLiteral("http://user.example/authenticate"));
    const XboxCloudEnvironment fallback = makeProductionXboxEnvironment(std::move(parts));
    EXPECT_FALSE(fallback.service);
    // The sign-in settings do not depend on the service profile, so they stay configured.
    EXPECT_TRUE(fallback.isAuthenticationConfigured());
    EXPECT_FALSE(fallback.makeAccountAuthorizationClient);
    EXPECT_FALSE(fallback.credentialLifecycle);
    EXPECT_EQ(fallback.serviceConfigurationFailure, XboxCloudServiceConfigurationFailure::invalidCompatibilityProfile);
    EXPECT_EQ(XboxCapabilityAdapter(fallback).capabilities().availability.reason()->localizationKey,
              QStringLiteral("xbox_compatibility_profile_invalid"));

    // The counterpart with the default parts, showing that the altered address caused the
    // fallback.
    const XboxCloudEnvironment production = makeProductionXboxEnvironment();
    EXPECT_TRUE(production.service && production.isAuthenticationConfigured() && production.credentialLifecycle);
}

} // namespace
} // namespace veltrana::xbox::testing
