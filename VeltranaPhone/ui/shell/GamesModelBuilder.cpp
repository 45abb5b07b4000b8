/*
 * Builds a games view model from a bundle of parts. The hooks are checked first, then the settings
 * file is read and the catalog, session and store-account clients are made, the catalog one over
 * the shared transport and the others over ephemeral ones. Two coordinators are set over the
 * store-account services and reach the model through controls that refer to them. Once the model
 * exists it becomes their parent, which settles who deletes them.
 */
#include "VeltranaPhone/ui/shell/GamesModelBuilder.h"

#include "VeltranaPhone/gfn/auth/GFNAuthConfiguration.h"
#include "VeltranaPhone/gfn/catalog/GamesClient.h"
#include "VeltranaPhone/gfn/games/GamesViewModel.h"
#include "VeltranaPhone/gfn/library/StoreAccountServices.h"
#include "VeltranaPhone/gfn/session/CloudMatchClient.h"
#include "VeltranaPhone/gfn/session/CloudMatchConfiguration.h"
#include "VeltranaPhone/gfn/session/MESClient.h"
#include "VeltranaPhone/media/CloudAudioDevice.h"
#include "VeltranaPhone/platform/audio/AudioSession.h"
#include "VeltranaPhone/storage/AppPersistenceStore.h"
#include "VeltranaPhone/ui/shell/PhoneDefaults.h"
#include "VeltranaPhone/ui/shell/ServiceDeployment.h"
#include "VeltranaPhone/ui/stores/CoordinatorControls.h"

#include <QDateTime>

