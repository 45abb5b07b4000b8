/*
 * Builds the message texts of the signaling errors, while the kind, value and failure list stay
 * available as fields for code that must tell cases apart.
 */
#include "VeltranaPhone/gfn/stream/SignalingError.h"

namespace veltrana {

namespace {
QString describe(SignalingError::Kind kind, const QString &value)
{
    switch (kind) {
    case SignalingError::Kind::invalidUrl:
        // The value is left out of this text; callers read it through `url()`.
        return QStringLiteral("The signaling URL is invalid.");
    case SignalingError::Kind::handshakeFailed:
        return QStringLiteral("Signaling handshake failed: %1").arg(value);
    case SignalingError::Kind::remoteClosed:
        return QStringLiteral("The signaling server closed the connection.");
    case SignalingError::Kind::cancelled:
        return QStringLiteral("The signaling connection was cancelled.");
    }
    return {};
}

QString raceText(const QList<SignalingEndpointFailure> &failures)
{
    QStringList entries;
    for (const auto &failure : failures)
        entries.append(failure.candidate + QStringLiteral(": ") + failure.reason);
    // Two failures read "Candidate race failed: a: refused; b: timeout".
    return QStringLiteral("Candidate race failed: ") + entries.join(QStringLiteral("; "));
}
} // namespace

// The base is initialised first, so `describe` reads `value` before it is moved into the member.
SignalingError::SignalingError(Kind kind, QString value)
    : Error(describe(kind, value)), m_kind(kind), m_value(std::move(value))
{
}

SignalingEndpointRaceError::SignalingEndpointRaceError(QList<SignalingEndpointFailure> failures)
    : Error(raceText(failures)), m_kind(Kind::allFailed), m_failures(std::move(failures))
{
}

// Has its own kind, so an empty candidate list differs from a race in which attempts failed.
SignalingEndpointRaceError::SignalingEndpointRaceError()
    : Error(QStringLiteral("Candidate race had no endpoints")), m_kind(Kind::noCandidates)
{
}

} // namespace veltrana
