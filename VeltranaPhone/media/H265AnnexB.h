#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace veltrana::H265AnnexB {

struct NALUnit
{
    // Byte range within the access unit, after the start code.
    std::size_t offset = 0;
    std::size_t length = 0;
    std::uint8_t type = 0;

    bool operator==(const NALUnit &) const = default;
};

inline constexpr std::uint8_t vpsType = 32;
inline constexpr std::uint8_t spsType = 33;
inline constexpr std::uint8_t ppsType = 34;

// Bytes before the first start code, and empty units, belong to no unit.
[[nodiscard]] std::vector<NALUnit> nalUnits(std::span<const std::uint8_t> bytes);

// The units before the first of a picture (a VCL unit), and that one, taken to run to the end:
// what an access unit says before its slices (its parameter sets, and whether it is a random
// access point: every VCL unit of a picture has the same type), without reading the slices,
// nearly all of its bytes.
[[nodiscard]] std::vector<NALUnit> leadingNalUnits(std::span<const std::uint8_t> bytes);

// VPS..., SPS..., PPS... copied in that order: the signature the decoder's format was built from.
// Nothing unless all three kinds are present.
[[nodiscard]] std::optional<std::vector<std::vector<std::uint8_t>>> parameterSets(std::span<const std::uint8_t> bytes,
                                                                                  const std::vector<NALUnit> &units);

// What a decoder is set up from, out of a signature: each distinct parameter set once, without
// the trailing zero bytes a byte stream may pad it with, in a fixed order. Two signatures that
// differ only in repeats, order or padding give the same description: the same format.
[[nodiscard]] std::vector<std::vector<std::uint8_t>> formatDescription(const std::vector<std::vector<std::uint8_t>> &signature);

// IRAP pictures (BLA, IDR, CRA) start a decodable run without earlier references.
[[nodiscard]] bool containsRandomAccessPoint(const std::vector<NALUnit> &units);

} // namespace veltrana::H265AnnexB
