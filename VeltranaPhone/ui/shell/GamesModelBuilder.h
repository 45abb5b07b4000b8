#pragma once

#include "VeltranaPhone/core/MonotonicScheduler.h"
#include "VeltranaPhone/core/RequiredHooks.h"
#include "VeltranaPhone/core/TimeSource.h"
#include "VeltranaPhone/net/HTTPTransport.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace veltrana {

class AppPersistenceStore;
class GamesViewModel;
class MembershipClient;
class PreferencesStore;

// What every games view model is built from. The app's values are the process-wide ones
// (`standard()`); tests put fakes in their place.
struct GamesModelParts
{
    // The operator's service settings ("gfn-auth.ini"); absent keys keep the built-in values.
    QString settingsPath;
    // The catalog client's transport, shared by the whole process.
    std::shared_ptr<HTTPTransport> sharedTransport;
    // A new transport with a session of its own for each call.
    std::function<std::shared_ptr<HTTPTransport>()> makeEphemeralTransport;
    std::shared_ptr<AppPersistenceStore> persistence;
    std::shared_ptr<MembershipClient> membership;
    // Holds the one-time phone defaults' flags.
    std::shared_ptr<PreferencesStore> defaults;
    std::function<QString()> deviceId;
    // The audio output's largest channel count, for the session service's resume requests.
    std::function<int()> maximumOutputChannels;
    TimeSource time;
    std::function<QString()> localeCode;
    // The store-account coordinators' clock; the process's live one in the app.
    MonotonicScheduler scheduler;
    // The screen's fastest refresh rate; the primary screen's when unset (the view model's own
    // reading of the screen is the app's).
    std::function<qint64()> screenMaximumFramesPerSecond;

    [[nodiscard]] RequiredHooks requiredHooks() const;
    [[nodiscard]] static GamesModelParts standard();
};

// The object names of the model's two store-account coordinators, which are its children: the
// store pages find them with findChild.
inline const QString libraryRefreshCoordinatorName = QStringLiteral("libraryRefreshCoordinator");
inline const QString storeConnectionsCoordinatorName = QStringLiteral("storeConnectionsCoordinator");

// A new games view model in its first state over clients, sessions and coordinators of its own;
// only the process-wide values of `parts` are shared between two models. Sends no request and
// reads nothing stored: the model loads its data when the main tab view asks. Main thread.
[[nodiscard]] std::unique_ptr<GamesViewModel> makeGamesViewModel(const GamesModelParts &parts);
[[nodiscard]] std::unique_ptr<GamesViewModel> makeGamesViewModel();

} // namespace veltrana
