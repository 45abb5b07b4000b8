#pragma once
// Real H.264/H.265 streams from GStreamer's encoders, cut into RTP payloads by its payloaders:
// what the depacketizers must put back together.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace veltrana::rtc::testing {

using Bytes = std::vector<std::uint8_t>;

struct NalTestPacket
{
    Bytes payload;
    std::uint16_t sequence;
    std::uint32_t timestamp;
    bool marker;
};

struct NalTestStream
{
    std::vector<Bytes> units; // Annex-B access units, as the encoder gave them
    std::vector<NalTestPacket> packets;
};

// `encode`: a pipeline ending in an appsink named "out" that gives `frames` access units;
// `payload`: the payloader and its properties, fed caps `caps` at 30 fps.
[[nodiscard]] NalTestStream encodeAndPacketize(const std::string &encode, int frames, const std::string &caps,
                                               const std::string &payload);

// The NAL units of an Annex-B unit (3- or 4-byte start codes), those `leaveOut` names left out.
[[nodiscard]] std::vector<Bytes> nalUnitsOf(const Bytes &unit, const std::function<bool(const Bytes &)> &leaveOut);

// NAL units behind 4-byte start codes.
[[nodiscard]] Bytes annexB(const std::vector<Bytes> &nals);

} // namespace veltrana::rtc::testing
