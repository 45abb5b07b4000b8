#pragma once

#include "VeltranaPhone/coordination/CloudSessionCoordinator.h"
#include "VeltranaPhone/core/Cancellation.h"
#include "VeltranaPhone/core/RequiredHooks.h"
#include "VeltranaPhone/core/SharedTask.h"
#include "VeltranaPhone/gfn/session/CloudMatchRequests.h"
#include "VeltranaPhone/gfn/session/GFNServerInfo.h"
#include "VeltranaPhone/gfn/session/SessionAdStateParsing.h"
#include "VeltranaPhone/gfn/session/SessionOrchestrator.h"
#include "VeltranaPhone/gfn/stream/StreamOverlayState.h"
#include "VeltranaPhone/media/LocalVideoCapabilities.h"
#include "VeltranaPhone/net/HTTPTransport.h"
#include "VeltranaPhone/ui/stream/session/LoadingPhase.h"
#include "VeltranaPhone/ui/stream/session/StreamSessionPorts.h"

#include <QHash>
#include <QObject>
#include <QPointer>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace veltrana {

// Everything the session side of one stream screen is built from. Its hooks are required but
// `now` and `uuid`, which are the system clock and random identifiers when empty.
struct StreamViewSessionParts
{
    GameInfo game;
    StreamSettings settings;
    std::optional<ActiveSessionInfo> existingSession; // a listed session the user chose to take over
    std::optional<SessionInfo> directSession; // the session the user left, to reconnect to at once

    std::shared_ptr<StreamAccount> account;
    std::shared_ptr<StreamGamesModel> games;
    // Held weakly: where it is used, a null one has gone first at shutdown, not been left out.
    QPointer<CloudSessionCoordinator> coordinator;
    std::shared_ptr<StreamSessionService> service;
    std::shared_ptr<SessionOrchestrator> orchestrator;
    std::shared_ptr<StreamConnection> stream;

    QString defaultSessionBaseURL; // used without a signed-in account
    // A routing address is used only when it is an HTTPS host of this domain.
    QString serviceDomain = CloudMatchConfiguration{}.serviceDomain;
    QString serviceIdpId; // the service's own identity provider; others are partner accounts
    NowFunction now;
    UUIDFunction uuid;
    std::function<QCoro::Task<GFNServerInfo>(QString base, QString token)> fetchServerInfo;
    std::function<LocalVideoCapabilities(ColorModePreference)> videoCapabilities;
    // Asked before sessions are ended to make room for a new one; false keeps them running.
    std::function<QCoro::Task<bool>(QList<ActiveSessionInfo>)> confirmEndingSessions;
    // Queue-advert reports go straight over this transport with the session service's headers.
    std::shared_ptr<HTTPTransport> adReportTransport;
    std::function<cloudmatch::HeaderMap(QString token, QString clientId, QString deviceId)> requestHeaders;
    // The HTTPS port of a session's own server, which the service names by its address alone.
    int sessionServerPort = 443;
    std::function<void()> onDismiss;

    [[nodiscard]] RequiredHooks requiredHooks() const;
};

// The session side of the GFN stream screen: from Play to a connected stream controller. Each
// start attempt runs one road (direct reconnect, resume of a listed or saved session, or a new
// session), holds the one server-session lease for it, waits for the seat and hands it to the
// stream. An attempt is current while its generation is the screen's and the screen is enabled;
// a stale attempt ends at its next check without touching the screen. Main thread only; the
// background clean-up after the end refers only to what it was handed, so it outlives the screen.
class StreamViewSession final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString loadingPhaseText READ loadingPhaseText NOTIFY loadingPhaseChanged)
    Q_PROPERTY(bool isEndingSession READ isEndingSession NOTIFY isEndingSessionChanged)

