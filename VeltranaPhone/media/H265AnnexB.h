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

// VPS..., SPS..., PPS... copied in that order: the signature the decoder's format was built from.
// Nothing unless all three kinds are present.
[[nodiscard]] std::optional<std::vector<std::vector<std::uint8_t>>> parameterSets(std::span<const std::uint8_t> bytes,
                                                                                  const std::vector<NALUnit> &units);

// IRAP pictures (BLA, IDR, CRA) start a decodable run without earlier references.
[[nodiscard]] bool containsRandomAccessPoint(const std::vector<NALUnit> &units);

} // namespace veltrana::H265AnnexB
