#pragma once

#include "VeltranaPhone/core/Errors.h"

#include <QString>
#include <QUrl>

namespace veltrana::xbox {

class XboxCloudSignalingError : public Error
{
public:
    enum class Kind { httpFailure, rejected, invalidContext, invalidPayload, payloadTooLarge, pollingTimedOut, transportFailure };

    explicit XboxCloudSignalingError(Kind kind);
    static XboxCloudSignalingError httpFailure(int status);
    static XboxCloudSignalingError rejected(const QString &status);

    [[nodiscard]] Kind kind() const noexcept { return m_kind; }
    [[nodiscard]] int status() const noexcept { return m_status; }
    [[nodiscard]] const QString &answerStatus() const noexcept { return m_answerStatus; }

    friend bool operator==(const XboxCloudSignalingError &a, const XboxCloudSignalingError &b)
    {
        return a.m_kind == b.m_kind && a.m_status == b.m_status && a.m_answerStatus == b.m_answerStatus;
    }

private:
    XboxCloudSignalingError(Kind kind, QString text, int status, QString answerStatus);

    Kind m_kind;
    int m_status = 0;
    QString m_answerStatus;
};

// What the signalling client needs to reach one cloud session. Only the endpoint is ever printed.
struct XboxCloudSignalingContext
{
    QUrl endpointBaseURL;
    QString sessionPath;
    QString gsToken;
    QString correlationVector;
    QString routingHeader;

    [[nodiscard]] QString description() const;
    friend bool operator==(const XboxCloudSignalingContext &, const XboxCloudSignalingContext &) = default;
};

// HTTPS on a host within the Xbox Live domain, without user, password, explicit port (not even
// 443) or fragment; checked on the URL as given.
[[nodiscard]] bool isXboxLiveSignalingURL(const QUrl &url);
[[nodiscard]] bool isValidSessionPath(const QString &path);
[[nodiscard]] bool isValidPathSegment(const QString &segment);
// The URL of one signalling operation ("sdp", "ice") of the context's session; throws
// XboxCloudSignalingError(invalidContext).
[[nodiscard]] QUrl signalingEndpointURL(const QString &operation, const XboxCloudSignalingContext &context);

} // namespace veltrana::xbox
