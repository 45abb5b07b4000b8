/*
 * Turns codec settings and caught errors into short texts for logs.
 */
#include "VeltranaPhone/gfn/stream/StreamLogLabels.h"

namespace veltrana {

QString codecLabel(VideoCodec codec, bool resolveAutomatic)
{
    switch (codec) {
    case VideoCodec::automatic:
        return resolveAutomatic ? QStringLiteral("H265") : QStringLiteral("automatic");
    case VideoCodec::h264:
        return QStringLiteral("H264");
    case VideoCodec::h265:
        return QStringLiteral("H265");
    case VideoCodec::av1:
        return QStringLiteral("AV1");
    }
    return QStringLiteral("automatic");
}

QString errorDescription(const std::exception_ptr &error)
{
    // An exception_ptr cannot be inspected directly, so it is thrown again and caught by type. It
    // must not be null: rethrowing a null one is undefined.
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

} // namespace veltrana
