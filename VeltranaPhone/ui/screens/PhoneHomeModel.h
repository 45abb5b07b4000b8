#pragma once

#include "VeltranaPhone/gfn/games/GameListModel.h"
#include "VeltranaPhone/gfn/games/GamesViewModel.h"
#include "VeltranaPhone/ui/screens/GameCardsModel.h"
#include "VeltranaPhone/ui/screens/HomeSections.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace veltrana {

class CloudSessionCoordinator;
class GamesAccount;

// The home page's decisions: which content shows (failure, loading, sections), the hero, the
// rows, and the end-session flow of the running games. Everything is recomputed from the view
// model on each of its changes and never stored beyond the three end-session marks.
class PhoneHomeModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    // QObject-typed so that any engine can hand them over without registering the classes.
    Q_PROPERTY(QObject *viewModel READ viewModelObject WRITE setViewModelObject NOTIFY viewModelChanged)
    Q_PROPERTY(QObject *account READ accountObject WRITE setAccountObject NOTIFY accountChanged)
    Q_PROPERTY(QObject *sessionCoordinator READ coordinatorObject WRITE setCoordinatorObject NOTIFY coordinatorChanged)

    Q_PROPERTY(Content content READ content NOTIFY contentChanged)
    Q_PROPERTY(QString failureMessage READ failureMessage NOTIFY contentChanged)

    Q_PROPERTY(bool hasHero READ hasHero NOTIFY heroChanged)
    Q_PROPERTY(HeroKind heroKind READ heroKind NOTIFY heroChanged)
    Q_PROPERTY(QVariant heroGame READ heroGame NOTIFY heroChanged)
    Q_PROPERTY(QVariant heroSession READ heroSession NOTIFY heroChanged)
    Q_PROPERTY(QString heroTitle READ heroTitle NOTIFY heroChanged)
    Q_PROPERTY(QString heroArtworkUrl READ heroArtworkUrl NOTIFY heroChanged)
    Q_PROPERTY(QString heroSubtitle READ heroSubtitle NOTIFY heroChanged)
    Q_PROPERTY(QString heroButtonTitle READ heroButtonTitle NOTIFY heroChanged)

    Q_PROPERTY(GameCardsModel *runningGames READ runningGames CONSTANT)
    Q_PROPERTY(GameCardsModel *recentGames READ recentGames CONSTANT)
    Q_PROPERTY(GameCardsModel *favoriteGames READ favoriteGames CONSTANT)
    Q_PROPERTY(GameCardsModel *freeToPlayGames READ freeToPlayGames CONSTANT)
    Q_PROPERTY(GameCardsModel *genreGames READ genreGames CONSTANT)
    Q_PROPERTY(QString genreTitle READ genreTitle NOTIFY genreChanged)

    Q_PROPERTY(bool refreshing READ isRefreshing NOTIFY refreshingChanged)
    Q_PROPERTY(QString sessionToEnd READ sessionToEnd NOTIFY endStateChanged)
    Q_PROPERTY(QString endingSessionId READ endingSessionId NOTIFY endStateChanged)
    Q_PROPERTY(QString failedSessionId READ failedSessionId NOTIFY endStateChanged)

