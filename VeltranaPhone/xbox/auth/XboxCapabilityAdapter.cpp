/*
 * Turns an Xbox environment into one capability record, in which a section is either supported
 * with its details or unavailable with a reason. The constructor does the whole job once, and the
 * accessors in the header hand out the stored record. Without a service, every section gets the
 * same reason and construction ends there. With a service, only the account section still depends
 * on the environment; the others get fixed or standard values.
 */
#include "VeltranaPhone/xbox/auth/XboxCapabilityAdapter.h"

#include "VeltranaPhone/coordination/StandardCapabilities.h"

namespace veltrana::xbox {

namespace {

// The sections have types of their own, so decltype picks the right factory for each field. A
// section added to the record needs a line here too, or it keeps its default when the service is
// missing. The provider field is left as it was set.
void makeAllUnavailable(CloudGamingProviderCapabilities &record, const CloudCapabilityReason &reason)
{
    record.availability = decltype(record.availability)::unavailable(reason);
    record.account = decltype(record.account)::unavailable(reason);
    record.catalog = decltype(record.catalog)::unavailable(reason);
    record.streamOptions = decltype(record.streamOptions)::unavailable(reason);
    record.input = decltype(record.input)::unavailable(reason);
    record.microphone = decltype(record.microphone)::unavailable(reason);
    record.session = decltype(record.session)::unavailable(reason);
    record.diagnostics = decltype(record.diagnostics)::unavailable(reason);
}

} // namespace

XboxCapabilityAdapter::XboxCapabilityAdapter(const XboxCloudEnvironment &environment)
{
    using Code = CloudCapabilityReasonCode;
    auto &record = m_capabilities;
    record.provider = CloudGamingProvider::xboxCloudGaming;

    // The absent service decides; a configuration failure only selects the reason given for it.
    if (!environment.service) {
        makeAllUnavailable(record,
                           environment.serviceConfigurationFailure.has_value()
                               ? CloudCapabilityReason{Code::profileInvalid,
                                                       QStringLiteral("xbox_compatibility_profile_invalid")}
                               : CloudCapabilityReason{Code::serviceUnavailable,
                                                       QStringLiteral("cloud_service_unavailable")});
        // Without this return the assignments below would replace the reasons with supported
        // sections.
        return;
    }

    record.availability = decltype(record.availability)::supported({});
    // Sign-in needs both the settings and a factory that is not empty. Lacking either one marks
    // only the account unavailable.
    record.account = environment.isAuthenticationConfigured() && environment.makeAccountAuthorizationClient
                         ? decltype(record.account)::supported({.maximumAccounts = 1, .persistsSignIn = true})
                         : decltype(record.account)::unavailable(
                               {Code::accountRequired, QStringLiteral("account_access_required")});
    record.catalog = decltype(record.catalog)::supported({
        .filters = allOptions<CloudCatalogFilterCapability>(),
        .keepsUnavailableTitlesVisible = true,
        .reasonedPlayability = true,
        .supportsExplicitRefresh = true,
        .supportsFavorites = true,
        .supportsRecentlyPlayed = true,
    });
    record.streamOptions = decltype(record.streamOptions)::supported({
        .qualityControls = {CloudQualityControl::automatic, CloudQualityControl::resolution},
        .audioControls = {CloudAudioControl::automatic},
        .hdrControls = {CloudHDRControl::automatic},
        .supportsServiceConfirmedRegions = false,
    });
    record.input = decltype(record.input)::supported({
        .devices = {CloudInputDeviceKind::controller, CloudInputDeviceKind::keyboardMouse},
        .controllerFeatures = allOptions<CloudControllerFeature>(),
        .maximumControllerSlots = std::nullopt,
    });
    record.microphone = decltype(record.microphone)::supported(standardMicrophoneCapability());
    record.session = decltype(record.session)::supported(standardSessionCapability());
    record.diagnostics = decltype(record.diagnostics)::supported(standardDiagnosticsCapability());
}

} // namespace veltrana::xbox
