#pragma once

#include "VeltranaPhone/core/Cancellation.h"
#include "VeltranaPhone/core/TimeSource.h"
#include "VeltranaPhone/gfn/session/CloudMatchConfiguration.h"
#include "VeltranaPhone/gfn/session/GFNServerInfo.h"
#include "VeltranaPhone/net/HTTPTransport.h"

#include <QDateTime>
#include <QObject>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace veltrana {

// Fetches the session service's server information and keeps the last answer for 900 s. The
// answer belongs to an account (its VPC identifier, the regions it may use), so the cache is
// keyed by the account scope as well as the base URL: after a sign-in to another account the
// previous account's answer is never handed out. Main thread.
class ServerInfoClient final : public QObject
{
    Q_OBJECT

public:
    using DeviceIdFunction = std::function<QString()>;

    static constexpr std::chrono::seconds cacheTTL{900};
    static constexpr std::chrono::seconds requestTimeout{15};

    ServerInfoClient(std::shared_ptr<HTTPTransport> transport, CloudMatchConfiguration configuration,
                     UUIDFunction uuid, DeviceIdFunction deviceId, NowFunction now,
                     QObject *parent = nullptr);

    // The cached answer when it was fetched from this base URL (compared without trailing "/"
    // and ignoring letter case) for this account; no age check, no network.
    [[nodiscard]] std::optional<GFNServerInfo> cachedServerInfo(const QString &baseURL,
                                                                const QString &accountScope) const;

    // A cached answer younger than 900 s for exactly this base URL and account, else one GET of
    // base + "/v2/serverInfo". Throws NetworkError(badURL) for a base that makes no URL,
    // ServiceReplyError(badServerResponse) for any status but 200, the parse errors of
    // serverinfo::parseServerInfo, and the transport's errors unchanged. A failure keeps the cache.
    QCoro::Task<GFNServerInfo> fetchServerInfo(QString baseURL, QString token, QString accountScope,
                                               CancellationToken cancellation = {});

    // Forgets the cached answer; the sign-out calls this.
    void clearCache();

private:
    struct CacheEntry
    {
        GFNServerInfo info;
        QDateTime fetchedAt;
        QString baseURL; // normalised
        QString accountScope;
    };

    std::optional<CacheEntry> m_cache;
    std::shared_ptr<HTTPTransport> m_transport;
    CloudMatchConfiguration m_configuration;
    UUIDFunction m_uuid;
    DeviceIdFunction m_deviceId;
    NowFunction m_now;
};

} // namespace veltrana
