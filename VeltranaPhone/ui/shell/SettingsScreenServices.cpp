/*
 * Assembles the settings tab around one games view model. Adapters turn the account, games and
 * stores into what the data actions need; these, the microphone model and the service clients then
 * feed the screen model. The constructor checks its parts, builds from the bottom up because later
 * objects take plain pointers to earlier ones, and makes the store pages last, since they listen
 * to the screen. Signals keep the microphone switch and the stream settings equal, and tell the
 * screen about account changes and running data actions.
 */
#include "VeltranaPhone/ui/shell/SettingsScreenServices.h"

#include "VeltranaPhone/core/Errors.h"
#include "VeltranaPhone/gfn/auth/AuthManager.h"
#include "VeltranaPhone/gfn/auth/GFNAuthConfiguration.h"
#include "VeltranaPhone/gfn/games/GamesViewModel.h"
#include "VeltranaPhone/gfn/library/StoreConnectionsCoordinator.h"
#include "VeltranaPhone/gfn/session/CloudMatchConfiguration.h"
#include "VeltranaPhone/platform/ApplicationActivation.h"
#include "VeltranaPhone/platform/audio/MicrophonePermission.h"
#include "VeltranaPhone/storage/AppDataManager.h"
#include "VeltranaPhone/ui/settings/text/LocaleNames.h"
#include "VeltranaPhone/ui/settings/screen/SettingsScreenModel.h"
#include "VeltranaPhone/ui/settings/model/DataActionAdapters.h"
#include "VeltranaPhone/ui/settings/model/MicrophoneSettingsModel.h"
#include "VeltranaPhone/ui/settings/model/SettingsDataActions.h"
#include "VeltranaPhone/ui/settings/model/TextInputTriggerSequenceCapture.h"
#include "VeltranaPhone/ui/shell/GamesModelBuilder.h"
#include "VeltranaPhone/ui/shell/ServiceDeployment.h"
#include "VeltranaPhone/ui/stores/LibraryRefreshRun.h"
#include "VeltranaPhone/ui/stores/StoreActions.h"
#include "VeltranaPhone/ui/stores/StoreSettingsPages.h"

#include <QLocale>
#include <QPointer>

