#pragma once

#include "VeltranaPhone/core/TimeSource.h"
#include "VeltranaPhone/xbox/auth/XboxLiveCredentialVault.h"
#include "VeltranaPhone/xbox/auth/XboxLiveTokenClient.h"

#include <memory>

namespace veltrana::xbox {

// Turns a Microsoft token into an authorised Xbox account: the user token, then the XSTS
// credentials of every required relying party at once, stored in the vault. Optional parties
// are fetched afterwards by the vault's enrichment, so the account is usable without them.
class XboxLiveAccountAuthorizationClient final : public XboxCloudAccountAuthorizationClient
{
public:
    static constexpr int maximumRelyingParties = 8;

    // The two lists together hold at most 8 parties, none twice: a programming error otherwise.
    XboxLiveAccountAuthorizationClient(std::shared_ptr<XboxLiveCredentialVault> credentialVault,
                                       XboxLiveTokenClient tokenClient,
                                       QList<XboxLiveRelyingParty> requiredRelyingParties,
                                       QList<XboxLiveRelyingParty> optionalRelyingParties, NowFunction now,
                                       std::function<QString()> makeAuthorizationIdentifier);

    [[nodiscard]] static bool areValidRelyingParties(const QList<XboxLiveRelyingParty> &required,
                                                     const QList<XboxLiveRelyingParty> &optional);

    QCoro::Task<XboxCloudAuthorizedAccount> authorizeAccount(MicrosoftOAuthToken token,
                                                             CancellationToken cancel = {}) override;

private:
    std::shared_ptr<XboxLiveCredentialVault> m_credentialVault;
    XboxLiveTokenClient m_tokenClient;
    QList<XboxLiveRelyingParty> m_requiredRelyingParties;
    QList<XboxLiveRelyingParty> m_optionalRelyingParties;
    NowFunction m_now;
    std::function<QString()> m_makeAuthorizationIdentifier;
};

// Runs one request per relying party at once and collects the credentials in the order they
// arrive. With `failFast`, the first failure cancels the others, waits for them and is rethrown;
// without it, failures are left out. Cancelling `cancel` cancels every request.
QCoro::Task<QList<XboxXSTSCredential>> requestCredentialsConcurrently(XboxLiveTokenClient tokenClient,
                                                                      XboxUserToken userToken,
                                                                      QList<XboxLiveRelyingParty> relyingParties,
                                                                      bool failFast, CancellationToken cancel);

} // namespace veltrana::xbox
