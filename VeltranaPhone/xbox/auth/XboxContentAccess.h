#pragma once

#include "VeltranaPhone/core/Cancellation.h"
#include "VeltranaPhone/core/Errors.h"
#include "VeltranaPhone/xbox/auth/XboxAccountServices.h"
#include "VeltranaPhone/xbox/session/XboxMembershipTier.h"

#include <QDateTime>
#include <QStringList>

#include <map>
#include <optional>

namespace veltrana::xbox {

struct XboxProductCloudAccess
{
    quint32 userAccessTypes = 0;
    quint32 aggregateAccessTypes = 0;
    std::optional<quint32> streamingProgram;
    std::optional<quint64> remainingGameplayTimeInSeconds;
    std::optional<quint64> maxGameplayTimeInSeconds;

    friend bool operator==(const XboxProductCloudAccess &, const XboxProductCloudAccess &) = default;
};

// What the content-access service says of one account: its tier, its active subscriptions and
// how each product may be streamed. Made only through `make`, which normalises the identifiers.
struct XboxContentAccessSnapshot
{
    static constexpr int maximumActiveSubscriptions = 128;
    static constexpr int maximumProducts = 4096;

    std::optional<XboxMembershipTier> membershipTier;
    QStringList activeSubscriptionProductIDs;
    std::map<QString, XboxProductCloudAccess> productAccessByProductID;
    QDateTime fetchedAt;

    [[nodiscard]] static XboxContentAccessSnapshot make(std::optional<XboxMembershipTier> tier,
                                                        const QStringList &activeSubscriptionProductIDs,
                                                        const std::map<QString, XboxProductCloudAccess> &productAccess,
                                                        QDateTime fetchedAt);

    friend bool operator==(const XboxContentAccessSnapshot &, const XboxContentAccessSnapshot &) = default;
};

// A product identifier as the service's records may carry it: 1 to 128 bytes without whitespace
// or control characters, kept upper-case; nullopt otherwise.
[[nodiscard]] std::optional<QString> normalizedProductID(const QString &identifier);

class XboxContentAccessError : public Error
{
public:
    enum class Kind {
        httpFailure,
        invalidConfiguration,
        invalidMarket,
        unsupportedOffering,
        credentialUnavailable,
        invalidResponse,
        responseTooLarge,
        invalidPayload,
        transportFailure,
    };

    explicit XboxContentAccessError(Kind kind);
    static XboxContentAccessError httpFailure(int status);

    [[nodiscard]] Kind kind() const noexcept { return m_kind; }
    [[nodiscard]] int status() const noexcept { return m_status; }
    friend bool operator==(const XboxContentAccessError &a, const XboxContentAccessError &b)
    {
        return a.m_kind == b.m_kind && a.m_status == b.m_status;
    }

private:
    XboxContentAccessError(Kind kind, int status);

    Kind m_kind;
    int m_status = 0;
};

// A source of content-access snapshots: the client, or the store in front of it.
class XboxContentAccessProviding
{
public:
    virtual ~XboxContentAccessProviding() = default;
    virtual QCoro::Task<XboxContentAccessSnapshot> snapshot(XboxCloudAuthorizedAccount account, QString market,
                                                            QString offeringID, CancellationToken cancel = {}) = 0;
    virtual QCoro::Task<> invalidateAccount(XboxCloudAuthorizedAccount account) = 0;
};

} // namespace veltrana::xbox
