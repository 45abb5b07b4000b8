#pragma once

#include "VeltranaPhone/core/Errors.h"

#include <QString>

namespace veltrana::xbox {

// What can end an Xbox stream's life cycle, shared by the runtime, the session lifecycle client
// and the controller. The texts are shown to the user as they are.
class XboxCloudStreamLifecycleError : public Error
{
public:
    enum class Kind { mediaConnectionFailed, invalidPolicy, sessionAlreadyActive, unknownSession, mediaReadinessTimedOut };

    explicit XboxCloudStreamLifecycleError(Kind kind);
    [[nodiscard]] static XboxCloudStreamLifecycleError mediaConnectionFailed(const QString &message);

    [[nodiscard]] Kind kind() const noexcept { return m_kind; }

    // Only the media failure carries a message, so it alone compares its text.
    friend bool operator==(const XboxCloudStreamLifecycleError &a, const XboxCloudStreamLifecycleError &b)
    {
        return a.m_kind == b.m_kind && (a.m_kind != Kind::mediaConnectionFailed || a.text() == b.text());
    }

private:
    XboxCloudStreamLifecycleError(Kind kind, QString text);

    Kind m_kind;
};

// How long the runtime waits for media once connected: `maximumChecks` looks, `interval` seconds
// apart.
struct XboxCloudMediaReadinessPolicy
{
    qint64 maximumChecks = 600;
    double interval = 0.05;

    [[nodiscard]] static XboxCloudMediaReadinessPolicy production() { return {600, 0.05}; }
    // Unusable values would make the wait end at once or never.
    [[nodiscard]] bool isValid() const;

    friend bool operator==(const XboxCloudMediaReadinessPolicy &, const XboxCloudMediaReadinessPolicy &) = default;
};

} // namespace veltrana::xbox
