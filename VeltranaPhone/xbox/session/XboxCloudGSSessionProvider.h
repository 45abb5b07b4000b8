#pragma once

#include "VeltranaPhone/core/SharedTask.h"
#include "VeltranaPhone/xbox/auth/XboxAccountServices.h"
#include "VeltranaPhone/xbox/session/XboxCloudOfferingService.h"

#include <map>
#include <memory>

namespace veltrana::xbox {

// How clients get the GS session of an account.
class XboxCloudGSSessionProviding
{
public:
    virtual ~XboxCloudGSSessionProviding() = default;
    virtual QCoro::Task<XboxCloudGSSession> session(XboxCloudAuthorizedAccount account, CancellationToken cancel = {}) = 0;
    virtual QCoro::Task<> invalidateSession(XboxCloudAuthorizedAccount account) = 0;
    // A stored session without any request; providers that keep none give nothing.
    virtual QCoro::Task<std::optional<XboxCloudGSSession>> storedSession(XboxCloudAuthorizedAccount account)
    {
        (void)account;
        co_return std::nullopt;
    }
};

// Hands out each account's GS session and keeps it while it is fresh: concurrent callers for one
// account share one login, at most two sessions stay stored, and invalidating local credentials
// forgets everything. Main thread; the login itself runs outside the provider's state.
class XboxCloudGSSessionProvider final : public XboxCloudGSSessionProviding,
                                         public XboxLocalCredentialLifecycle,
                                         public std::enable_shared_from_this<XboxCloudGSSessionProvider>
{
public:
    static constexpr int maximumStoredSessions = 2;

    struct Parts
    {
        std::shared_ptr<XboxXSTSCredentialProviding> credentialProvider;
        XboxCloudOfferingServiceConfiguration configuration;
        std::shared_ptr<HTTPTransport> transport;
        NowFunction now;
        // The cloud-gaming relying party the XSTS credential must be for.
        XboxLiveRelyingParty relyingParty{QStringLiteral("http://gssv.xboxlive.com/")};
    };

    [[nodiscard]] static std::shared_ptr<XboxCloudGSSessionProvider> make(Parts parts);

    QCoro::Task<XboxCloudGSSession> session(XboxCloudAuthorizedAccount account, CancellationToken cancel = {}) override;
    QCoro::Task<> invalidateSession(XboxCloudAuthorizedAccount account) override;
    QCoro::Task<> discardLocalCredentials() override;
    QCoro::Task<> invalidateLocalCredentials() override;

    [[nodiscard]] quint64 sequence() const { return m_sequence; }
    [[nodiscard]] quint64 generation() const { return m_generation; }
    [[nodiscard]] QStringList storedAccountKeys() const;
    [[nodiscard]] bool hasPendingLogin(const QString &authorizationIdentifier) const
    {
        return m_pendingSessions.contains(authorizationIdentifier);
    }

private:
    struct StoredSession
    {
        quint64 sequence = 0;
        XboxCloudGSSession session;
    };
    struct PendingSession
    {
        quint64 sequence = 0;
        SharedTask<XboxCloudGSSession> task;
        std::shared_ptr<CancellationSource> cancel;
    };

    explicit XboxCloudGSSessionProvider(Parts parts) : m_parts(std::move(parts)) {}
    void invalidateAll();
    void trimStoredSessions();
    void removePendingIfOwn(const QString &key, quint64 sequence);

    Parts m_parts;
    quint64 m_sequence = 0;
    quint64 m_generation = 0;
    std::map<QString, StoredSession> m_sessions;
    std::map<QString, PendingSession> m_pendingSessions;
};

} // namespace veltrana::xbox
