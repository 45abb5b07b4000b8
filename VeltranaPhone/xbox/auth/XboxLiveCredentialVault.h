#pragma once

#include "VeltranaPhone/core/AsyncResult.h"
#include "VeltranaPhone/core/TimeSource.h"
#include "VeltranaPhone/xbox/auth/XboxAccountServices.h"

#include <QList>
#include <QObject>
#include <QSet>

#include <functional>
#include <map>
#include <optional>

namespace veltrana::xbox {

// Fetches the credentials of optional relying parties after the account is already usable;
// never fails: a party whose request failed is simply missing from the list.
using XboxCredentialEnrichment = std::function<QCoro::Task<QList<XboxXSTSCredential>>(CancellationToken)>;

// The XSTS credentials of the current authorisations, in memory only, handed out per relying
// party. At most two authorisations are kept; a credential is handed out only while more than
// 30 s of it remain. Main thread: every operation but `credential` runs to its end at once.
class XboxLiveCredentialVault final : public QObject,
                                      public XboxXSTSCredentialProviding,
                                      public XboxLocalCredentialLifecycle
{
public:
    static constexpr int maximumAuthorizations = 2;
    static constexpr int maximumOptionalRelyingParties = 8;

    explicit XboxLiveCredentialVault(NowFunction now);
    ~XboxLiveCredentialVault() override;

    // XboxLiveAuthorizationError(invalidPayload) for anything that does not make one account;
    // the vault is then unchanged. `requiredRelyingParties` absent: every given party.
    XboxCloudAuthorizedAccount storeAuthorization(const QString &identifier, const QList<XboxXSTSCredential> &credentials,
                                                  const std::optional<QSet<XboxLiveRelyingParty>> &requiredRelyingParties,
                                                  const QSet<XboxLiveRelyingParty> &optionalRelyingParties,
                                                  XboxCredentialEnrichment enrichment);

    QCoro::Task<XboxXSTSCredential> credential(XboxCloudAuthorizedAccount account, XboxLiveRelyingParty relyingParty,
                                               CancellationToken cancel = {}) override;

    void invalidateAll();
    QCoro::Task<> discardLocalCredentials() override;
    QCoro::Task<> invalidateLocalCredentials() override;

    [[nodiscard]] int authorizationCount() const { return static_cast<int>(m_authorizations.size()); }
    [[nodiscard]] bool hasPendingEnrichment(const QString &identifier) const;
    [[nodiscard]] std::optional<quint64> sequenceOf(const QString &identifier) const;

private:
    struct PendingEnrichment
    {
        QSet<XboxLiveRelyingParty> relyingParties;
        std::shared_ptr<CancellationSource> cancel;
        AsyncResult<void> finished;
    };
    struct StoredAuthorization
    {
        quint64 sequence = 0;
        std::map<XboxLiveRelyingParty, XboxXSTSCredential> credentials;
        std::optional<PendingEnrichment> pendingEnrichment;
    };

    [[nodiscard]] bool isUsable(const XboxXSTSCredential &credential) const;
    void enrich(const QString &identifier, quint64 sequence, const QSet<XboxLiveRelyingParty> &relyingParties,
                const QList<XboxXSTSCredential> &delivered);
    void trimStoredAuthorizations();
    static QCoro::Task<> runEnrichment(QPointer<XboxLiveCredentialVault> vault, QString identifier, quint64 sequence,
                                       QSet<XboxLiveRelyingParty> relyingParties, XboxCredentialEnrichment enrichment,
                                       std::shared_ptr<CancellationSource> cancel, AsyncResult<void> finished);

    NowFunction m_now;
    quint64 m_nextSequence = 0;
    std::map<QString, StoredAuthorization> m_authorizations;
};

} // namespace veltrana::xbox
