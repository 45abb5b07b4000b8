#pragma once

#include "VeltranaPhone/core/Cancellation.h"
#include "VeltranaPhone/coordination/CloudSessionCoordinator.h"
#include "VeltranaPhone/core/RequiredHooks.h"
#include "VeltranaPhone/core/TimeSource.h"
#include "VeltranaPhone/gfn/games/GamesServices.h"
#include "VeltranaPhone/gfn/games/GamesViewModel.h"
#include "VeltranaPhone/gfn/session/ActiveSessionInfo.h"
#include "VeltranaPhone/gfn/session/SessionInfo.h"
#include "VeltranaPhone/model/GameInfo.h"
#include "VeltranaPhone/ui/shell/PhoneMetrics.h"

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace veltrana {

class CloudSessionCoordinator;
class GamesAccount;
class GamesViewModel;
class PhoneMainTabState;
class PreferencesStore;
struct ResumableSession;

// What the main tab view is built over; the app makes one (`shellServices` in QML), tests their own.
class ShellServices final : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application")
    // The screens read the account and the session coordinator the tab view is built over.
    Q_PROPERTY(veltrana::GamesAccount *account READ account CONSTANT)
    Q_PROPERTY(veltrana::CloudSessionCoordinator *sessionCoordinator READ sessionCoordinator CONSTANT)

public:
    struct Parts
    {
        // Both must outlive every tab view.
        GamesAccount *account = nullptr;
        CloudSessionCoordinator *sessionCoordinator = nullptr;
        std::function<std::unique_ptr<GamesViewModel>()> makeGamesViewModel;
        // The memory life cycle's stream opening and closing.
        std::function<void()> streamWillOpen;
        std::function<void()> streamDidClose;
        // Holds the one-time resolution default's flag.
        std::shared_ptr<PreferencesStore> defaults;
        // (long side, short side) of the screen in device pixels; (0, 0) without one.
        std::function<std::pair<int, int>()> screenNativeSize;
        NowFunction now;

        // Every hook above is required.
        [[nodiscard]] RequiredHooks requiredHooks() const;
    };

    // Throws MissingHookError when `parts` lacks a hook.
    explicit ShellServices(Parts parts, QObject *parent = nullptr);
    [[nodiscard]] const Parts &parts() const { return m_parts; }
    [[nodiscard]] GamesAccount *account() const { return m_parts.account; }
    [[nodiscard]] CloudSessionCoordinator *sessionCoordinator() const { return m_parts.sessionCoordinator; }

Q_SIGNALS:
    // A tab view built its state over these services (the stream presentation follows it).
    void tabViewInstalled(veltrana::PhoneMainTabState *state);

private:
    Parts m_parts;
};

// The game tile callbacks of the home, library and store screens. QML calls them with the game
// as the cards hand it out (a GameInfo) or with its identifier (the game lists' "id" role):
//   showDetail(gameId) opens the game's detail sheet;
//   play(gameId) opens the stream screen for it, taking over the account's listed session of the
//   game when there is one.
// A game that the view model does not hold does nothing.
class PhoneGameActions final : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("given by the main tab view")

public:
    explicit PhoneGameActions(PhoneMainTabState &state);

    Q_INVOKABLE void showDetail(const QVariant &game);
    Q_INVOKABLE void play(const QVariant &game);

private:
    PhoneMainTabState &m_state;
};

// The main tab view's state and decisions: which game's detail sheet is open, which game the
// stream screen is presented for and which server session it is to take over or reconnect to;
// the first data load, the reactions to the application going to the background and coming
// back, persisting changed stream settings, the resolution default and the catalog screens'
// sizes by width. Made once per tab view, which keeps the first games view model it builds.
// Main thread.
class PhoneMainTabState : public QObject, public QQmlParserStatus
{
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(veltrana::ShellServices *services READ services WRITE setServices NOTIFY installed)
    Q_PROPERTY(bool loadsRemoteData READ loadsRemoteData WRITE setLoadsRemoteData NOTIFY installed)
    Q_PROPERTY(veltrana::GamesViewModel *games READ games NOTIFY installed)
    Q_PROPERTY(veltrana::PhoneGameActions *actions READ actions CONSTANT)
    // The controller navigation coordinator of the screens; none until it exists.
    Q_PROPERTY(QObject *navigation READ navigation CONSTANT)
    Q_PROPERTY(double width READ width WRITE setWidth NOTIFY metricsChanged)
    Q_PROPERTY(double cardWidth READ cardWidth NOTIFY metricsChanged)
    Q_PROPERTY(double gridMinimum READ gridMinimum NOTIFY metricsChanged)
    Q_PROPERTY(double heroHeight READ heroHeight NOTIFY metricsChanged)
    Q_PROPERTY(bool showsDetail READ showsDetail NOTIFY selectedGameChanged)
    Q_PROPERTY(QString selectedGameId READ selectedGameId NOTIFY selectedGameChanged)
    Q_PROPERTY(QString selectedGameTitle READ selectedGameTitle NOTIFY selectedGameChanged)
    // The detail sheet's game as a GameInfo, for the detail page; empty while no sheet shows.
    Q_PROPERTY(QVariant selectedGameValue READ selectedGameValue NOTIFY selectedGameChanged)
    Q_PROPERTY(bool presentsStream READ presentsStream NOTIFY gameToPlayChanged)
    Q_PROPERTY(QString gameToPlayId READ gameToPlayId NOTIFY gameToPlayChanged)
    // The settings tab's models, given by the app over this view's games model; none in tests.
    Q_PROPERTY(QObject *settings READ settings WRITE setSettings NOTIFY settingsChanged)

public:
    explicit PhoneMainTabState(QObject *parent = nullptr);
    // For C++ callers: installed at once.
    PhoneMainTabState(ShellServices *services, bool loadsRemoteData, QObject *parent = nullptr);
    ~PhoneMainTabState() override;

