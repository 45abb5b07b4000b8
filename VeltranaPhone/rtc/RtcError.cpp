/*
 * Gives each kind of failure a fixed sentence for the Error base and keeps the stack's own words
 * apart in m_detail.
 */
#include "VeltranaPhone/rtc/RtcError.h"

namespace veltrana::rtc {

namespace {

QString textOf(RtcError::Kind kind)
{
    // Without a default label, compilers can warn when a new kind has no text.
    switch (kind) {
    case RtcError::Kind::invalidDescription:
        return QStringLiteral("The session description was refused.");
    case RtcError::Kind::invalidCandidate:
        return QStringLiteral("The ICE candidate was refused.");
    case RtcError::Kind::invalidDataChannelInit:
        return QStringLiteral("The data channel settings are not valid.");
    case RtcError::Kind::channelNotOpen:
        return QStringLiteral("The data channel is not open.");
    case RtcError::Kind::peerClosed:
        return QStringLiteral("The peer connection is closed.");
    case RtcError::Kind::operationFailed:
        return QStringLiteral("The WebRTC operation failed.");
    case RtcError::Kind::pipelineUnavailable:
        return QStringLiteral("The WebRTC media pipeline is not available.");
    }
    // Reached only by a value outside the named kinds.
    return QStringLiteral("The WebRTC operation failed.");
}

} // namespace

// The base is built before m_kind, so textOf takes the parameter.
RtcError::RtcError(Kind kind, std::string detail) : Error(textOf(kind)), m_kind(kind), m_detail(std::move(detail)) {}

} // namespace veltrana::rtc
