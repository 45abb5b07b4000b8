/*
 * Gives a stream error its English message by kind, with a general text for a value outside the
 * enumeration.
 */
#include "VeltranaPhone/gfn/stream/StreamError.h"

namespace veltrana {

namespace {
QString textOf(StreamError::Kind kind)
{
    switch (kind) {
    case StreamError::Kind::noSDP:
        return QStringLiteral("The WebRTC stack returned no session description.");
    }
    return QStringLiteral("Stream error.");
}
} // namespace

StreamError::StreamError(Kind kind) : Error(textOf(kind)), m_kind(kind) {}

} // namespace veltrana
