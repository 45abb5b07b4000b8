/*
 * Reads a stored chroma value without a failure case: whatever is not exactly "4:2:0" becomes
 * 4:4:4.
 */
#include "VeltranaPhone/model/StreamSettingsEnums.h"

namespace veltrana {

ChromaFormat chromaFormatFromJson(const QJsonValue &value)
{
    return value.isString() && value.toString() == rawValue(ChromaFormat::yuv420)
        ? ChromaFormat::yuv420
        : ChromaFormat::yuv444;
}

} // namespace veltrana