    void classBegin() override {}
    void componentComplete() override;

    [[nodiscard]] ShellServices *services() const { return m_services; }
    void setServices(ShellServices *services);
    [[nodiscard]] bool loadsRemoteData() const { return m_loadsRemoteData; }
    void setLoadsRemoteData(bool loads);
    [[nodiscard]] GamesViewModel *games() const { return m_games.get(); }
    [[nodiscard]] PhoneGameActions *actions() const { return m_actions.get(); }
    [[nodiscard]] QObject *navigation() const { return nullptr; }
    [[nodiscard]] QObject *settings() const { return m_settings; }
    void setSettings(QObject *settings)
    {
        if (m_settings == settings)
            return;
        m_settings = settings;
        Q_EMIT settingsChanged();
    }

    [[nodiscard]] const PhoneMetrics &metrics() const { return m_metrics; }
    [[nodiscard]] double width() const { return m_width; }
    void setWidth(double width);
    [[nodiscard]] double cardWidth() const { return m_metrics.cardWidth; }
    [[nodiscard]] double gridMinimum() const { return m_metrics.gridMinimum; }
    [[nodiscard]] double heroHeight() const { return m_metrics.heroHeight; }

    [[nodiscard]] const std::optional<GameInfo> &selectedGame() const { return m_selectedGame; }
    [[nodiscard]] const std::optional<GameInfo> &pendingPlay() const { return m_pendingPlay; }
    [[nodiscard]] const std::optional<GameInfo> &gameToPlay() const { return m_gameToPlay; }
    [[nodiscard]] const std::optional<ActiveSessionInfo> &sessionToResume() const { return m_sessionToResume; }
    [[nodiscard]] const std::optional<SessionInfo> &directSessionToResume() const { return m_directSessionToResume; }
    [[nodiscard]] bool showsDetail() const { return m_selectedGame.has_value(); }
    [[nodiscard]] QString selectedGameId() const { return m_selectedGame ? m_selectedGame->id : QString(); }
    [[nodiscard]] QString selectedGameTitle() const { return m_selectedGame ? m_selectedGame->title : QString(); }
    [[nodiscard]] QVariant selectedGameValue() const
    {
        return m_selectedGame ? QVariant::fromValue(*m_selectedGame) : QVariant();
    }
    [[nodiscard]] bool presentsStream() const { return m_gameToPlay.has_value(); }
    [[nodiscard]] QString gameToPlayId() const { return m_gameToPlay ? m_gameToPlay->id : QString(); }

    // The game of that identifier among the catalog, the library and the running sessions' games.
    [[nodiscard]] std::optional<GameInfo> gameWithId(const QString &gameId) const;

    // ---- Handlers of the screens ----
    void showDetail(const GameInfo &game);
    void play(const GameInfo &game);
    void resume(const ResumableSession &session);
    void playFromDetail(const GameInfo &game);
    // The home hero's resume of the view model's resumable session; nothing without one.
    Q_INVOKABLE void resumeLeftSession();
    Q_INVOKABLE void playFromDetail(const QString &gameId);
    // The detail page's Play: the game as the page hands it out, its chosen store first.
    Q_INVOKABLE void playGameFromDetail(const QVariant &game);
    // The sheet closed (by its own dismissal or after its Play).
    Q_INVOKABLE void detailDidDismiss();
    // The sheet is being closed by the user: the same as its dismissal.
    Q_INVOKABLE void closeDetail();

    // ---- The stream screen's reports ----
    Q_INVOKABLE void streamDidDismiss();
    void streamDidLeave(const GameInfo &game, const SessionInfo &session);

    // ---- Life cycle ----
    // The view came on screen: the first data load (once per appearance).
    Q_INVOKABLE void appear();
    // The view left the screen: the load and a running foreground refresh end.
    Q_INVOKABLE void disappear();
    void applyApplicationState(Qt::ApplicationState state);

Q_SIGNALS:
    void installed();
    void metricsChanged();
    void selectedGameChanged();
    void gameToPlayChanged();
    void settingsChanged();
    // The initial load's task ended (loaded, stale or cancelled).
    void initialLoadFinished();

private:
    static QCoro::Task<> runInitialLoad(QPointer<PhoneMainTabState> self, CancellationToken token);
    static QCoro::Task<> refreshActiveSessionsAfterClose(QPointer<GamesViewModel> games, GamesAccount *account);
    void install();
    void setSelectedGame(std::optional<GameInfo> game);
    void setGameToPlay(std::optional<GameInfo> game);
    void handleGameToPlayChange();
    void applyResolutionDefault();

    QPointer<ShellServices> m_services;
    QPointer<QObject> m_settings;
    bool m_loadsRemoteData = true;
    bool m_installed = false;
    std::unique_ptr<GamesViewModel> m_games;
    std::unique_ptr<PhoneGameActions> m_actions;
    double m_width = 0;
    PhoneMetrics m_metrics;
    std::optional<GameInfo> m_selectedGame;
    std::optional<GameInfo> m_pendingPlay;
    std::optional<GameInfo> m_gameToPlay;
    std::optional<ActiveSessionInfo> m_sessionToResume;
    std::optional<SessionInfo> m_directSessionToResume;
    QStringList m_offeredResolutions;
    std::unique_ptr<CancellationSource> m_initialLoad;
};

} // namespace veltrana
