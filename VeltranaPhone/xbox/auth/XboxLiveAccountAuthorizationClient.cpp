/*
 * Exchanges a Microsoft access token for a user token, then for one XSTS credential per required
 * relying party, and hands the result to the vault. The requests for the parties run side by side
 * and report into one shared collection, whose counter wakes the waiting caller when the last one
 * ends. The same helper serves both groups: a failure among the required parties ends the
 * authorisation, while the optional ones run later through a callback given to the vault and may
 * fail singly.
 */
#include "VeltranaPhone/xbox/auth/XboxLiveAccountAuthorizationClient.h"

#include "VeltranaPhone/core/AsyncResult.h"
#include "VeltranaPhone/model/XboxTextRules.h"

#include <QSet>

namespace veltrana::xbox {

namespace {

// Shared by the waiting caller and its requests through a shared pointer, so it lasts until the
// last of them lets go.
struct Collection
{
    QList<XboxXSTSCredential> credentials;
    std::exception_ptr firstFailure;
    int remaining = 0;
    CancellationSource group;
    AsyncResult<void> allDone;
};

QCoro::Task<> requestOne(std::shared_ptr<Collection> collection, XboxLiveTokenClient tokenClient,
                         XboxUserToken userToken, XboxLiveRelyingParty relyingParty, bool failFast)
{
    // The caller drops the returned task, so an exception leaving here would reach nobody and the
    // counter below would not fall.
    try {
        const CancellationToken token = collection->group.token();
        collection->credentials << co_await tokenClient.xstsCredential(userToken, relyingParty, token);
    } catch (...) {
        // Later failures are ignored, including the cancellations that the first one causes in the
        // other requests.
        if (failFast && !collection->firstFailure) {
            collection->firstFailure = std::current_exception();
            collection->group.cancel();
        }
    }
    // Reached after success and failure alike. With three parties the count goes 3, 2, 1, 0, and
    // the request that reaches 0 wakes the caller.
    if (--collection->remaining == 0)
        collection->allDone.setValue();
}

} // namespace

QCoro::Task<QList<XboxXSTSCredential>> requestCredentialsConcurrently(XboxLiveTokenClient tokenClient,
                                                                      XboxUserToken userToken,
                                                                      QList<XboxLiveRelyingParty> relyingParties,
                                                                      bool failFast, CancellationToken cancel)
{
    // Without requests nothing would complete the wait below.
    if (relyingParties.isEmpty())
        co_return {};
    auto collection = std::make_shared<Collection>();
    // Set in full before the first start: a request that ends at once would otherwise bring the
    // count to 0 while others are still to come.
    collection->remaining = static_cast<int>(relyingParties.size());
    // The callback holds a weak pointer, so it does not prolong the collection's life.
    std::weak_ptr<Collection> weak = collection;
    const CancellationRegistration registration = cancel.onCancel([weak] {
        if (const auto alive = weak.lock())
            alive->group.cancel();
    });
    for (const XboxLiveRelyingParty &party : std::as_const(relyingParties))
        requestOne(collection, tokenClient, userToken, party, failFast);
    // Not cancellable itself: the children are cancelled and awaited before anything returns.
    co_await collection->allDone;
    // Stays empty without failFast, so a cancelled run then returns the credentials it has,
    // perhaps none, instead of throwing.
    if (collection->firstFailure)
        std::rethrow_exception(collection->firstFailure);
    co_return collection->credentials;
}

XboxLiveAccountAuthorizationClient::XboxLiveAccountAuthorizationClient(
    std::shared_ptr<XboxLiveCredentialVault> credentialVault, XboxLiveTokenClient tokenClient,
    QList<XboxLiveRelyingParty> requiredRelyingParties, QList<XboxLiveRelyingParty> optionalRelyingParties,
    NowFunction now, std::function<QString()> makeAuthorizationIdentifier)
    : m_credentialVault(std::move(credentialVault)), m_tokenClient(std::move(tokenClient)),
      m_requiredRelyingParties(std::move(requiredRelyingParties)),
      m_optionalRelyingParties(std::move(optionalRelyingParties)), m_now(std::move(now)),
      m_makeAuthorizationIdentifier(std::move(makeAuthorizationIdentifier))
{
    // Checks the members, because the parameters have been moved from by now. A violation ends the
    // process.
    if (!areValidRelyingParties(m_requiredRelyingParties, m_optionalRelyingParties))
        qFatal("Xbox relying parties: at most 8, none twice");
}

bool XboxLiveAccountAuthorizationClient::areValidRelyingParties(const QList<XboxLiveRelyingParty> &required,
                                                                const QList<XboxLiveRelyingParty> &optional)
{
    QSet<XboxLiveRelyingParty> all;
    for (const auto &party : required)
        all.insert(party);
    for (const auto &party : optional)
        all.insert(party);
    // A duplicate makes the set smaller than the lists: required A and B with optional B gives 2
    // against 3. Two empty lists pass.
    return all.size() == required.size() + optional.size() && all.size() <= maximumRelyingParties;
}

QCoro::Task<XboxCloudAuthorizedAccount> XboxLiveAccountAuthorizationClient::authorizeAccount(MicrosoftOAuthToken token,
                                                                                             CancellationToken cancel)
{
    if (trimmedWhitespaceAndNewlines(token.accessToken).isEmpty())
        throw XboxLiveAuthorizationError(XboxLiveAuthorizationError::Kind::invalidMicrosoftToken);
    // A token that expires exactly now is refused.
    if (!(token.expiresAt > m_now()))
        throw XboxLiveAuthorizationError(XboxLiveAuthorizationError::Kind::microsoftTokenExpired);
    // Copies: the client may be dropped while the requests run.
    const XboxLiveTokenClient tokenClient = m_tokenClient;
    const auto vault = m_credentialVault;
    const auto required = m_requiredRelyingParties;
    const auto optional = m_optionalRelyingParties;
    const auto makeIdentifier = m_makeAuthorizationIdentifier;

    const XboxUserToken userToken = co_await tokenClient.userToken(token.accessToken, cancel);
    const QList<XboxXSTSCredential> credentials =
        co_await requestCredentialsConcurrently(tokenClient, userToken, required, true, cancel);
    // A cancellation that arrives with the last credential still keeps the account out of the
    // vault.
    cancel.throwIfCancelled();

    XboxCredentialEnrichment enrichment;
    if (!optional.isEmpty()) {
        // Captures values and not the client, since the vault may run this after the client is
        // gone. Passing false lets the remaining parties succeed when one fails.
        enrichment = [tokenClient, userToken, optional](CancellationToken enrichmentCancel) {
            return requestCredentialsConcurrently(tokenClient, userToken, optional, false, enrichmentCancel);
        };
    }
    QSet<XboxLiveRelyingParty> requiredSet(required.cbegin(), required.cend());
    QSet<XboxLiveRelyingParty> optionalSet(optional.cbegin(), optional.cend());
    // The identifier is made here, after the required requests succeeded, so a failed attempt uses
    // none up.
    co_return vault->storeAuthorization(makeIdentifier(), credentials, requiredSet, optionalSet, std::move(enrichment));
}

} // namespace veltrana::xbox