namespace veltrana {

namespace {

// The install-to-play page's read of the membership, for as long as the model and account last.
QCoro::Task<SubscriptionInfo> readMembership(QPointer<GamesViewModel> games, QPointer<GamesAccount> account,
                                             CancellationToken token)
{
    // Weak pointers taken by value stay in the coroutine's frame. A games model that is gone by
    // now ends the read as a cancellation.
    if (!games)
        throw CancellationError();
    QCoro::Task<SubscriptionInfo> read = games->refreshSubscription(account.data(), std::move(token));
    co_return co_await std::move(read);
}

} // namespace

RequiredHooks SettingsScreenServices::Parts::requiredHooks() const
{
    // Pairs each pointer and the hub factory with its name for check(); settingsPath is not part
    // of the list.
    RequiredHooks hooks(QStringLiteral("SettingsScreenServices::Parts"));
    hooks("games", games)("account", account)("auth", auth)("providers", providers)("sessions", sessions)(
        "appData", appData)("store", store)("microphonePermission", microphonePermission)("activation", activation)(
        "systemSettings", systemSettings)("makeCaptureHub", makeCaptureHub)("claims", claims)("fullScreen", fullScreen);
    return hooks;
}

SettingsScreenServices::SettingsScreenServices(Parts parts, QObject *parent)
    : QObject(parent), m_parts(std::move(parts))
{
    // Has to come before the first dereference, just below: the rest of the constructor uses these
    // pointers without testing them.
    m_parts.requiredHooks().check();
    GamesViewModel &games = *m_parts.games;
    // The adapters are handed on as plain pointers. The class declares them before m_dataActions,
    // so they are destroyed after it; reordering the members would break that.
    m_accountAdapter = std::make_unique<AuthManagerDataActionAccount>(*m_parts.auth);
    m_gamesAdapter = std::make_unique<GamesViewModelDataActionGames>(games, m_parts.account);
    m_storesAdapter = std::make_unique<AppDataStores>(*m_parts.appData, *m_parts.store);

    SettingsDataActions::Parts actions;
    actions.providers = m_parts.providers;
    actions.sessions = m_parts.sessions;
    actions.account = m_accountAdapter.get();
    actions.games = m_gamesAdapter.get();
    actions.stores = m_storesAdapter.get();
    m_dataActions = std::make_unique<SettingsDataActions>(std::move(actions));

    MicrophoneSettingsModel::Parts microphone;
    microphone.permission = m_parts.microphonePermission;
    microphone.activation = m_parts.activation;
    microphone.systemSettings = m_parts.systemSettings;
    // Starts from the stream settings' flag, so the switch and the record already agree when the
    // handlers below are connected.
    m_microphone = std::make_unique<MicrophoneSettingsModel>(std::move(microphone), games.streamSettings().micEnabled);

    const CloudMatchConfiguration sessions = CloudMatchConfiguration::fromSettingsFile(m_parts.settingsPath);
    const GamesViewModelConfiguration deployment =
        GamesViewModelConfiguration::fromDeployment(GFNAuthConfiguration::fromSettingsFile(m_parts.settingsPath), sessions);
    SettingsServices services;
    services.viewModel = &games;
    services.account = m_parts.account;
    services.providers = m_parts.providers;
    // A plain pointer taken from the temporary shared pointer stays valid because the shared
    // holder keeps its own reference. The screen model thus relies on that holder living longer.
    services.serverInfo = SharedServiceClients::serverInfoClient().get();
    services.zones = SharedServiceClients::zoneClient().get();
    services.microphone = m_microphone.get();
    services.dataActions = m_dataActions.get();
    services.fullScreen = m_parts.fullScreen;
    services.builtInIdpId = deployment.builtInIdpId;
    services.defaultBaseURL = deployment.defaultSessionBaseURL;
    // The network test probes the deployment's own hosts, which may be signed by its own CA.
    services.trustedCertificates = SharedServiceClients::deployment().trustedCertificates;
    services.serviceDomain = sessions.serviceDomain;
    // The interface language names the minutes, languages and countries, as the texts do.
    services.displayLocaleTag = settingsDisplayLocaleTag();
    m_screen = std::make_unique<SettingsScreenModel>(std::move(services));

    // The chord page's capture polls a hub of its own, pumped here on the main thread.
    m_screen->fields()->setCaptureFactory([makeHub = m_parts.makeCaptureHub, claims = m_parts.claims](
                                              ControllerButtonSequence sequence, OverlayTriggerButton overlay,
                                              bool steamGesture) {
        // Each capture asks for a hub of its own. The controllers function below holds it, so the
        // hub lives at least as long as that function.
        std::shared_ptr<GameControllerHub> hub = makeHub();
        TextInputTriggerSequenceCapture::Parts capture;
        capture.controllers = [hub] {
            hub->pump();
            return hub->controllers();
        };
        const TimeSource time = TimeSource::system();
        capture.now = time.now;
        capture.sleep = time.sleep;
        capture.claims = claims;
        return std::make_unique<TextInputTriggerSequenceCapture>(std::move(capture), sequence, overlay, steamGesture);
    });

    // The switch and the record's flag are one setting: each follows the other.
    MicrophoneSettingsModel *mic = m_microphone.get();
    StreamSettingsFields *fields = m_screen->fields();
    // The comparison stops the two handlers from setting each other off without end. Say the
    // switch goes on while the record says off: the record is set to on, and when
    // streamSettingsChanged follows, the handler below finds both on and does nothing.
    connect(mic, &MicrophoneSettingsModel::isEnabledChanged, this, [mic, fields] {
        if (fields->micEnabled() != mic->isEnabled())
            fields->setMicEnabled(mic->isEnabled());
    });
    connect(&games, &GamesViewModel::streamSettingsChanged, this, [mic, fields] {
        if (fields->micEnabled() != mic->isEnabled())
            mic->setIsEnabled(fields->micEnabled());
    });
    // With the screen as receiver, this connection ends when the screen is destroyed, though the
    // account manager lives on.
    connect(m_parts.auth, &AuthManager::sessionChanged, m_screen.get(), &SettingsScreenModel::accountChanged);
    // The screen reports the data actions' runs as busy, as it reports a service switch.
    connect(m_dataActions.get(), &SettingsDataActions::isPerformingDataActionChanged, m_screen.get(),
            [screen = m_screen.get(), actions = m_dataActions.get()] {
                screen->setPerformingDataAction(actions->isPerformingDataAction());
            });
    makeStorePages();
}

void SettingsScreenServices::makeStorePages()
{
    GamesViewModel &games = *m_parts.games;
    // Looked up by type and object name among the direct children, so one with the same name
    // deeper in the tree is not picked up.
    auto *connections = games.findChild<StoreConnectionsCoordinator *>(storeConnectionsCoordinatorName,
                                                                       Qt::FindDirectChildrenOnly);
    auto *refresh = games.findChild<LibraryRefreshCoordinator *>(libraryRefreshCoordinatorName,
                                                                 Qt::FindDirectChildrenOnly);
    // A games view model made by makeGamesViewModel holds both; without them the store rows
    // would do nothing.
    RequiredHooks(QStringLiteral("SettingsScreenServices::Parts::games"))(
        "storeConnectionsCoordinator", connections)("libraryRefreshCoordinator", refresh)
        .check();
    // Kept as members because the pages below take plain pointers to them; both are declared
    // before m_storePages and so outlive it.
    m_storeActions = std::make_unique<GamesViewModelStoreActions>(games, m_parts.account);
    m_refreshRun = std::make_unique<CoordinatorRefreshRun>(*refresh);
    StoreSettingsPages::Parts pages;
    pages.connections = connections;
    pages.refresh = m_refreshRun.get();
    pages.actions = m_storeActions.get();
    // The lambda is no coroutine itself: it copies its weak pointers into readMembership(), so a
    // read in progress does not depend on the lambda staying alive.
    pages.readSubscription = [games = QPointer<GamesViewModel>(&games),
                              account = QPointer<GamesAccount>(m_parts.account)](CancellationToken token) {
        return readMembership(games, account, std::move(token));
    };
    pages.accountURL = StoreSettingsPages::accountURLFromSettingsFile(m_parts.settingsPath);
    m_storePages = std::make_unique<StoreSettingsPages>(std::move(pages));
    connect(m_screen.get(), &SettingsScreenModel::libraryRefreshRequested, m_storePages.get(),
            &StoreSettingsPages::refreshLibrary);
}

// Defined here and not in the header, where the types behind the unique pointers are only
// declared: deleting them needs the full types.
SettingsScreenServices::~SettingsScreenServices() = default;

QObject *SettingsScreenServices::screenObject() const
{
    // The conversion to QObject needs the full class, which the header only declares. The pointer
    // is set in the constructor and not replaced, as a CONSTANT property requires.
    return m_screen.get();
}

QObject *SettingsScreenServices::storePagesObject() const
{
    return m_storePages.get();
}

} // namespace veltrana
