/*
 * Puts up and takes down the stream screen as the tab state's game to play comes and goes.
 * follow() reacts to each change: it dismisses the screen that is up, then present() builds a new
 * client, controller, session, model and presenter for the wanted game. The screen reports back to
 * the tab state through hooks, and GamesViewModelStreamGames lets the session reach the games view
 * model. The controller is shared by raw pointer, so it is made before the screen and released
 * after it.
 */
#include "VeltranaPhone/ui/shell/StreamPresentation.h"

#include "VeltranaPhone/coordination/CloudSessionCoordinator.h"
#include "VeltranaPhone/gfn/auth/AuthManager.h"
#include "VeltranaPhone/gfn/auth/GFNAuthConfiguration.h"
#include "VeltranaPhone/gfn/games/GamesViewModel.h"
#include "VeltranaPhone/gfn/session/CloudMatchClient.h"
#include "VeltranaPhone/gfn/session/CloudMatchConfiguration.h"
#include "VeltranaPhone/gfn/session/CloudMatchRequests.h"
#include "VeltranaPhone/gfn/session/GFNServerInfo.h"
#include "VeltranaPhone/gfn/session/SessionOrchestrationScheduler.h"
#include "VeltranaPhone/gfn/session/SessionOrchestrator.h"
#include "VeltranaPhone/ui/shell/PhoneMainTabState.h"
#include "VeltranaPhone/ui/shell/PhoneMetrics.h"
#include "VeltranaPhone/ui/stream/overlay/AdMediaBackend.h"
#include "VeltranaPhone/ui/stream/screen/StreamScreenPresenter.h"
#include "VeltranaPhone/ui/stream/screen/StreamScreenSessionBackend.h"
#include "VeltranaPhone/ui/stream/session/StreamSessionAdapters.h"
#include "VeltranaPhone/ui/stream/session/StreamViewSession.h"

#include <QQuickView>
#include <QScreen>
#include <QTimer>

