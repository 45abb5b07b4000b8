/*
 * Declares the asynchronous login operations as an abstract interface, each returning a task whose
 * result or exception reaches the caller at co_await. A device sign-in takes the code, interval
 * and lifetime from startDeviceFlow() into pollDeviceFlow(); later renewals use either the refresh
 * token or a client token.
 */
#pragma once

#include "VeltranaPhone/core/Cancellation.h"
#include "VeltranaPhone/gfn/auth/AuthSession.h"
#include "VeltranaPhone/gfn/auth/LoginReplies.h"

#include <QList>

#include <qcoro/qcorotask.h>

#include <optional>

namespace veltrana {

using DeviceFlowResponse = loginreplies::DeviceFlowResponse;

// Holds an absolute expiry, unlike the wire reply, which gives a lifetime in seconds.
struct ClientTokenGrant
{
    QString clientToken;
    QDateTime expiresAt;
};

// The NVIDIA login service as the account manager sees it. Every operation may fail with
// AuthError, NetworkError, JSONDecodeError or CancellationError (when the token fires).
class NVIDIAAuthAPIClient
{
public:
    virtual ~NVIDIAAuthAPIClient() = default;

    // Default arguments follow the static type of the call, so an override must repeat them to be
    // callable the same way.
    virtual QCoro::Task<QList<LoginProvider>> discoverProviders(CancellationToken token = {}) = 0;
    virtual QCoro::Task<AuthTokens> refreshTokens(QString refreshToken, CancellationToken token = {}) = 0;
    virtual QCoro::Task<ClientTokenGrant> fetchClientToken(QString bearerToken, CancellationToken token = {}) = 0;
    virtual QCoro::Task<AuthTokens> refreshWithClientToken(QString clientToken, QString subject,
                                                           CancellationToken token = {}) = 0;
    virtual QCoro::Task<DeviceFlowResponse> startDeviceFlow(std::optional<QString> idpId,
                                                            CancellationToken token = {}) = 0;
    // Both durations are in seconds.
    virtual QCoro::Task<AuthTokens> pollDeviceFlow(QString deviceCode, qint64 intervalSeconds,
                                                   qint64 lifetimeSeconds, CancellationToken token = {}) = 0;
    virtual QCoro::Task<AuthUser> fetchUserInfo(AuthTokens tokens, CancellationToken token = {}) = 0;
};

} // namespace veltrana
