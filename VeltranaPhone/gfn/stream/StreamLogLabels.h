#pragma once

#include "VeltranaPhone/model/StreamSettingsEnums.h"

#include <QString>

#include <exception>

namespace veltrana {

// How logs and the health-log header name a codec setting: "automatic", "H264", "H265", "AV1";
// resolved, automatic reads "H265", the codec it stands for.
[[nodiscard]] QString codecLabel(VideoCodec codec, bool resolveAutomatic = false);

// The text of a caught error for logs and failure messages.
[[nodiscard]] QString errorDescription(const std::exception_ptr &error);

} // namespace veltrana
