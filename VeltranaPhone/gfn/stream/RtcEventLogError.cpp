/*
 * Turns each kind of folder failure into a fixed message for the base error and keeps the path
 * apart from that text, so a caller can log the two differently.
 */
#include "VeltranaPhone/gfn/stream/RtcEventLogError.h"

namespace veltrana {

namespace {
QString describe(RtcEventLogError::Kind kind)
{
    switch (kind) {
    case RtcEventLogError::Kind::folderCreationFailed:
        return QStringLiteral("The RTC event log folder could not be created.");
    case RtcEventLogError::Kind::listingFailed:
        return QStringLiteral("The RTC event log folder could not be listed.");
    case RtcEventLogError::Kind::removalFailed:
        return QStringLiteral("An old RTC event log could not be removed.");
    }
    // Reached only by a value outside the enumerators.
    return {};
}
} // namespace

RtcEventLogError::RtcEventLogError(Kind kind, QString path)
    : Error(describe(kind)), m_kind(kind), m_path(std::move(path))
{
}

} // namespace veltrana
