#pragma once

#include "VeltranaPhone/core/Errors.h"

#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

// The bodies, header and records of the Xbox cloud session service. Replies are read strictly:
// a listed key of another JSON type fails the whole body, and there is no number-as-text fallback.
namespace veltrana::xbox {

// Any JSON value (object, array, string, number, boolean, null); numbers compare as doubles.
using XboxCloudJSONValue = QJsonValue;

enum class XboxCloudSessionAPIOperation { create, state, connect, configuration, keepAlive, deleteSession };

[[nodiscard]] QString rawValue(XboxCloudSessionAPIOperation operation);
[[nodiscard]] std::optional<XboxCloudSessionAPIOperation> sessionAPIOperationFromRawValue(const QString &raw);

class XboxCloudSessionAPIError : public Error
{
public:
    enum class Kind {
        invalidAccessContext,
        invalidLaunchRequest,
        invalidResponse,
        invalidPayload,
        responseTooLarge,
        httpFailure,
        transportFailure,
        sessionFailed,
        unsupportedState,
        pollingTimedOut,
        invalidPollingPolicy,
        unknownSession,
        transferTokenUnavailable,
    };

    static inline const QString invalidServiceURLMessage = QStringLiteral("Xbox Cloud service URL is invalid.");
    static inline const QString deviceInformationTooLargeMessage = QStringLiteral("Xbox Cloud device information is too large.");
    static inline const QString invalidLaunchSettingsMessage = QStringLiteral("Xbox Cloud launch settings are invalid.");
    static inline const QString invalidClientSessionIDMessage =
        QStringLiteral("Xbox Cloud generated an invalid client session identifier.");

    static XboxCloudSessionAPIError invalidAccessContext(const QString &message);
    static XboxCloudSessionAPIError invalidLaunchRequest(const QString &message);
    static XboxCloudSessionAPIError invalidResponse(XboxCloudSessionAPIOperation operation);
    static XboxCloudSessionAPIError invalidPayload(XboxCloudSessionAPIOperation operation);
    static XboxCloudSessionAPIError responseTooLarge(XboxCloudSessionAPIOperation operation);
    static XboxCloudSessionAPIError httpFailure(XboxCloudSessionAPIOperation operation, int status,
                                                std::optional<QString> serviceCode);
    static XboxCloudSessionAPIError transportFailure(XboxCloudSessionAPIOperation operation);
    static XboxCloudSessionAPIError sessionFailed(std::optional<QString> serviceCode);
    static XboxCloudSessionAPIError unsupportedState(const QString &value);
    static XboxCloudSessionAPIError pollingTimedOut(qint64 count);
    static XboxCloudSessionAPIError invalidPollingPolicy();
    static XboxCloudSessionAPIError unknownSession();
    static XboxCloudSessionAPIError transferTokenUnavailable();

    [[nodiscard]] Kind kind() const noexcept { return m_kind; }
    [[nodiscard]] std::optional<XboxCloudSessionAPIOperation> operation() const noexcept { return m_operation; }
    [[nodiscard]] int status() const noexcept { return m_status; }
    [[nodiscard]] const std::optional<QString> &serviceCode() const noexcept { return m_serviceCode; }
    [[nodiscard]] const QString &message() const noexcept { return m_message; }
    [[nodiscard]] qint64 count() const noexcept { return m_count; }

    friend bool operator==(const XboxCloudSessionAPIError &a, const XboxCloudSessionAPIError &b)
    {
        return a.m_kind == b.m_kind && a.m_operation == b.m_operation && a.m_status == b.m_status
               && a.m_serviceCode == b.m_serviceCode && a.m_message == b.m_message && a.m_count == b.m_count;
    }

private:
    XboxCloudSessionAPIError(Kind kind, QString text);

    Kind m_kind;
    std::optional<XboxCloudSessionAPIOperation> m_operation;
    int m_status = 0;
    std::optional<QString> m_serviceCode;
    QString m_message; // the payload of the two message cases, and of unsupportedState
    qint64 m_count = 0;
};

struct XboxCloudSessionHandle
{
    QString sessionPath; // normalised