namespace veltrana {

namespace {

// Both values go unchanged to the SessionOrchestrator that each presentation makes.
constexpr double pollIntervalSeconds = 2.0;
constexpr int maximumReconnectAttempts = 3;

// The fields are matched by position, so their order must follow the declaration of
// SavedSessionRecord. lastFrom() lists the same twelve in the same order, which lets a record
// survive the way there and back.
SavedSessionRecord savedFrom(const LastSessionRecord &record)
{
    return {record.sessionId, record.serverIp, record.controlServerIp, record.appId, record.base,
            record.routingZoneUrl, record.clientId, record.deviceId, record.createdAt, record.sessionStartedAt,
            record.idpId, record.userId};
}

LastSessionRecord lastFrom(const SavedSessionRecord &record)
{
    return {record.sessionId, record.serverIp, record.controlServerIp, record.appId, record.base,
            record.routingZoneUrl, record.clientId, record.deviceId, record.createdAt, record.sessionStartedAt,
            record.idpId, record.userId};
}

// The stream screen's question before sessions are ended for a new one; no screen, no.
QCoro::Task<bool> askToEndSessions(QPointer<StreamScreenModel> screen, QList<ActiveSessionInfo> sessions,
                                   QPointer<GamesViewModel> games)
{
    if (!screen)
        co_return false;
    // The question names the running games as the catalog does, not by their app numbers.
    const auto titleOf = [games](const QString &appId) -> std::optional<QString> {
        // The catalog may go away while the question is open; a missing title is then the answer,
        // as for an app number that no variant has.
        if (!games)
            return std::nullopt;
        // The first variant with exactly this app number wins, and the title is that of its game,
        // not of the variant.
        for (const GameInfo &game : games->mainGames())
            for (const GameVariant &variant : game.variants)
                if (variant.appId == appId)
                    return game.title;
        return std::nullopt;
    };
    const AsyncResult<bool> answer = screen->askToEndSessions(sessions, titleOf);
    co_return co_await answer;
}

} // namespace

// The methods test m_games before use, as a session may call them after the view model is gone.
// Changes are then dropped and optional results are empty.
GamesViewModelStreamGames::GamesViewModelStreamGames(GamesViewModel *games, GamesAccount *account)
    : m_games(games), m_account(account)
{
}

std::optional<SavedSessionRecord> GamesViewModelStreamGames::lastSession() const
{
    if (!m_games || !m_games->lastSession())
        return std::nullopt;
    return savedFrom(*m_games->lastSession());
}

void GamesViewModelStreamGames::saveLastSession(SavedSessionRecord record)
{
    if (m_games)
        m_games->saveLastSession(lastFrom(record));
}

void GamesViewModelStreamGames::clearLastSession()
{
    if (m_games)
        m_games->clearLastSession();
}

void GamesViewModelStreamGames::clearResumableSession()
{
    if (m_games)
        m_games->clearResumableSession();
}

void GamesViewModelStreamGames::markSessionStopped(QString sessionId)
{
    if (m_games)
        m_games->markSessionStopped(sessionId);
}

void GamesViewModelStreamGames::markSessionStoppedForAccount(QString sessionId, QString idpId, QString userId)
{
    if (m_games)
        m_games->markSessionStoppedForAccount(sessionId, idpId, userId);
}

void GamesViewModelStreamGames::markRecentlyPlayed(GameInfo game)
{
    // Only the id is passed on; the rest of the game is not used.
    if (m_games)
        m_games->markRecentlyPlayed(game.id);
}

std::optional<SubscriptionInfo> GamesViewModelStreamGames::subscription() const
{
    return m_games ? m_games->subscription() : std::nullopt;
}

QCoro::Task<std::optional<GameInfo>> GamesViewModelStreamGames::fetchVariantStatus(GameInfo game)
{
    if (!m_games)
        co_return std::nullopt;
    QCoro::Task<std::optional<GameInfo>> fetch = m_games->fetchVariantStatus(std::move(game), m_account.data());
    co_return co_await std::move(fetch);
}

QCoro::Task<SubscriptionInfo> GamesViewModelStreamGames::refreshSubscription()
{
    // The result type has no empty value, so a missing view model is reported as a cancellation
    // instead of an invented subscription.
    if (!m_games)
        throw CancellationError();
    QCoro::Task<SubscriptionInfo> refresh = m_games->refreshSubscription(m_account.data());
    co_return co_await std::move(refresh);
}

QCoro::Task<> GamesViewModelStreamGames::refreshActiveSessions()
{
    if (!m_games)
        co_return;
    QCoro::Task<> refresh = m_games->refreshActiveSessions(m_account.data());
    co_await std::move(refresh);
}

// Some parts are left out because present() copes without them: a missing videoCapabilities, for
// one, is replaced by detection on this machine.
RequiredHooks StreamPresentation::Parts::requiredHooks() const
{
    RequiredHooks hooks(QStringLiteral("StreamPresentation::Parts"));
    hooks("auth", auth)("account", account)("coordinator", coordinator)("makeEphemeralTransport", makeEphemeralTransport)(
        "deviceId", deviceId)("maximumOutputChannels", maximumOutputChannels)("fetchServerInfo", fetchServerInfo)(
        "streamEnvironment", streamEnvironment)("controllerPreferences", controllerPreferences)(
        "controllerMotion", controllerMotion)("controllerHaptics", controllerHaptics)(
        "streamDidStartStreaming", streamDidStartStreaming)("streamDidStopStreaming", streamDidStopStreaming);
    return hooks;
}

StreamPresentation::StreamPresentation(PhoneMainTabState *tabs, Parts parts, QObject *parent)
    : QObject(parent), m_tabs(tabs), m_parts(std::move(parts))
{
    m_parts.requiredHooks().check();
    connect(tabs, &PhoneMainTabState::gameToPlayChanged, this, &StreamPresentation::follow);
    // The signal reports later changes only; this call presents a game that was already set when
    // the object was made.
    follow();
}

// Closes the screen without going through dismiss(), whose delayed release is tied to this object
// and would not fire once it is destroyed.
StreamPresentation::~StreamPresentation()
{
    if (m_screen)
        m_screen->close();
}

void StreamPresentation::end()
{
    // dismiss() uses the screen without a test of its own, so it must be called only while one is
    // up.
    if (m_screen)
        dismiss();
}

// With a screen up, a change from one game to another dismisses and presents, and a change to none
// only dismisses. With no screen up, a game presents and none does nothing.
void StreamPresentation::follow()
{
    const bool wanted = m_tabs && m_tabs->gameToPlay().has_value();
    // A new play request while a screen is up replaces it: each presentation starts clean.
    if (m_screen)
        dismiss();
    if (wanted)
        present();
}

// Expects no screen to be up and a game to be set, which follow() ensures. The order of the steps
// matters: the controller comes before everything that takes its pointer, and the session before
// the model that will own it.
void StreamPresentation::present()
{
    GamesViewModel *games = m_tabs->games();
    if (!games)
        return;
    // Asked for at each presentation, so the client, the headers and the port of one stream come
    // from the same configuration.
    const CloudMatchConfiguration sessions = CloudMatchConfiguration::fromSettingsFile(m_parts.settingsPath);
    const GamesViewModelConfiguration deployment = GamesViewModelConfiguration::fromDeployment(
        GFNAuthConfiguration::fromSettingsFile(m_parts.settingsPath), sessions);

    // A session client and an orchestrator of this presentation's own.
    const std::shared_ptr<HTTPTransport> transport = m_parts.makeEphemeralTransport();
    CloudMatchClient::Dependencies matching;
    matching.transport = transport;
    matching.time = TimeSource::system();
    matching.deviceId = m_parts.deviceId;
    // Qt gives the offset in seconds east of UTC: two hours ahead is 7200, which becomes 7200000
    // milliseconds, and places west of UTC give negative values. It is worked out at each call, so
    // a change to summer time is followed.
    matching.timezoneOffsetMilliseconds = [] { return qint64(QDateTime::currentDateTime().offsetFromUtc()) * 1000; };
    matching.maximumOutputChannels = m_parts.maximumOutputChannels;
    matching.configuration = sessions;
    // A partner's account streams from the service its discovery named, outside the domain.
    matching.signedInServiceBase = signedInStreamingService(m_parts.auth);
    // Shared, because both the session service and the orchestrator below use this one client.
    auto client = std::make_shared<CloudMatchClient>(std::move(matching));

    const std::function<LocalVideoCapabilities(ColorModePreference)> videoCapabilities =
        m_parts.videoCapabilities ? m_parts.videoCapabilities : &LocalVideoCapabilities::detectOnThisMachine;
    GFNStreamControllerEnvironment environment = m_parts.streamEnvironment();
    // The session asks for the bit depth the answer then announces: both from one probe.
    environment.videoCapabilities = videoCapabilities;
    // Owned here, while the stream connection, the backend and the layers receive only the raw
    // pointer. It therefore has to live until the screen that holds them is gone.
    m_controller = std::make_unique<GFNStreamController>(std::move(environment));

    StreamViewSessionParts parts;
    // Dereferenced without a test: follow() calls this method only when a game is set.
    parts.game = *m_tabs->gameToPlay();
    parts.settings = games->sessionStreamSettings();
    parts.existingSession = m_tabs->sessionToResume();
    parts.directSession = m_tabs->directSessionToResume();
    parts.account = std::make_shared<AuthManagerStreamAccount>(m_parts.auth);
    parts.games = std::make_shared<GamesViewModelStreamGames>(games, m_parts.account);
    parts.coordinator = m_parts.coordinator;
    parts.service = std::make_shared<CloudMatchStreamSessionService>(client);
    parts.stream = std::make_shared<GFNStreamConnection>(m_controller.get());
    parts.orchestrator = std::make_shared<SessionOrchestrator>(client, SessionOrchestrationScheduler::standard(),
                                                               pollIntervalSeconds, maximumReconnectAttempts);
    parts.defaultSessionBaseURL = deployment.defaultSessionBaseURL;
    parts.serviceDomain = sessions.serviceDomain;
    parts.serviceIdpId = deployment.builtInIdpId;
    parts.now = [] { return QDateTime::currentDateTimeUtc(); };
    parts.uuid = TimeSource::system().uuid;
    parts.fetchServerInfo = m_parts.fetchServerInfo;
    parts.videoCapabilities = videoCapabilities;
    parts.adReportTransport = transport;
    parts.sessionServerPort = sessions.sessionServerPort;
    // The configuration is captured by value, since the session calls this after present() has
    // returned.
    parts.requestHeaders = [sessions](QString token, QString clientId, QString deviceId) {
        return cloudmatch::requestHeaders(sessions, token, clientId, deviceId, true);
    };
    // Queued: the screen reports from inside its own handlers, which must not see it destroyed.
    QPointer<PhoneMainTabState> tabs = m_tabs;
    parts.onDismiss = [tabs] {
        // The tab state is also the timer's context, so a report still waiting when it is
        // destroyed is dropped. The screen itself is taken down when a change of the game to play
        // reaches follow().
        QTimer::singleShot(0, tabs, [tabs] {
            if (tabs)
                tabs->streamDidDismiss();
        });
    };
    // The screen's model is made after its session side, which asks it before ending sessions.
    auto screenModel = std::make_shared<QPointer<StreamScreenModel>>();
    // Captures the shared holder, not the pointer in it, which is still null here and is filled in
    // once the model exists. The holder does not own the model, so the session and the model do
    // not keep each other alive. A question asked without a model is answered with no.
    parts.confirmEndingSessions = [screenModel, catalog = QPointer<GamesViewModel>(games)](QList<ActiveSessionInfo> sessions) {
        return askToEndSessions(*screenModel, std::move(sessions), catalog);
    };
    StreamScreenSessionBackend::Hooks hooks;
    // Called directly, not queued, so the game and the session reach the tab state before the
    // screen is dismissed by a later turn of the event loop.
    hooks.onLeave = [tabs](GameInfo game, SessionInfo session) {
        if (tabs)
            tabs->streamDidLeave(game, session);
    };
    // The level chosen in the pause menu is the one the next stream starts with; the tab view
    // stores every change of the settings.
    hooks.saveStatsMode = [held = QPointer<GamesViewModel>(games)](StreamStatsMode mode) {
        if (!held)
            return;
        // Starts from the settings as they are now, not from those the stream began with, so that
        // only the statistics level changes and other edits made meanwhile are kept.
        StreamSettings settings = held->streamSettings();
        settings.statsMode = mode;
        held->setStreamSettings(settings);
    };
    hooks.streamDidStartStreaming = m_parts.streamDidStartStreaming;
    hooks.streamDidStopStreaming = m_parts.streamDidStopStreaming;

    // Ownership runs inwards: the presenter owns the model, the model the backend, and the backend
    // the session. Releasing the presenter therefore releases them all, but not the controller.
    auto backend = std::make_unique<StreamScreenSessionBackend>(std::make_unique<StreamViewSession>(std::move(parts)),
                                                                m_controller.get(), std::move(hooks));
    auto model = std::make_unique<StreamScreenModel>(std::move(backend));
    *screenModel = model.get();
    // The layers are attached before the model moves into the presenter; they need the controller
    // made above.
    model->setLayers(makeLayers(games));
    m_screen = std::make_unique<StreamScreenPresenter>(
        std::move(model), StreamScreenPresenter::Options{m_parts.fullScreen, m_parts.windowSize});
    ++m_presentations;
    // Without a window manager (a kiosk session, a test display) nobody honours the full-screen
    // request, so the window starts at the screen's size itself.
    if (m_parts.fullScreen && m_screen->view().screen())
        m_screen->view().setGeometry(m_screen->view().screen()->geometry());
    // Locked before the window opens and undone in dismiss(), so each presentation must end there
    // to give the orientation back.
    OrientationMask::lockStreamOrientation();
    // A failed load is only logged. The presenter stays in m_screen, so end() and follow() can
    // still dismiss it, and the change is announced as usual.
    if (!m_screen->open())
        qWarning("stream screen did not load: %s", qPrintable(m_screen->errors().join(u'\n')));
    emit screenChanged();
}

std::unique_ptr<StreamScreenLayers> StreamPresentation::makeLayers(GamesViewModel *games) const
{
    StreamScreenLayers::Parts layers;
    layers.controller = m_controller.get();
    // The certificates are captured by value, as the layers may ask for a player long after this
    // call. They are added to the default authorities, so servers that those cover still work.
    layers.makeAdvertMedia = [trust = m_parts.trustedCertificates]() -> std::unique_ptr<AdMediaBackend> {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setCaCertificates(tls.caCertificates() + trust);
        return std::make_unique<QtAdMediaBackend>(tls);
    };
    layers.touchControls.preferences = m_parts.controllerPreferences;
    layers.touchControls.layoutsDirectory = m_parts.controllerLayoutsDirectory;
    layers.touchControls.motion = m_parts.controllerMotion;
    layers.touchControls.haptics = m_parts.controllerHaptics;
    auto made = std::make_unique<StreamScreenLayers>(std::move(layers));
    // The server automatic routing chose, named where the statistics have no zone of their own.
    StreamScreenLayers *held = made.get();
    // No games view model or no known server gives an empty id, which clears an earlier one.
    const auto follow = [held, games = QPointer<GamesViewModel>(games)] {
        held->setAutomaticServerId(games ? games->currentVpcId().value_or(QString()) : QString());
    };
    // The layers are the context object, so Qt drops the connection when they are destroyed and
    // the raw pointer in the lambda is not used afterwards.
    connect(games, &GamesViewModel::currentVpcIdChanged, held, follow);
    // Runs the lambda above, not the member function of the same name, to set the server already
    // known; the signal brings only later changes.
    follow();
    return made;
}

// Needs a screen to be up.
void StreamPresentation::dismiss()
{
    // Both members are emptied first. If closing or the signal leads back into end() or follow(),
    // they find no screen and do not dismiss it twice.
    std::unique_ptr<StreamScreenPresenter> screen = std::move(m_screen);
    std::unique_ptr<GFNStreamController> controller = std::move(m_controller);
    screen->close();
    OrientationMask::restoreDefaultOrientation();
    // Sent while the old presenter still exists but m_screen is already empty, so listeners see no
    // screen.
    emit screenChanged();
    // Released from the event loop: the close may have come from inside the screen's handlers.
    auto held = std::make_shared<std::pair<std::unique_ptr<StreamScreenPresenter>, std::unique_ptr<GFNStreamController>>>(
        std::move(screen), std::move(controller));
    // The shared pointer makes the lambda copyable, which it would not be if it held the two
    // unique pointers itself.
    QTimer::singleShot(0, this, [held] {
        // The screen goes first because its parts point to the controller. Left to itself, a
        // std::pair destroys its second member before its first, which is the wrong way round
        // here.
        held->first.reset();
        held->second.reset();
    });
}

} // namespace veltrana
