#pragma once

#include "VeltranaPhone/core/SharedTask.h"
#include "VeltranaPhone/core/TimeSource.h"
#include "VeltranaPhone/net/HTTPTransport.h"
#include "VeltranaPhone/storage/XboxAuthSessionPersistence.h"
#include "VeltranaPhone/xbox/auth/MicrosoftDeviceCodeOAuthClient.h"
#include "VeltranaPhone/xbox/auth/XboxAccountServices.h"
#include "VeltranaPhone/xbox/auth/XboxAuthSession.h"
#include "VeltranaPhone/xbox/auth/XboxSignInState.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace veltrana::xbox {

using XboxAccountAuthorizationClientFactory = std::function<std::shared_ptr<XboxCloudAccountAuthorizationClient>()>;

// What the manager is built from. The application passes the Xbox environment's configuration,
// factory and credential lifecycle, the shared persistence store and catalog cache, and nothing
// else; tests inject an OAuth client, a virtual clock and fakes.
struct XboxAuthManagerParts
{
    std::optional<MicrosoftDeviceCodeOAuthConfiguration> configuration;
    XboxAccountAuthorizationClientFactory accountAuthorizationClientFactory;
    std::shared_ptr<XboxLocalCredentialLifecycle> credentialLifecycle;
    // Not owned: the shared store outlives every manager.
    XboxAuthSessionPersistence *persistence = nullptr;
    std::shared_ptr<XboxCatalogSnapshotRemoval> catalogCache;
    std::shared_ptr<XboxOAuthClient> oauthClient;
    std::optional<XboxAuthSession> initialSession;
    std::optional<XboxCloudAuthorizedAccount> initialAccount;
    NowFunction now;
    // Waits of at most a day are asked of it (longer ones wake and sleep again).
    SleepFunction sleep;
    // The transport of a lazily made OAuth client: one without persistent cookies or cache.
    std::function<std::shared_ptr<HTTPTransport>()> makeOAuthTransport;
};

// The Xbox side's Microsoft account for the interface: the stored session, the authorised Xbox
// account made from it, the sign-in state and the start-up phase. Main thread. It restores the
// stored account once, keeps it authorised while Xbox Cloud Gaming is selected (renewing the
// Microsoft token, authorising, refreshing before expiry) and clears it when Microsoft revokes
// the refresh token. Counters outdate every result of work that a deactivation or clearing
// overtook.
class XboxAuthManager final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isSignedIn READ isSignedIn NOTIFY authorizedAccountChanged)

public:
    static constexpr double tokenRenewalMarginSeconds = 600;
    static constexpr double accountRefreshLeadSeconds = 300;
    static constexpr double maximumFailedRefreshDelaySeconds = 60;
    static constexpr double longestSleepSeconds = 86400;

    explicit XboxAuthManager(XboxAuthManagerParts parts, QObject *parent = nullptr);
    ~XboxAuthManager() override;

    [[nodiscard]] const std::optional<XboxAuthSession> &session() const { return m_session; }
    [[nodiscard]] const std::optional<XboxCloudAuthorizedAccount> &authorizedAccount() const { return m_authorizedAccount; }
    [[nodiscard]] const std::optional<MicrosoftDeviceAuthorization> &authorization() const { return m_authorization; }
    [[nodiscard]] const XboxSignInState &signInState() const { return m_signInState; }
    [[nodiscard]] XboxAuthStartupPhase startupPhase() const { return m_startupPhase; }
    [[nodiscard]] bool isSignedIn() const;
    [[nodiscard]] const std::optional<QString> &catalogAccountScopeIdentifier() const { return m_catalogAccountScope; }
    [[nodiscard]] quint64 credentialGeneration() const { return m_credentialGeneration; }
    [[nodiscard]] bool hasScheduledRefresh() const { return m_scheduledRefresh != nullptr; }
    [[nodiscard]] bool hasOAuthClient() const { return m_oauthClient != nullptr; }

    // Restores the stored account once; later calls do nothing.
    QCoro::Task<> restorePersistedSession();
    // Leaves the Xbox service: running work is outdated, the account and clients are dropped,
    // the session and the stored credential stay for the next selection.
    QCoro::Task<> deactivate();
    // Makes sure an authorised account exists for the session; `force` authorises anew even
    // when the current account is still valid.
    QCoro::Task<> refreshAuthorizedAccount(bool force = false, CancellationToken cancel = {});
    void scheduleAuthorizedAccountRefresh(XboxCloudAuthorizedAccount account, double minimumDelaySeconds);

    // The waits the scheduled refresh asks for: clamped to 0…86,400 s.
    [[nodiscard]] static std::chrono::milliseconds clampedSleepDuration(double seconds);

signals:
    void sessionChanged();
    void authorizedAccountChanged();
    void authorizationChanged();
    void signInStateChanged();
    void startupPhaseChanged();

