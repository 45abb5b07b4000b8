#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The typed records of the session service's two replies. Required keys that are missing or
// unreadable make the whole body fail (JSONDecodeError); optional keys that are absent, null or
// unreadable read as absent, field by field.
namespace veltrana {

struct CloudMatchRequestStatus
{
    qint64 statusCode = 0; // 1 is success
    std::optional<QString> statusDescription;
};

struct CloudMatchConnectionInfo
{
    std::optional<qint64> usage; // required in a session reply, optional in a list entry
    bool hasIpKey = false; // "ip" present, whether or not it decoded
    std::optional<QString> ip;
    std::optional<qint64> port; // required in a session reply
    std::optional<QString> resourcePath;
};

struct CloudMatchRawIceServer
{
    QStringList urls;
    std::optional<QString> username;
    std::optional<QString> credential;
};

struct CloudMatchSessionPayload
{
    QString sessionId;
    qint64 status = 0;
    std::optional<QString> gpuType;
    std::optional<qint64> queuePosition;
    std::optional<qint64> seatSetupStep;
    // "seatSetupInfo"
    bool hasSeatSetupInfo = false;
    std::optional<qint64> seatSetupInfoQueuePosition;
    std::optional<qint64> seatSetupInfoStep;
    std::optional<qint64> seatSetupEta;
    // "sessionProgress" and "progressInfo", two forms of the same thing
    std::optional<qint64> sessionProgressQueuePosition;
    std::optional<qint64> progressInfoQueuePosition;
    std::optional<QList<CloudMatchConnectionInfo>> connectionInfo;
    std::optional<QList<CloudMatchRawIceServer>> iceServers;
    std::optional<QString> controlIp; // "sessionControlInfo"."ip"
};

struct CloudMatchResponse
{
    std::optional<CloudMatchRequestStatus> requestStatus;
    std::optional<CloudMatchSessionPayload> session;

    [[nodiscard]] static CloudMatchResponse decode(const QByteArray &body);
};

struct CloudMatchSessionEntry
{
    QString sessionId;
    qint64 status = 0;
    std::optional<QString> appId;
    std::optional<QList<CloudMatchConnectionInfo>> connectionInfo;
    std::optional<QString> controlIp;
};

struct GetSessionsResponse
{
    CloudMatchRequestStatus requestStatus;
    std::optional<QList<CloudMatchSessionEntry>> sessions;

    [[nodiscard]] static GetSessionsResponse decode(const QByteArray &body);
};

// The verdict on a decoded session reply under the operation's name: throws apiStatus for a
// reply without "requestStatus" (statusCode -1, "Missing requestStatus") or a statusCode other
// than 1.
void judgeReply(const CloudMatchResponse &reply, const QString &operation);

} // namespace veltrana
