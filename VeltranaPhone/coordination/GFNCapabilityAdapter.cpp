/*
 * Fills one capability record in the constructor, which the class then hands out unchanged. Each
 * section is wrapped in its supported state; the microphone, session and diagnostics details come
 * from the shared standard functions, so an edit there shows up here too.
 */
#include "VeltranaPhone/coordination/GFNCapabilityAdapter.h"

#include "VeltranaPhone/coordination/StandardCapabilities.h"

namespace veltrana {

GFNCapabilityAdapter::GFNCapabilityAdapter()
{
    using Filter = CloudCatalogFilterCapability;
    using Device = CloudInputDeviceKind;
    using Feature = CloudControllerFeature;

    // A reference, so the assignments below write into the member that capabilities() returns; a
    // copy would leave that member unfilled.
    auto &record = m_capabilities;
    record.provider = CloudGamingProvider::riRodavNow;
    // Going through decltype lets each section use its own wrapper type without naming it;
    // availability passes no details, hence the empty braces.
    record.availability = decltype(record.availability)::supported({});
    record.account = decltype(record.account)::supported({.maximumAccounts = 1, .persistsSignIn = true});
    record.catalog = decltype(record.catalog)::supported({
        .filters = {Filter::favorite, Filter::genre, Filter::owned, Filter::playable},
        .keepsUnavailableTitlesVisible = false,
        .reasonedPlayability = true,
        .supportsExplicitRefresh = true,
        .supportsFavorites = true,
        .supportsRecentlyPlayed = true,
    });
    // The three control sets come from allOptions, whereas catalog filters and input devices are
    // listed by hand and gain an entry only by an edit here.
    record.streamOptions = decltype(record.streamOptions)::supported({
        .qualityControls = allOptions<CloudQualityControl>(),
        .audioControls = allOptions<CloudAudioControl>(),
        .hdrControls = allOptions<CloudHDRControl>(),
        .supportsServiceConfirmedRegions = true,
    });
    // No touch input and no share button: the service offers neither.
    record.input = decltype(record.input)::supported({
        .devices = {Device::controller, Device::keyboardMouse, Device::remotePointer, Device::textEntry},
        .controllerFeatures = {Feature::independentRumble, Feature::menu, Feature::stablePlayerIndex, Feature::view},
        .maximumControllerSlots = 4,
    });
    record.microphone = decltype(record.microphone)::supported(standardMicrophoneCapability());
    record.session = decltype(record.session)::supported(standardSessionCapability());
    record.diagnostics = decltype(record.diagnostics)::supported(standardDiagnosticsCapability());
}

} // namespace veltrana