namespace veltrana {

namespace {

constexpr double storeConfirmationTimeoutSeconds = 30.0;

// The offset of the local time zone from GMT now, in milliseconds, read at every request.
qint64 timeZoneOffsetMilliseconds()
{
    // Widened to 64 bits before the multiplication. Two hours east of GMT is 7200 seconds and
    // gives 7200000; zones west of GMT give negative values.
    return qint64(QDateTime::currentDateTime().offsetFromUtc()) * 1000;
}

} // namespace

// Names the parts that must be set before a model can be built. settingsPath and
// screenMaximumFramesPerSecond are not among them, so both may stay empty without failing the
// check.
RequiredHooks GamesModelParts::requiredHooks() const
{
    RequiredHooks hooks(QStringLiteral("GamesModelParts"));
    hooks("sharedTransport", sharedTransport)("makeEphemeralTransport", makeEphemeralTransport)(
        "persistence", persistence)("membership", membership)("defaults", defaults)("deviceId", deviceId)(
        "maximumOutputChannels", maximumOutputChannels)("time.now", time.now)("time.sleep", time.sleep)(
        "time.uuid", time.uuid)("localeCode", localeCode)("scheduler.now", scheduler.now)(
        "scheduler.sleep", scheduler.sleep)("scheduler.deadlineSleep", scheduler.deadlineSleep);
    return hooks;
}

GamesModelParts GamesModelParts::standard()
{
    GamesModelParts parts;
    const ServiceDeployment &deployment = SharedServiceClients::deployment();
    parts.settingsPath = deployment.settingsPath;
    parts.sharedTransport = SharedServiceClients::sharedTransport();
    // The lambda keeps its own copy of the deployment, so it does not depend on the reference
    // above.
    parts.makeEphemeralTransport = [deployment] { return deployment.makeEphemeralTransport(); };
    // The store lives as long as the application object; the models never own it.
    parts.persistence = std::shared_ptr<AppPersistenceStore>(std::shared_ptr<void>(), &AppPersistenceStore::shared());
    parts.membership = SharedServiceClients::mesClient();
    parts.defaults = SharedServiceClients::preferences();
    parts.deviceId = [] { return SharedServiceClients::stableDeviceId(); };
    // The channel count is read at each call and not fixed here, so a change of audio output shows
    // in later requests.
    parts.maximumOutputChannels = [] { return sharedAudioSession()->maximumOutputNumberOfChannels(); };
    parts.time = TimeSource::system();
    parts.localeCode = [] { return GamesClient::currentLocaleCode(); };
    // Link codes, retry windows and provider deadlines run out on the service's side while the
    // machine sleeps as well.
    parts.scheduler = MonotonicScheduler::countingSuspend();
    return parts;
}

std::unique_ptr<GamesViewModel> makeGamesViewModel(const GamesModelParts &parts)
{
    // Comes first because the code below calls makeEphemeralTransport directly and later
    // dereferences defaults; neither use tests for an empty value.
    parts.requiredHooks().check();
    // Read once and given to both the session client and the model's configuration, so the two
    // work from the same values.
    const CloudMatchConfiguration sessions = CloudMatchConfiguration::fromSettingsFile(parts.settingsPath);

    GamesClient::Dependencies catalog;
    catalog.transport = parts.sharedTransport;
    catalog.metadataCache = parts.persistence;
    catalog.now = parts.time.now;
    catalog.uuid = parts.time.uuid;
    catalog.localeCodeProvider = parts.localeCode;
    auto gamesClient =
        std::make_shared<GamesClient>(GamesClientConfiguration::fromSettingsFile(parts.settingsPath), std::move(catalog));

    CloudMatchClient::Dependencies matching;
    // The first of three calls in this function. The session client, the refresh services and the
    // linking services thus each get a transport of their own.
    matching.transport = parts.makeEphemeralTransport();
    matching.time = parts.time;
    matching.deviceId = parts.deviceId;
    // The function itself is handed over, not its present result, so a change of time zone or
    // daylight saving reaches the next request.
    matching.timezoneOffsetMilliseconds = timeZoneOffsetMilliseconds;
    matching.maximumOutputChannels = parts.maximumOutputChannels;
    matching.configuration = sessions;
    auto cloudMatch = std::make_shared<CloudMatchClient>(std::move(matching));

    // The refresh runs over one session; linking over a second, with a library client of its own.
    const StoreAccountServices refreshing = StoreAccountServices::make(parts.makeEphemeralTransport(), parts.settingsPath);
    const StoreAccountServices linking = StoreAccountServices::make(parts.makeEphemeralTransport(), parts.settingsPath);

    GamesViewModelServices services;
    services.gamesClient = gamesClient;
    services.cloudMatchClient = std::make_shared<CloudMatchActiveSessions>(std::move(cloudMatch));
    services.membershipClient = parts.membership;
    services.persistence = parts.persistence;
    // The coordinators become children of the model (below), so they outlive the controls the
    // model holds and the store pages can reach the same pair.
    auto *refresh = new LibraryRefreshCoordinator(refreshing.librarySync, parts.scheduler,
                                                  LibraryRefreshCoordinator::Configuration{});
    // The controls made below take the coordinators by reference and do not own them. Until
    // setParent runs, nothing else owns these two objects either.
    auto *connections = new StoreConnectionsCoordinator(linking.storeConnections, parts.scheduler,
                                                        storeConfirmationTimeoutSeconds);
    services.libraryRefreshCoordinator = std::make_shared<CoordinatorLibraryRefreshControl>(*refresh);
    services.storeConnections = std::make_shared<CoordinatorStoreConnectionsControl>(*connections);
    services.configuration = GamesViewModelConfiguration::fromDeployment(
        GFNAuthConfiguration::fromSettingsFile(parts.settingsPath), sessions);
    services.localeCodeProvider = parts.localeCode;
    services.screenMaximumFramesPerSecond = parts.screenMaximumFramesPerSecond;
    services.now = parts.time.now;
    // Captures a shared pointer of its own because the model can outlive `parts`: the overload
    // without arguments passes a temporary that is gone when the call returns.
    services.applyFirstUseDefaults = [defaults = parts.defaults](StreamSettings &settings) {
        return applyPhoneChroma420Default(settings, *defaults);
    };
    services.providerLibrarySyncEnabled = true;
    auto model = std::make_unique<GamesViewModel>(std::move(services));
    refresh->setObjectName(libraryRefreshCoordinatorName);
    // QObject deletes its children in the base destructor, after the model's own members are
    // destroyed. The controls among those members therefore never refer to a deleted coordinator.
    refresh->setParent(model.get());
    connections->setObjectName(storeConnectionsCoordinatorName);
    connections->setParent(model.get());
    return model;
}

std::unique_ptr<GamesViewModel> makeGamesViewModel()
{
    return makeGamesViewModel(GamesModelParts::standard());
}

} // namespace veltrana
