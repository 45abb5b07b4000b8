#pragma once

#include "VeltranaPhone/core/Errors.h"

namespace veltrana {

// How connecting to or talking with the signaling server failed.
class SignalingError : public Error
{
public:
    enum class Kind { invalidUrl, handshakeFailed, remoteClosed, cancelled };

    // invalidUrl carries the signaling URL (never printed: it names the session), handshakeFailed
    // its reason.
    SignalingError(Kind kind, QString value = {});

    [[nodiscard]] Kind kind() const noexcept { return m_kind; }
    [[nodiscard]] const QString &url() const noexcept { return m_value; }
    [[nodiscard]] const QString &reason() const noexcept { return m_value; }

private:
    Kind m_kind;
    QString m_value;
};

struct SignalingEndpointFailure
{
    QString candidate;
    QString reason;

    bool operator==(const SignalingEndpointFailure &) const = default;
};

// The race over the server's addresses found no working one.
class SignalingEndpointRaceError : public Error
{
public:
    enum class Kind { allFailed, noCandidates };

    explicit SignalingEndpointRaceError(QList<SignalingEndpointFailure> failures);
    SignalingEndpointRaceError();

    [[nodiscard]] Kind kind() const noexcept { return m_kind; }
    [[nodiscard]] const QList<SignalingEndpointFailure> &failures() const noexcept { return m_failures; }

    bool operator==(const SignalingEndpointRaceError &other) const
    {
        return m_kind == other.m_kind && m_failures == other.m_failures;
    }

private:
    Kind m_kind;
    QList<SignalingEndpointFailure> m_failures;
};

} // namespace veltrana