public:
    // Throws MissingHookError when `parts` lacks a required hook.
    explicit StreamViewSession(StreamViewSessionParts parts, QObject *parent = nullptr);
    ~StreamViewSession() override;

    // ---- The view task: one start attempt per generation ----
    // Starts the attempt of the current generation (the screen appeared).
    void begin();
    Q_INVOKABLE void restartAttempt();
    Q_INVOKABLE void endSession();
    void handleDisappear();
    // The running attempt's task, for callers that wait for it (tests, the harness).
    [[nodiscard]] SharedTask<void> currentAttempt() const { return m_attemptTask; }

    // ---- The attempt gate ----
    [[nodiscard]] SessionAttemptState attemptState() const { return m_attemptState; }
    [[nodiscard]] bool isCurrent(std::uint64_t generation, const CancellationToken &cancellation) const;
    // Throws CancellationError unless the attempt is still current.
    void ensureCurrentAttempt(std::uint64_t generation, const CancellationToken &cancellation) const;

    // ---- Overlays ----
    void setOverlay(StreamOverlayState state);
    void syncOverlayInputPause(StreamOverlayState state);
    [[nodiscard]] StreamOverlayState overlayState() const { return m_overlayState; }

    // ---- Leases ----
    bool reserveServerSessionLease(const SessionInfo &session, bool allowsAdoption);
    bool attachLocalPeerLease();
    void releaseServerSessionLease();
    void releaseLocalPeerLease();
    QCoro::Task<bool> stopOwnedSessionAndReleaseLease();
    [[nodiscard]] const std::optional<CloudServerSessionLease> &serverSessionLease() const { return m_serverSessionLease; }
    [[nodiscard]] const std::optional<CloudLocalPeerLease> &localPeerLease() const { return m_localPeerLease; }

    // ---- Clean-up, reclaim, adverts ----
    QCoro::Task<bool> stopSavedSession(SavedSessionRecord record, QString token);
    // The reconnect hook: claims the session again for the attempt that installed the hook.
    QCoro::Task<std::optional<SessionInfo>> reclaimSession(std::uint64_t generation, SessionAttemptToken orchestrator);
    void reportAdAction(const QString &adId, AdAction action, std::optional<qint64> watchedTimeMs = std::nullopt);
    // The reports sent so far and still running; tests and the harness wait for them.
    [[nodiscard]] const QList<SharedTask<void>> &adReports() const { return m_adReports; }
    // The clean-up the last endSession started; outlives this object.
    [[nodiscard]] const std::optional<SharedTask<void>> &backgroundCleanup() const { return m_backgroundCleanup; }

    // ---- Read-only state ----
    [[nodiscard]] const LoadingPhase &loadingPhase() const { return m_loadingPhase; }
    [[nodiscard]] QString loadingPhaseText() const { return veltrana::loadingPhaseText(m_loadingPhase, m_createdSession); }
    [[nodiscard]] const std::optional<SessionInfo> &createdSession() const { return m_createdSession; }
    [[nodiscard]] const std::optional<QString> &sessionToken() const { return m_sessionToken; }
    [[nodiscard]] bool isEndingSession() const { return m_isEndingSession; }
    [[nodiscard]] QString sessionBaseURL() const;
    [[nodiscard]] std::optional<QString> appIdentifier() const;
    [[nodiscard]] std::optional<QString> currentMembershipTier() const;
    [[nodiscard]] std::optional<QDateTime> savedSessionStartTime(const QString &sessionId) const;
    [[nodiscard]] const StreamViewSessionParts &parts() const { return m_parts; }

    // One start attempt; normally run by the view task.
    QCoro::Task<> startSession(std::uint64_t generation, CancellationToken cancellation);

Q_SIGNALS:
    void loadingPhaseChanged();
    void isEndingSessionChanged();

private:
    struct Attempt
    {
        std::uint64_t generation = 0;
        SessionAttemptToken orchestrator;
        StreamSettings settings;
        CancellationToken cancellation;
        std::optional<QString> appId;
        QString token;
        QString base;
    };
    enum class RoadOutcome { ended, freshStart };

    QCoro::Task<RoadOutcome> directReconnect(Attempt attempt, SessionInfo direct);
    QCoro::Task<bool> stopPreviousSession(Attempt attempt);
    QCoro::Task<> freshStart(Attempt attempt, std::optional<ActiveSessionInfo> existing);
    QCoro::Task<> waitAndHandOff(Attempt attempt, SessionInfo session, bool queued);
    QCoro::Task<> handOff(Attempt attempt, SessionInfo session, std::optional<QStringList> controls);
    QCoro::Task<SessionInfo> createNewSession(Attempt attempt);
    QCoro::Task<> endSessionsAfterLimit(Attempt attempt, std::exception_ptr refusal);
    // Claim bookkeeping: ownership, lease and last-session record; false ends the attempt.
    QCoro::Task<bool> holdSession(Attempt attempt, SessionInfo session, bool claimed);
    void refreshSavedAddresses(const SessionInfo &ready);
    void handleFailure(std::exception_ptr failure, const Attempt &attempt);
    void applyPollUpdate(const SessionInfo &session, const std::optional<SessionReadinessState> &state,
                         std::uint64_t generation, const CancellationToken &cancellation);
    [[nodiscard]] SessionOrchestrator::ProgressHandler pollUpdateHandler(const Attempt &attempt);
    void installReconnectHandler(std::uint64_t generation, SessionAttemptToken orchestrator);
    void setLoadingPhase(LoadingPhase phase);
    void markFailedWithKey(const QString &key);
    void startAttemptTask();
    // Gives up a parked lease of this session that nobody will adopt any more (its session was
    // stopped), so that a fresh lease can be had.
    void releaseParkedLeaseOf(const QString &sessionId);
    [[nodiscard]] bool isResumeTarget(const CloudServerSessionLease &lease,
                                      const std::optional<SessionInfo> &direct,
                                      const std::optional<ActiveSessionInfo> &existing) const;
    // The played variant's controls: the variant named by `appId` (its app identifier or its own
    // identifier), or without one the first variant; the game's where the variant has none.
    [[nodiscard]] std::optional<QStringList> supportedControlsForApp(const std::optional<QString> &appId) const;
    // The controls of the session a direct reconnect takes over: the listed session's app, else
    // the saved last session's app when it names that session, else as without an app.
    [[nodiscard]] std::optional<QStringList> supportedControlsForDirectSession() const;
    [[nodiscard]] CloudServerSessionActions leaseActions(const SessionStopHandle &handle) const;

    StreamViewSessionParts m_parts;
    SessionAttemptState m_attemptState{0, true};
    std::unique_ptr<CancellationSource> m_attemptCancellation;
    SharedTask<void> m_attemptTask;
    LoadingPhase m_loadingPhase = LoadingPhase::finding();
    std::optional<SessionInfo> m_createdSession;
    std::optional<QString> m_sessionToken;
    std::optional<CloudServerSessionLease> m_serverSessionLease;
    std::optional<CloudLocalPeerLease> m_localPeerLease;
    StreamOverlayState m_overlayState = StreamOverlayState::none;
    bool m_isEndingSession = false;
    QHash<QString, AdAction> m_adReportedAction;
    QList<SharedTask<void>> m_adReports;
    std::optional<SharedTask<void>> m_backgroundCleanup;
};

} // namespace veltrana