private:
    // The constructors are written out: clang 14 does not see a nested struct's member
    // initializers from inside the enclosing class, and would find these not default-constructible
    // for optional::emplace().
    struct Slot
    {
        Slot() {}
        CancellationSource cancel;
        quint64 generation = 0;
    };
    struct RenewalSlot : Slot
    {
        RenewalSlot() {}
        std::optional<SharedTask<XboxAuthSession>> task;
    };
    struct AuthorizationSlot : Slot
    {
        AuthorizationSlot() {}
        quint64 credentialGeneration = 0;
        std::optional<SharedTask<XboxCloudAuthorizedAccount>> task;
    };

    void setSession(std::optional<XboxAuthSession> session);
    void setAuthorizedAccount(std::optional<XboxCloudAuthorizedAccount> account);
    void setAuthorization(std::optional<MicrosoftDeviceAuthorization> authorization);
    void setSignInState(XboxSignInState state);
    void setStartupPhase(XboxAuthStartupPhase phase);

    [[nodiscard]] bool isValid(const XboxCloudAuthorizedAccount &account) const;
    [[nodiscard]] bool isBlocked() const { return m_isDeletingCredentials || m_isDataResetInProgress; }
    void invalidatePendingWork();
    void cancelRenewal();
    void cancelXboxAuthorizationTask();
    void cancelAuthorizedAccountRefresh();
    void dropClients();
    std::shared_ptr<XboxOAuthClient> resolvedOAuthClient();
    std::shared_ptr<XboxCloudAccountAuthorizationClient> resolvedAccountAuthorizationClient();
    QCoro::Task<> deleteStoredSession(quint64 generation, quint64 resetGeneration);
    QCoro::Task<> endAccountForDataReset();
    QCoro::Task<> removeSnapshots(QString scope);

    QCoro::Task<XboxAuthSession> refreshMicrosoftToken(XboxAuthSession session, CancellationToken cancel);
    QCoro::Task<XboxAuthSession> runRenewal(quint64 taskGeneration, XboxAuthSession session, quint64 generation,
                                            quint64 resetGeneration, std::shared_ptr<XboxOAuthClient> client,
                                            CancellationToken cancel);
    QCoro::Task<XboxCloudAuthorizedAccount> authorizeXboxAccount(MicrosoftOAuthToken token,
                                                                 std::shared_ptr<XboxCloudAccountAuthorizationClient> client,
                                                                 quint64 generation, CancellationToken cancel);
    QCoro::Task<XboxCloudAuthorizedAccount> runAuthorization(quint64 taskGeneration, MicrosoftOAuthToken token,
                                                             std::shared_ptr<XboxCloudAccountAuthorizationClient> client,
                                                             quint64 generation, CancellationToken cancel);
    QCoro::Task<XboxCloudAuthorizedAccount> bindActivityScope(XboxCloudAuthorizedAccount account, quint64 generation,
                                                              CancellationToken cancel);
    std::optional<QString> applyAuthorizedAccount(const XboxCloudAuthorizedAccount &account);
    void rescheduleAfterFailedRefresh();
    QCoro::Task<> clearRevokedCredentials(MicrosoftDeviceCodeOAuthError error, quint64 generation);
    QCoro::Task<> runScheduledRefresh(quint64 taskGeneration, XboxCloudAuthorizedAccount account, double delaySeconds,
                                      QDateTime due, CancellationToken cancel);

    // Observable.
    std::optional<XboxAuthSession> m_session;
    std::optional<XboxCloudAuthorizedAccount> m_authorizedAccount;
    std::optional<MicrosoftDeviceAuthorization> m_authorization;
    XboxSignInState m_signInState;
    XboxAuthStartupPhase m_startupPhase = XboxAuthStartupPhase::pending;

    // Fixed at creation.
    std::optional<MicrosoftDeviceCodeOAuthConfiguration> m_configuration;
    std::shared_ptr<XboxOAuthClient> m_oauthClient;
    bool m_retainsInjectedOAuthClient = false;
    XboxAccountAuthorizationClientFactory m_accountAuthorizationClientFactory;
    std::shared_ptr<XboxLocalCredentialLifecycle> m_credentialLifecycle;
    std::shared_ptr<XboxCloudAccountAuthorizationClient> m_accountAuthorizationClient;
    XboxAuthSessionPersistence *m_persistence;
    std::shared_ptr<XboxCatalogSnapshotRemoval> m_catalogCache;
    NowFunction m_now;
    SleepFunction m_sleep;
    std::function<std::shared_ptr<HTTPTransport>()> m_makeOAuthTransport;

    quint64 m_credentialGeneration = 0;
    std::optional<RenewalSlot> m_activeRefresh;
    quint64 m_refreshTaskGeneration = 0;
    std::optional<AuthorizationSlot> m_activeAuthorization;
    quint64 m_xboxAuthorizationTaskGeneration = 0;
    std::unique_ptr<CancellationSource> m_scheduledRefresh;
    quint64 m_authorizedAccountRefreshGeneration = 0;
    std::optional<QString> m_catalogAccountScope;
    bool m_isDeletingCredentials = false;
    bool m_isDataResetInProgress = false;
};

} // namespace veltrana::xbox
