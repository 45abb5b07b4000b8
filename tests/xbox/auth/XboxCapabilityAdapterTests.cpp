/*
 * Checks which capabilities the Xbox adapter reports for different environments, and the reason it
 * gives for those it withholds. A small set of switches is turned into an environment, the adapter
 * is built from it, and the resulting record is either compared with fixed values or walked one
 * capability at a time. Without a service configuration one reason covers the whole record; with
 * one, a missing sign-in part affects the account alone.
 */
#include "VeltranaPhone/coordination/StandardCapabilities.h"
#include "VeltranaPhone/xbox/auth/XboxCapabilityAdapter.h"

#include <gtest/gtest.h>

namespace veltrana::xbox {
namespace {

// The defaults describe a fully configured environment, so a test clears or sets only the switches
// it is about.
struct FakeXboxEnvironment
{
    bool configured = true;
    bool invalidProfile = false;
    bool signInConfigured = true;
    bool authorizes = true;

    // The conversion is implicit so that the fake can be passed straight to the adapter's
    // constructor.
    operator XboxCloudEnvironment() const
    {
        XboxCloudEnvironment environment;
        if (signInConfigured)
            environment.authentication = MicrosoftDeviceCodeOAuthConfiguration::production();
        // The factory yields no client. The account is still offered with it, so these tests
        // depend on the factory being set and not on what it returns.
        if (authorizes)
            environment.makeAccountAuthorizationClient = [] { return nullptr; };
        if (invalidProfile)
            environment.serviceConfigurationFailure = XboxCloudServiceConfigurationFailure::invalidCompatibilityProfile;
        if (configured)
            environment.service = XboxCloudServiceConfiguration{};
        return environment;
    }
};

// Passes each capability's name and reason to the check; the reason is empty when the capability
// is offered. A capability added to the record must be added here too, or the tests that use this
// walk would pass without looking at it.
template <typename F>
void forEachCapability(const CloudGamingProviderCapabilities &record, F check)
{
    check("availability", record.availability.reason());
    check("account", record.account.reason());
    check("catalog", record.catalog.reason());
    check("streamOptions", record.streamOptions.reason());
    check("input", record.input.reason());
    check("microphone", record.microphone.reason());
    check("session", record.session.reason());
    check("diagnostics", record.diagnostics.reason());
}

TEST(XboxCapabilityAdapter, WithoutServiceConfigurationEveryCapabilityGivesTheSameReason)
{
    struct Case
    {
        bool invalidProfile;
        CloudCapabilityReason expected;
    };
    const Case cases[] = {
        {true, {CloudCapabilityReasonCode::profileInvalid, QStringLiteral("xbox_compatibility_profile_invalid")}},
        {false, {CloudCapabilityReasonCode::serviceUnavailable, QStringLiteral("cloud_service_unavailable")}},
    };
    for (const auto &testCase : cases) {
        FakeXboxEnvironment environment;
        // The sign-in switches stay on, so the account capability too has to give the service's
        // reason and not its own.
        environment.configured = false;
        environment.invalidProfile = testCase.invalidProfile;
        const XboxCapabilityAdapter adapter(environment);
        EXPECT_EQ(adapter.provider(), CloudGamingProvider::xboxCloudGaming);
        forEachCapability(adapter.capabilities(), [&](const char *name, std::optional<CloudCapabilityReason> reason) {
            EXPECT_EQ(reason, testCase.expected) << name;
        });
    }
}

TEST(XboxCapabilityAdapter, ConfiguredServiceStatesItsOffer)
{
    FakeXboxEnvironment environment;
    const auto record = XboxCapabilityAdapter(environment).capabilities();
    EXPECT_EQ(record.provider, CloudGamingProvider::xboxCloudGaming);
    EXPECT_EQ(*record.account.value(), (CloudAccountCapability{1, true}));
    // Compared with the full set of options, so a filter added to the enumeration must also be
    // offered by the adapter or this fails.
    EXPECT_EQ(record.catalog.value()->filters, allOptions<CloudCatalogFilterCapability>());
    EXPECT_TRUE(record.catalog.value()->keepsUnavailableTitlesVisible);
    EXPECT_EQ(record.streamOptions.value()->qualityControls,
              (CloudOptionSet<CloudQualityControl>{CloudQualityControl::automatic, CloudQualityControl::resolution}));
    EXPECT_FALSE(record.streamOptions.value()->supportsServiceConfirmedRegions);
    EXPECT_EQ(record.input.value()->devices,
              (CloudOptionSet<CloudInputDeviceKind>{CloudInputDeviceKind::controller, CloudInputDeviceKind::keyboardMouse}));
    EXPECT_EQ(record.input.value()->controllerFeatures, allOptions<CloudControllerFeature>());
    EXPECT_FALSE(record.input.value()->maximumControllerSlots.has_value());
    EXPECT_EQ(*record.session.value(), (CloudSessionCapability{true, true, CloudReconnectPolicy{3, 30.0, 1.0}}));

    // Only the account depends on the sign-in: without its configuration or its factory.
    for (const bool withoutConfiguration : {true, false}) {
        // The conditional picks one of the two fields itself, not a copy, so the assignment
        // switches off exactly one part of the sign-in in each round.
        FakeXboxEnvironment partial;
        (withoutConfiguration ? partial.signInConfigured : partial.authorizes) = false;
        const auto partialRecord = XboxCapabilityAdapter(partial).capabilities();
        EXPECT_EQ(partialRecord.account.reason(),
                  (CloudCapabilityReason{CloudCapabilityReasonCode::accountRequired,
                                         QStringLiteral("account_access_required")}));
        forEachCapability(partialRecord, [](const char *name, std::optional<CloudCapabilityReason> reason) {
            // Converted to a string because comparing two character pointers would compare
            // addresses and not the text.
            if (std::string(name) != "account") {
                EXPECT_FALSE(reason.has_value()) << name;
            }
        });
    }
    // A broken profile outweighs a configured sign-in.
    FakeXboxEnvironment broken;
    broken.configured = false;
    broken.invalidProfile = true;
    EXPECT_EQ(XboxCapabilityAdapter(broken).capabilities().account.reason()->localizationKey,
              QStringLiteral("xbox_compatibility_profile_invalid"));
}

} // namespace
} // namespace veltrana::xbox
