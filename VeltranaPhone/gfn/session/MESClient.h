#pragma once

#include "VeltranaPhone/gfn/session/MESConfiguration.h"
#include "VeltranaPhone/gfn/session/MembershipClient.h"
#include "VeltranaPhone/net/HTTPTransport.h"

#include <QObject>

#include <functional>
#include <memory>

namespace veltrana {

// The membership client: the account's tier, minutes, entitled resolutions and storage add-on,
// and the VPC identifier that scopes them. Holds no state between calls; each call is one
// exchange without retry. Main thread.
class MESClient final : public QObject, public MembershipClient
{
    Q_OBJECT

public:
    // The locale tag of the user's locale ("de_DE" or "de-DE"); the current locale's by default.
    using LocaleFunction = std::function<QString()>;

    MESClient(std::shared_ptr<HTTPTransport> transport, MESConfiguration configuration,
              LocaleFunction locale = {}, QObject *parent = nullptr);

    // Throws MESError(invalidURL) for a base that makes no URL, MESError(fetchFailed) for any
    // status but 200 and the transport's errors unchanged; a 200 body without
    // "requestStatus"."serverId" is no error.
    QCoro::Task<std::optional<QString>> fetchServerId(QString token, QString baseURL,
                                                      CancellationToken cancellation = {}) override;
    // Throws MESError as above, JSONDecodeError for a reply that does not decode, and the
    // transport's errors unchanged.
    QCoro::Task<SubscriptionInfo> fetchSubscription(QString token, QString vpcId, QString userId,
                                                    CancellationToken cancellation = {}) override;

private:
    // Sends the request; any status but 200 fails with the prefix, the status and the redacted body.
    QCoro::Task<QByteArray> exchange(HTTPRequest request, QString failurePrefix, CancellationToken cancellation);

    std::shared_ptr<HTTPTransport> m_transport;
    MESConfiguration m_configuration;
    LocaleFunction m_locale;
};

} // namespace veltrana