public:
    enum class Content { Failure, Loading, Sections };
    Q_ENUM(Content)
    enum class HeroKind { Resume, Running, Recent };
    Q_ENUM(HeroKind)
    // Extra roles of the running row.
    enum RunningRole {
        SessionIdRole = GameCardsModel::FirstExtraRole,
        EndLabelRole, // "" while ending (a progress indicator shows), else the button's text
        EndingRole,
        CanEndRole,
    };

    explicit PhoneHomeModel(QObject *parent = nullptr);
    ~PhoneHomeModel() override;

    [[nodiscard]] QObject *viewModelObject() const;
    void setViewModelObject(QObject *object);
    [[nodiscard]] QObject *accountObject() const;
    void setAccountObject(QObject *object);
    [[nodiscard]] QObject *coordinatorObject() const;
    void setCoordinatorObject(QObject *object);

    [[nodiscard]] Content content() const { return m_content; }
    [[nodiscard]] QString failureMessage() const { return m_failureMessage; }

    [[nodiscard]] bool hasHero() const { return m_hero.has_value(); }
    [[nodiscard]] HeroKind heroKind() const;
    [[nodiscard]] QVariant heroGame() const;
    [[nodiscard]] QVariant heroSession() const;
    [[nodiscard]] QString heroTitle() const;
    [[nodiscard]] QString heroArtworkUrl() const;
    [[nodiscard]] QString heroSubtitle() const;
    [[nodiscard]] QString heroButtonTitle() const;

    [[nodiscard]] GameCardsModel *runningGames() { return &m_running; }
    [[nodiscard]] GameCardsModel *recentGames() { return &m_recent; }
    [[nodiscard]] GameCardsModel *favoriteGames() { return &m_favorites; }
    [[nodiscard]] GameCardsModel *freeToPlayGames() { return &m_freeToPlay; }
    [[nodiscard]] GameCardsModel *genreGames() { return &m_genre; }
    [[nodiscard]] QString genreTitle() const { return m_genreTitle; }

    [[nodiscard]] bool isRefreshing() const { return m_refreshing; }
    [[nodiscard]] QString sessionToEnd() const { return m_sessionToEnd ? m_sessionToEnd->sessionId : QString(); }
    [[nodiscard]] QString endingSessionId() const { return m_endingSessionId.value_or(QString()); }
    [[nodiscard]] QString failedSessionId() const { return m_failedSessionId.value_or(QString()); }

    // Pull-to-refresh: the library, then the active sessions; `refreshing` until both returned.
    // A second pull while one runs joins it.
    Q_INVOKABLE void refresh();
    // The failure message's retry: the whole initial load again.
    Q_INVOKABLE void retry();

    // Whether an end of that session may start now: nothing is ending here or in the
    // coordinator, and the coordinator holds no lease or only this session's GFN lease.
    Q_INVOKABLE [[nodiscard]] bool canEndSession(const QString &sessionId) const;
    // The running card's button: opens the confirmation for its listed session.
    Q_INVOKABLE void requestEnd(const QString &sessionId);
    // The confirmation's "End Session"; its "Cancel" and every other way of closing it dismiss.
    Q_INVOKABLE void confirmEnd();
    Q_INVOKABLE void dismissEnd();

    // The end of a confirmed session (also reachable without the dialog, for the app's own use).
    void endSession(const ActiveSessionInfo &session);

Q_SIGNALS:
    void viewModelChanged();
    void accountChanged();
    void coordinatorChanged();
    void contentChanged();
    void heroChanged();
    void genreChanged();
    void refreshingChanged();
    void endStateChanged();

private:
    void rebuild();
    void noteEndState();
    [[nodiscard]] QVariant runningData(const GameInfo &game, int role) const;
    static QCoro::Task<> runRefresh(QPointer<PhoneHomeModel> self);
    static QCoro::Task<> runEnd(QPointer<PhoneHomeModel> self, ActiveSessionInfo session, AuthSession account);

    QPointer<GamesViewModel> m_viewModel;
    QPointer<GamesAccount> m_account;
    QPointer<CloudSessionCoordinator> m_coordinator;
    QList<QMetaObject::Connection> m_connections;
    QList<QMetaObject::Connection> m_coordinatorConnections;

    Content m_content = Content::Sections;
    QString m_failureMessage;
    std::optional<home::Hero> m_hero;
    GameListModel m_freeToPlaySource;
    GameListModel m_genreSource;
    GameCardsModel m_running;
    GameCardsModel m_recent;
    GameCardsModel m_favorites;
    GameCardsModel m_freeToPlay;
    GameCardsModel m_genre;
    QString m_genreTitle;

    bool m_refreshing = false;
    std::optional<ActiveSessionInfo> m_sessionToEnd;
    std::optional<QString> m_endingSessionId;
    std::optional<QString> m_failedSessionId;
};

} // namespace veltrana
