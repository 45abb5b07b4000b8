#pragma once

#include "VeltranaPhone/core/Cancellation.h"
#include "VeltranaPhone/core/Errors.h"
#include "VeltranaPhone/core/TimeSource.h"
#include "VeltranaPhone/net/HTTPTransport.h"
#include "VeltranaPhone/xbox/auth/XboxLiveAuthorization.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

namespace veltrana::xbox {

struct XboxCloudCompatibilityProfile;

enum class XboxCloudOfferingServiceOperation { offerings, login };
[[nodiscard]] QString rawValue(XboxCloudOfferingServiceOperation operation);

class XboxCloudOfferingServiceError : public Error
{
public:
    enum class Kind {
        invalidResponse,
        responseTooLarge,
        invalidPayload,
        httpFailure,
        transportFailure,
        invalidConfiguration,
        accountUnavailable,
        noSupportedOffering,
    };
    using Operation = XboxCloudOfferingServiceOperation;

    explicit XboxCloudOfferingServiceError(Kind kind); // the cases without an operation
    XboxCloudOfferingServiceError(Kind kind, Operation operation); // the cases with one, except httpFailure
    static XboxCloudOfferingServiceError httpFailure(Operation operation, int status, std::optional<QString> serviceCode);

    [[nodiscard]] Kind kind() const noexcept { return m_kind; }
    [[nodiscard]] std::optional<Operation> operation() const noexcept { return m_operation; }
    [[nodiscard]] int status() const noexcept { return m_status; }
    [[nodiscard]] const std::optional<QString> &serviceCode() const noexcept { return m_serviceCode; }

    friend bool operator==(const XboxCloudOfferingServiceError &a, const XboxCloudOfferingServiceError &b)
    {
        return a.m_kind == b.m_kind && a.m_operation == b.m_operation && a.m_status == b.m_status
               && a.m_serviceCode == b.m_serviceCode;
    }

private:
    XboxCloudOfferingServiceError(Kind kind, std::optional<Operation> operation, QString text);

    Kind m_kind;
    std::optional<Operation> m_operation;
    int m_status = 0;
    std::optional<QString> m_serviceCode;
};

class XboxCloudOfferingServiceConfiguration
{
public:
    // Throws XboxCloudOfferingServiceError(invalidConfiguration).
    XboxCloudOfferingServiceConfiguration(const QUrl &serviceBaseURL, const QStringList &preferredOfferingIDs,
                                          bool usesAzureTrafficManagerWhenEligible,
                                          const QSet<QString> &azureTrafficManagerOfferingIDs);
    // Fields 1, 2 and 4 from the profile; the traffic manager is not used.
    [[nodiscard]] static XboxCloudOfferingServiceConfiguration production(const XboxCloudCompatibilityProfile &profile);

    [[nodiscard]] const QUrl &serviceBaseURL() const { return m_serviceBaseURL; }
    [[nodiscard]] const QStringList &preferredOfferingIDs() const { return m_preferredOfferingIDs; }
    [[nodiscard]] bool usesAzureTrafficManagerWhenEligible() const { return m_usesAzureTrafficManagerWhenEligible; }
    [[nodiscard]] const QSet<QString> &azureTrafficManagerOfferingIDs() const { return m_azureTrafficManagerOfferingIDs; }

    [[nodiscard]] bool isTrafficManagerEligible(const QString &offeringID) const;
    [[nodiscard]] QString routingHeader(const QString &offeringID) const;

    friend bool operator==(const XboxCloudOfferingServiceConfiguration &, const XboxCloudOfferingServiceConfiguration &) = default;

private:
    QUrl m_serviceBaseURL;
    QStringList m_preferredOfferingIDs;
    bool m_usesAzureTrafficManagerWhenEligible = false;
    QSet<QString> m_azureTrafficManagerOfferingIDs;
};

struct XboxCloudGSRegion
{
    QString name;
    QUrl baseURL;
    bool isDefault = false;
    qint64 fallbackPriority = -1;
    QStringList systemUpdateGroups;

    [[nodiscard]] QString description() const;
    friend bool operator==(const XboxCloudGSRegion &, const XboxCloudGSRegion &) = default;
};

// The GS access grant of one account. The token is secret and never printed.
struct XboxCloudGSSession
{
    QString gsToken;
    QString offeringID;
    QString routingHeader;
    QString market;
    QList<XboxCloudGSRegion> regions;
    XboxCloudGSRegion defaultRegion;
    QStringList fallbackRegionNames;
    QDateTime expiresAt;

    [[nodiscard]] QString description() const;
    friend bool operator==(const XboxCloudGSSession &, const XboxCloudGSSession &) = default;
};

// The offering choice and login of the GS play service for one XSTS credential. Value type, used
// by one task at a time; holds nothing between calls.
class XboxCloudOfferingService
{
public:
    static constexpr qint64 maximumResponseBytes = 524288;

    XboxCloudOfferingService(XboxCloudOfferingServiceConfiguration configuration, std::shared_ptr<HTTPTransport> transport,
                             NowFunction now);

    // Logs in with the default offering; when that fails for any reason but cancellation, asks
    // for the account's offerings and logs in with the first preferred one besides the default.
    QCoro::Task<XboxCloudGSSession> requestGSSession(XboxXSTSCredential credential, CancellationToken cancel = {}) const;

    [[nodiscard]] QUrl loginURL(const QString &offeringID) const;
    [[nodiscard]] QString selectOffering(const QStringList &accountOfferings, const QStringList &excluded) const;
    // Throw invalidPayload of their operation.
    [[nodiscard]] static QStringList decodeOfferings(const QByteArray &body);
    [[nodiscard]] XboxCloudGSSession decodeLogin(const QByteArray &body, const QString &offeringID,
                                                 const QString &routingHeader) const;
    [[nodiscard]] static std::optional<QString> serviceErrorCode(const QByteArray &body);

private:
    QCoro::Task<QStringList> requestOfferings(QString token, CancellationToken cancel) const;
    QCoro::Task<XboxCloudGSSession> login(QString offeringID, QString token, CancellationToken cancel) const;
    QCoro::Task<QByteArray> send(XboxCloudOfferingServiceOperation operation, QUrl url, QByteArray body,
                                 QList<HTTPRequest::Header> extraHeaders, CancellationToken cancel) const;

    XboxCloudOfferingServiceConfiguration m_configuration;
    std::shared_ptr<HTTPTransport> m_transport;
    NowFunction m_now;
};

// An offering identifier: 1 to 30 bytes of alphanumerics.
[[nodiscard]] bool isOfferingIdentifier(const QString &identifier);
// HTTPS in the Xbox Live domain, without user, password or port, at most 2048 bytes.
[[nodiscard]] bool isOfferingServiceURL(const QUrl &url);

} // namespace veltrana::xbox
