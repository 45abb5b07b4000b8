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

// The video m-line with its retransmission (RTX) payload types after all the others, each group in
// its order: webrtcbin answers the first format listed, and text order can put an RTX type (96)
// before its codec (97).
[[nodiscard]] QString primaryVideoPayloadsFirst(const QString &sdp);

} // namespace veltrana::sdp
