#pragma once

#include "VeltranaPhone/core/Cancellation.h"
#include "VeltranaPhone/gfn/auth/AuthSession.h"
#include "VeltranaPhone/gfn/session/ActiveSessionInfo.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

// What the games view model asks of the account manager and the session service. Small
// interfaces so that scenario tests run the view model over fakes; the application serves them
// with the account manager and the session client (GamesServiceAdapters.h).
namespace veltrana {

class AuthManager;
class CloudMatchClient;

// The signed-in GFN account as the view model sees it. A QObject so that the view model and the
// work it hands out can hold it weakly.
class GamesAccount : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    [[nodiscard]] virtual std::optional<AuthSession> session() const = 0;
    // CancellationError while a sign-in, sign-out or reset runs; AuthError(noSession) without a
    // session; other renewal failures as the account manager reports them.
    virtual QCoro::Task<QString> validServiceToken(CancellationToken cancellation = {}) = 0;
    virtual QCoro::Task<QString> refreshAfterRejectedToken(QString rejectedToken,
                                                           CancellationToken cancellation = {}) = 0;
};

// The account's running sessions (GET {base}/v2/session).
class ActiveSessionsClient
{
public:
    virtual ~ActiveSessionsClient() = default;
    virtual QCoro::Task<QList<ActiveSessionInfo>> getActiveSessions(QString token, QString base,
                                                                    CancellationToken cancellation = {}) = 0;
};

// The session service's stop, offered by session clients that can end a listed session
// (DELETE {base}/v2/session/{id}). Returns once the service ended it; throws otherwise.
class ActiveSessionStopper
{
public:
    virtual ~ActiveSessionStopper() = default;
    virtual QCoro::Task<void> stopActiveSession(QString sessionId, QString token, QString base,
                                                std::optional<QString> serverIp,
                                                CancellationToken cancellation = {}) = 0;
};

// The account manager behind GamesAccount; holds it weakly and reports no session once it is gone.
class AuthManagerGamesAccount final : public GamesAccount
{
    Q_OBJECT

public:
    explicit AuthManagerGamesAccount(AuthManager *manager, QObject *parent = nullptr);

    [[nodiscard]] std::optional<AuthSession> session() const override;
    QCoro::Task<QString> validServiceToken(CancellationToken cancellation = {}) override;
    QCoro::Task<QString> refreshAfterRejectedToken(QString rejectedToken, CancellationToken cancellation = {}) override;

private:
    QPointer<AuthManager> m_manager;
};

class CloudMatchActiveSessions final : public ActiveSessionsClient, public ActiveSessionStopper
{
public:
    explicit CloudMatchActiveSessions(std::shared_ptr<CloudMatchClient> client);
    QCoro::Task<QList<ActiveSessionInfo>> getActiveSessions(QString token, QString base,
                                                            CancellationToken cancellation = {}) override;
    QCoro::Task<void> stopActiveSession(QString sessionId, QString token, QString base,
                                        std::optional<QString> serverIp,
                                        CancellationToken cancellation = {}) override;

private:
    std::shared_ptr<CloudMatchClient> m_client;
};

} // namespace veltrana
