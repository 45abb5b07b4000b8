/*
 * Plain value records that describe what a service offers, one per capability area. Flags start as
 * false, numbers as zero, option sets as empty and optionals as absent, so a field nobody fills
 * claims no support. Defaulted equality compares each record member by member, which lets a
 * wrapper around them be compared as well.
 */
#pragma once

#include "VeltranaPhone/coordination/CloudCapabilityOptions.h"

#include <optional>

namespace veltrana {

// How a service offers each capability, carried inside CloudCapability::supported.

// Only states that the service is usable; all values are equal.
struct CloudProviderAvailabilityCapability
{
    // With no members to compare, this returns true for any two values.
    bool operator==(const CloudProviderAvailabilityCapability &) const = default;
};

struct CloudAccountCapability
{
    int maximumAccounts = 0;
    bool persistsSignIn = false; // the sign-in survives a restart

    bool operator==(const CloudAccountCapability &) const = default;
};

struct CloudCatalogCapability
{
    // An empty set means that no filter is offered; it does not stand for all of them.
    CloudOptionSet<CloudCatalogFilterCapability> filters;
    bool keepsUnavailableTitlesVisible = false;
    bool reasonedPlayability = false;
    bool supportsExplicitRefresh = false;
    bool supportsFavorites = false;
    bool supportsRecentlyPlayed = false;

    bool operator==(const CloudCatalogCapability &) const = default;
};

struct CloudStreamOptionsCapability
{
    CloudOptionSet<CloudQualityControl> qualityControls;
    CloudOptionSet<CloudAudioControl> audioControls;
    CloudOptionSet<CloudHDRControl> hdrControls;
    bool supportsServiceConfirmedRegions = false;

    bool operator==(const CloudStreamOptionsCapability &) const = default;
};

struct CloudInputCapability
{
    CloudOptionSet<CloudInputDeviceKind> devices;
    CloudOptionSet<CloudControllerFeature> controllerFeatures;
    std::optional<int> maximumControllerSlots; // absent: no stated limit (not the same as 0)

    // An absent slot limit equals another absent one but differs from a limit of 0.
    bool operator==(const CloudInputCapability &) const = default;
};

struct CloudMicrophoneCapability
{
    bool defaultsEnabled = false;
    bool supportsAutomaticRouteHotSwap = false;
    bool supportsVoiceChat = false;

    bool operator==(const CloudMicrophoneCapability &) const = default;
};

struct CloudReconnectPolicy
{
    int maximumAttempts = 0;
    double attemptWindow = 0; // seconds
    double initialBackoff = 0; // seconds

    // The durations compare as exact doubles without tolerance, so 0.1 + 0.2 does not equal 0.3
    // here.
    bool operator==(const CloudReconnectPolicy &) const = default;
};

struct CloudSessionCapability
{
    bool supportsBackgroundLeave = false;
    bool supportsResume = false;
    // Absent differs from a default policy, which is present but has zero attempts.
    std::optional<CloudReconnectPolicy> reconnectPolicy;

    bool operator==(const CloudSessionCapability &) const = default;
};

struct CloudDiagnosticsCapability
{
    bool supportsLocalExport = false;
    bool supportsNetworkTest = false;
    bool supportsStreamHUD = false; // the statistics overlay

    bool operator==(const CloudDiagnosticsCapability &) const = default;
};

} // namespace veltrana
