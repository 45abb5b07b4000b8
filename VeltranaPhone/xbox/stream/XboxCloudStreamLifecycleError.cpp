/*
 * Gives each kind of stream lifecycle error its fixed English text and checks the limits for media
 * readiness polling. The public constructor looks the text up and passes it on to the one that
 * stores text and kind.
 */
#include "VeltranaPhone/xbox/stream/XboxCloudStreamLifecycleError.h"

#include <cmath>

namespace veltrana::xbox {

namespace {

QString fixedText(XboxCloudStreamLifecycleError::Kind kind)
{
    using Kind = XboxCloudStreamLifecycleError::Kind;
    switch (kind) {
    case Kind::mediaConnectionFailed:
        return QStringLiteral("Xbox Cloud media connection failed.");
    case Kind::invalidPolicy:
        return QStringLiteral("Xbox Cloud stream lifecycle policy is invalid.");
    case Kind::sessionAlreadyActive:
        return QStringLiteral("An Xbox Cloud session is already active.");
    case Kind::unknownSession:
        return QStringLiteral("The Xbox Cloud session is no longer active.");
    case Kind::mediaReadinessTimedOut:
        return QStringLiteral("Xbox Cloud media did not become ready in time.");
    }
    // Reached only by a value outside the listed kinds; without a default case, compilers can warn
    // when a new kind lacks a text.
    return {};
}

} // namespace

XboxCloudStreamLifecycleError::XboxCloudStreamLifecycleError(Kind kind) : XboxCloudStreamLifecycleError(kind, fixedText(kind))
{
}

XboxCloudStreamLifecycleError::XboxCloudStreamLifecycleError(Kind kind, QString text) : Error(std::move(text)), m_kind(kind)
{
}

XboxCloudStreamLifecycleError XboxCloudStreamLifecycleError::mediaConnectionFailed(const QString &message)
{
    // Keeps the kind but replaces its fixed text with the caller's message.
    return {Kind::mediaConnectionFailed, message};
}

bool XboxCloudMediaReadinessPolicy::isValid() const
{
    // The finite check rejects infinity, which would pass the comparison with zero.
    return maximumChecks > 0 && std::isfinite(interval) && interval > 0;
}

} // namespace veltrana::xbox