    [[nodiscard]] QString description() const { return QStringLiteral("XboxCloudSessionHandle(sessionPath: <redacted>)"); }
    friend bool operator==(const XboxCloudSessionHandle &, const XboxCloudSessionHandle &) = default;
};

inline size_t qHash(const XboxCloudSessionHandle &handle, size_t seed = 0)
{
    return ::qHash(handle.sessionPath, seed);
}

struct XboxCloudSessionLaunchSettings
{
    QString nanoVersion;
    bool enableTextToSpeech = false;
    bool magnifier = false;
    qint64 highContrast = 0;
    QString locale;
    bool useIceConnection = false;
    qint64 timezoneOffsetMinutes = 0;
    QString sdkType;
    QString osName;
    bool enableOptionalDataCollection = false;

    // Throws invalidLaunchRequest("Xbox Cloud launch settings are invalid.").
    void validate() const;
    [[nodiscard]] QJsonObject toJson() const;
    [[nodiscard]] static XboxCloudSessionLaunchSettings fromJson(const QJsonObject &object);
    friend bool operator==(const XboxCloudSessionLaunchSettings &, const XboxCloudSessionLaunchSettings &) = default;
};

struct XboxCloudSessionDeviceIdentity
{
    QString clientAppID;
    QString clientAppType;
    QString clientAppVersion;
    QString clientSDKVersion;
    QString browserName;
    QString browserVersion;
    QString hardwareMake;
    QString hardwareModel;
    QString platformType;
    QString sdkType;
    QString operatingSystemName;
    QString operatingSystemVersion;
    QString operatingSystemPlatform;
    qint64 displayWidthInPixels = 0;
    qint64 displayHeightInPixels = 0;
    double pixelDensity = 0;

    friend bool operator==(const XboxCloudSessionDeviceIdentity &, const XboxCloudSessionDeviceIdentity &) = default;
};

// The session layer's own compatibility record, carried in the access context.
struct XboxCloudSessionCompatibilityProfile
{
    enum class LaunchEnvelope { microsoftWeb };

    QString identifier;
    std::optional<XboxCloudSessionDeviceIdentity> deviceIdentity;
    LaunchEnvelope launchEnvelope = LaunchEnvelope::microsoftWeb;
    QString launchSDKType;
    QString launchOSName;
    bool usesRegionalAllocationHints = false;
    // The one client-session-identifier policy: lower-case hexadecimal of this many bytes.
    qint64 clientSessionIDLength = 22;
    std::optional<QString> httpUserAgent;

    friend bool operator==(const XboxCloudSessionCompatibilityProfile &, const XboxCloudSessionCompatibilityProfile &) = default;
};

struct XboxCloudDeviceInformation
{
    QString clientAppID;
    QString clientAppType;
    QString clientAppVersion;
    QString clientSDKVersion;
    QString sdkInstallID;
    QString make;
    QString model;
    QString platformType;
    QString sdkType;
    QString operatingSystemName;
    QString operatingSystemVersion;
    QString operatingSystemPlatform;
    QString browserName;
    QString browserVersion;
    qint64 displayWidthInPixels = 0;
    qint64 displayHeightInPixels = 0;
    double pixelDensity = 0;

    [[nodiscard]] QString description() const;
    [[nodiscard]] QJsonObject toJson() const;
    [[nodiscard]] static XboxCloudDeviceInformation fromJson(const QJsonObject &object);
    friend bool operator==(const XboxCloudDeviceInformation &, const XboxCloudDeviceInformation &) = default;
};

struct XboxCloudSessionState
{
    enum class Kind { waitingForResources, readyToConnect, provisioning, provisioned, failed, unknown };

    Kind kind = Kind::unknown;
    QString unknownValue; // sanitised; only for `unknown`

    [[nodiscard]] static XboxCloudSessionState fromServiceValue(const QString &value);
    // "WaitingForResources" ... or "Unknown" for every unknown state (the log's name).
    [[nodiscard]] QString name() const;
    // The service value, or "Unknown(" value ")".
    [[nodiscard]] QString description() const;
    friend bool operator==(const XboxCloudSessionState &, const XboxCloudSessionState &) = default;
};

struct XboxCloudSessionStateSnapshot
{
    XboxCloudSessionState state;
    std::optional<double> estimatedTotalWaitTime;
    std::optional<double> retryAfter;
    std::optional<QString> serviceCode;

    friend bool operator==(const XboxCloudSessionStateSnapshot &, const XboxCloudSessionStateSnapshot &) = default;
};

struct XboxCloudSRTPDetails
{
    QString key; // secret

