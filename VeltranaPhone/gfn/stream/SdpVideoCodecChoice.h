#pragma once

#include "VeltranaPhone/model/StreamSettingsEnums.h"

#include <QString>

#include <optional>
#include <set>
#include <vector>

namespace veltrana::sdp {

// The video codecs of the offer's first video section that we know, in the order its m-line
// lists them (each once).
[[nodiscard]] std::vector<VideoCodec> offeredVideoCodecs(const QString &offer);

// The codec the answer's video takes: the app's setting (automatic counts as H.265) when the
// offer lists it and we can decode it, else the first offered codec we can decode. None when the
// offer holds no codec we can decode: answering one would stream pictures nobody shows.
[[nodiscard]] std::optional<VideoCodec> chooseAnswerVideoCodec(const QString &offer, VideoCodec setting,
                                                               const std::set<VideoCodec> &decodable);

} // namespace veltrana::sdp
