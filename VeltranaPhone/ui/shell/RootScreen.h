#pragma once

#include "VeltranaPhone/coordination/CloudGamingProviderSelection.h"
#include "VeltranaPhone/storage/CloudGamingProvider.h"

#include <QStringList>

#include <optional>

namespace veltrana {

// What the root window shows.
enum class RootScreen { restoration, redirect, signIn, mainTabs };

// Everything the root's choice reads, as one value so that the choice is a plain function.
struct RootState
{
    CloudGamingProviderStartupPhase providerStartupPhase = CloudGamingProviderStartupPhase::pending;
    std::optional<CloudGamingProvider> selectedProvider;
    bool hasRestoredApplicationState = false;
    bool gfnStartupReady = false;
    bool hasGFNSession = false;
    bool xboxStartupReady = false;
};

[[nodiscard]] bool isRestoringApplicationState(const RootState &state);
[[nodiscard]] RootScreen chooseRootScreen(const RootState &state);

// Right-to-left when the first preferred language (or "en" when there is none) is Arabic or
// Hebrew; the locale itself is left as the system gives it.
[[nodiscard]] bool prefersRightToLeft(const QStringList &preferredLanguages);

} // namespace veltrana