    [[nodiscard]] QString description() const { return QStringLiteral("XboxCloudSRTPDetails(key: <redacted>)"); }
    friend bool operator==(const XboxCloudSRTPDetails &, const XboxCloudSRTPDetails &) = default;
};

struct XboxCloudServerDetails
{
    std::optional<QString> ipV4Address;
    std::optional<qint64> ipV4Port;
    std::optional<QString> ipV6Address;
    std::optional<qint64> ipV6Port;
    std::optional<XboxCloudSRTPDetails> srtp;
    std::optional<QString> uriPathAndQuery;
    std::optional<QStringList> stunServerAddresses;

    // Throws invalidPayload(configuration).
    void validate() const;
    [[nodiscard]] QString description() const;
    [[nodiscard]] QJsonObject toJson() const;
    // Throws JSONDecodeError.
    [[nodiscard]] static XboxCloudServerDetails fromJson(const QJsonObject &object, const QString &path = {});
    friend bool operator==(const XboxCloudServerDetails &, const XboxCloudServerDetails &) = default;
};

struct XboxCloudSessionConfiguration
{
    XboxCloudServerDetails serverDetails;
    double keepAlivePulse = 0;
    std::optional<XboxCloudJSONValue> clientStreamingConfigOverrides;

    [[nodiscard]] QString description() const;
    friend bool operator==(const XboxCloudSessionConfiguration &, const XboxCloudSessionConfiguration &) = default;
};

// ---- Text rules ---------------------------------------------------------------------------------

// Trimmed of "/" at both ends; nullopt when the path breaks the session-path rule.
[[nodiscard]] std::optional<QString> normalizedSessionPath(const QString &path);
// At most 128 characters of alphanumerics and "-._:/", others replaced by "_"; never empty.
[[nodiscard]] QString sanitizedServiceValue(const QString &value);
// The sanitised errorDetails.code, else code, of a failed request's body.
[[nodiscard]] std::optional<QString> sessionServiceErrorCode(const QByteArray &body);
// A transfer URI as a base URL; throws invalidAccessContext("Xbox Cloud service URL is invalid.").
[[nodiscard]] QUrl normalizedServiceBaseURL(const QString &text);
// A string override is itself parsed as JSON; throws invalidPayload(configuration).
[[nodiscard]] std::optional<XboxCloudJSONValue> normalizedConfigOverrides(const std::optional<XboxCloudJSONValue> &value);
// Any JSON text, scalars included; nullopt when it is not exactly one JSON value.
[[nodiscard]] std::optional<XboxCloudJSONValue> parseJSONValue(const QByteArray &bytes);
// Non-empty, at most `maximumCharacters` characters, no control character.
[[nodiscard]] bool isCleanText(const QString &text, qsizetype maximumCharacters);

// ---- Bodies -------------------------------------------------------------------------------------

struct XboxCloudCreateSessionBody
{
    QString titleId;
    QString systemUpdateGroup;
    XboxCloudSessionLaunchSettings settings;
    XboxCloudSessionCompatibilityProfile profile;
    QStringList fallbackRegionNames;
    QString clientSessionId;

    // Compact, keys in the service's order; throws invalidPayload(create).
    [[nodiscard]] QByteArray encode() const;
};

[[nodiscard]] QByteArray encodeConnectBody(const QString &userToken);
// The "X-MS-Device-Info" value; throws invalidPayload(create) or
// invalidAccessContext("Xbox Cloud device information is too large.").
[[nodiscard]] QByteArray deviceInformationHeader(const XboxCloudDeviceInformation &device,
                                                 const XboxCloudSessionCompatibilityProfile &profile);

struct XboxCloudStateResponse
{
    QString state;
    std::optional<QString> transferUri;
    std::optional<double> estimatedTotalWaitTimeInSeconds;
    std::optional<QString> code;
    std::optional<QString> errorDetailsCode;
};

// Each throws invalidPayload of its operation.
[[nodiscard]] QString decodeCreateSessionResponse(const QByteArray &body);
[[nodiscard]] XboxCloudStateResponse decodeStateResponse(const QByteArray &body);
[[nodiscard]] XboxCloudSessionConfiguration decodeConfigurationResponse(const QByteArray &body);

} // namespace veltrana::xbox
