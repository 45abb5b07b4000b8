#pragma once

#include "VeltranaPhone/core/Cancellation.h"
#include "VeltranaPhone/xbox/auth/MicrosoftOAuthRecords.h"
#include "VeltranaPhone/xbox/auth/XboxLiveAuthorization.h"

#include <QDateTime>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

// The seams between the Xbox sign-in and the rest of the Xbox side: what an authorised account
// is, who authorises one, who hands out its XSTS credentials, who forgets cached credentials and
// who keeps account-bound catalog data.
namespace veltrana::xbox {

// One authorisation of an Xbox account; not persisted. `authorizationIdentifier` names the
// authorisation (new every time), `activityScopeIdentifier` the Xbox user (stable).
struct XboxCloudAuthorizedAccount
{
    QString authorizationIdentifier;
    QString activityScopeIdentifier;
    std::optional<QString> displayName;
    QDateTime expiresAt;

    friend bool operator==(const XboxCloudAuthorizedAccount &, const XboxCloudAuthorizedAccount &) = default;
};

class XboxCloudAccountAuthorizationClient
{
public:
    virtual ~XboxCloudAccountAuthorizationClient() = default;
    virtual QCoro::Task<XboxCloudAuthorizedAccount> authorizeAccount(MicrosoftOAuthToken token,
                                                                     CancellationToken cancel = {}) = 0;
};

class XboxXSTSCredentialProviding
{
public:
    virtual ~XboxXSTSCredentialProviding() = default;
    virtual QCoro::Task<XboxXSTSCredential> credential(XboxCloudAuthorizedAccount account,
                                                       XboxLiveRelyingParty relyingParty,
                                                       CancellationToken cancel = {}) = 0;
};

// Forgets credentials held in memory elsewhere on the Xbox side; neither operation fails.
class XboxLocalCredentialLifecycle
{
public:
    virtual ~XboxLocalCredentialLifecycle() = default;
    virtual QCoro::Task<> discardLocalCredentials() = 0;
    virtual QCoro::Task<> invalidateLocalCredentials() = 0;
};

// The part of the Xbox catalog cache the account manager uses: dropping one account's data.
// Account-bound snapshots are stored under the account's activity scope, the identifier that
// stays the same across authorisations, and removed under the same key: an authorisation
// identifier changes with every authorisation and would leave a revoked account's data behind.
class XboxCatalogSnapshotRemoval
{
public:
    virtual ~XboxCatalogSnapshotRemoval() = default;
    // Removes every snapshot whose key carries the activity scope, from memory and from disk;
    // throws when the disk could not be brought in line (memory is clean either way).
    virtual QCoro::Task<> removeSnapshots(QString activityScopeIdentifier) = 0;
};

} // namespace veltrana::xbox
