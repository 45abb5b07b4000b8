/*
 * Connects the background refresh entry point to a real AuthManager through
 * AuthManagerSessionControl. One test follows a run from the stored session to a renewed one that
 * is saved again; the other covers the two reasons to do nothing, another selected service and a
 * manager that no longer exists. The boolean result says whether the run did its work.
 */
#include "VeltranaPhone/coordination/BackgroundTokenRefresh.h"
#include "VeltranaPhone/coordination/CloudGamingProviderCoordinator.h"
#include "VeltranaPhone/gfn/auth/AuthManagerSessionControl.h"

#include "tests/gfn/auth/AuthManagerFixture.h"

namespace veltrana::testing {
namespace {

class BackgroundRefreshBindingTest : public AuthManagerFixture
{
protected:
    // Builds a coordinator for the given selection with no capability providers and an empty
    // callback, since the selection is all these tests vary.
    std::unique_ptr<CloudGamingProviderCoordinator> coordinator(OptionalCloudGamingProvider selected)
    {
        return std::make_unique<CloudGamingProviderCoordinator>(*m_store, std::vector<const CloudGamingCapabilityProviding *>{},
                                                                selected, true, [] {});
    }
};

TEST_F(BackgroundRefreshBindingTest, RestoresTheStoredSessionRenewsItAndAsksForTheNextRun)
{
    store(sessionExpiringIn(120));
    // The session is only in the store and not yet in the manager, so the run has to restore it
    // before it can renew it.
    AuthManager &auth = manager();
    AuthManagerSessionControl control(auth);
    m_api->refresh.push_back(value(tokens(QStringLiteral("renewed"), in(3600))));
    m_api->clientToken.push_back(value(ClientTokenGrant{QStringLiteral("ct-new"), in(3600)}));

    const auto gfnSelected = coordinator(CloudGamingProvider::riRodavNow);
    EXPECT_TRUE(runSync(performBackgroundTokenRefresh(gfnSelected.get(), &control)));
    ASSERT_TRUE(auth.session());
    EXPECT_EQ(auth.session()->tokens.accessToken, QStringLiteral("renewed"));
    ASSERT_TRUE(storedSession());
    EXPECT_EQ(storedSession()->tokens.accessToken, QStringLiteral("renewed"));
    EXPECT_TRUE(m_schedulerLog.contains(QStringLiteral("submit com.brenhallow.Veltrana.tokenRefresh")));
}

TEST_F(BackgroundRefreshBindingTest, DoesNothingWhenAnotherServiceIsSelectedOrTheManagerIsGone)
{
    store(sessionExpiringIn(120));
    auto control = std::make_unique<AuthManagerSessionControl>(manager());
    const auto xboxSelected = coordinator(CloudGamingProvider::xboxCloudGaming);
    EXPECT_FALSE(runSync(performBackgroundTokenRefresh(xboxSelected.get(), control.get())));
    // With another service selected, the run must not reach the network, although a stored session
    // with 120 seconds left is waiting.
    EXPECT_TRUE(m_api->calls.isEmpty());

    // The control object outlives its manager here. It has to notice that and make the run return
    // false instead of using the destroyed object.
    m_manager.reset();
    drainEvents();
    const auto gfnSelected = coordinator(CloudGamingProvider::riRodavNow);
    EXPECT_FALSE(runSync(performBackgroundTokenRefresh(gfnSelected.get(), control.get())));
}

} // namespace
} // namespace veltrana::testing
