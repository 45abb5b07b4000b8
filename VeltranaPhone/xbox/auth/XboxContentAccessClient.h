#pragma once

#include "VeltranaPhone/core/TimeSource.h"
#include "VeltranaPhone/net/HTTPTransport.h"
#include "VeltranaPhone/xbox/session/XboxCloudCompatibilityProfile.h"
#include "VeltranaPhone/xbox/auth/XboxContentAccess.h"

#include <memory>

namespace veltrana::xbox {

// Asks the content-access service which subscriptions an authorised account holds and how each
// product may be streamed, with the account's Microsoft Store XSTS credential, and reads the
// protocol-buffers reply strictly. Holds no per-account state.
class XboxContentAccessClient final : public XboxContentAccessProviding
{
public:
    static constexpr qint64 largestResponseBytes = 8388608;

    struct Parts
    {
        std::shared_ptr<XboxXSTSCredentialProviding> credentialProvider;
        std::shared_ptr<HTTPTransport> transport;
        qint64 maximumResponseBytes = largestResponseBytes;
        QString callingAppName;
        QString callingAppVersion;
        // Optional, each defaulted: the system clock and a fresh correlation vector per request.
        NowFunction now;
        std::function<QString()> makeCorrelationVector;
        XboxLiveRelyingParty storeRelyingParty;
        XboxCloudCompatibilityProfile profile;
    };

    explicit XboxContentAccessClient(Parts parts);

    QCoro::Task<XboxContentAccessSnapshot> snapshot(XboxCloudAuthorizedAccount account, QString market,
                                                    QString offeringID, CancellationToken cancel = {}) override;
    QCoro::Task<> invalidateAccount(XboxCloudAuthorizedAccount account) override;

    // A new random UUID's 16 bytes in base64 without its padding, then ".0".
    [[nodiscard]] static QString makeCorrelationVector();
    [[nodiscard]] QUrl makeContentAccessURL(const QString &market, const QString &offeringID) const;

private:
    Parts m_parts;
};

} // namespace veltrana::xbox
