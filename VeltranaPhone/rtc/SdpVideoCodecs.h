#pragma once

#include <optional>
#include <string>
#include <vector>

namespace veltrana::rtc {

// The video codecs of the offer's first video section, by their encoding names as this layer
// spells them ("H264", "H265" for HEVC too, "AV1" for AV1X too, others upper-cased), in the
// order its m-line lists them, each once; retransmission and error-correction formats are no
// codecs. Empty when there is no video section or it is rejected (port 0).
[[nodiscard]] std::vector<std::string> offeredVideoCodecs(const std::string &offer);

// The codec to answer: the preferred one when offered and decodable, else the first offered one
// that is decodable, else none (an answer would stream pictures nobody can show).
[[nodiscard]] std::optional<std::string> chooseVideoCodec(const std::vector<std::string> &offered,
                                                          const std::string &preferred,
                                                          const std::vector<std::string> &decodable);

// The offer with its first video section narrowed to `codec` and the retransmission formats
// that name it, the codec's formats listed first: webrtcbin answers the first format it can
// handle, whatever our decoders can.
[[nodiscard]] std::string withOnlyVideoCodec(const std::string &offer, const std::string &codec);

} // namespace veltrana::rtc
