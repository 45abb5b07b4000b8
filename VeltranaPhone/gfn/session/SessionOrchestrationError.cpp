/*
 * Builds the two errors that end polling without a seat. The constructor is private, so callers
 * use the named factories, which pair each kind with its log text.
 */
#include "VeltranaPhone/gfn/session/SessionOrchestrationError.h"

namespace veltrana {

SessionOrchestrationError::SessionOrchestrationError(Kind kind, QString text)
    : Error(std::move(text)), m_kind(kind)
{
}

SessionOrchestrationError SessionOrchestrationError::setupTimedOut()
{
    return SessionOrchestrationError(Kind::setupTimedOut, QStringLiteral("The session set-up timed out."));
}

SessionOrchestrationError SessionOrchestrationError::sessionEnded()
{
    return SessionOrchestrationError(Kind::sessionEnded, QStringLiteral("The session has ended."));
}

} // namespace veltrana
