#include "VeltranaPhone/media/H265AnnexB.h"

#include <algorithm>

namespace veltrana::H265AnnexB {

std::vector<NALUnit> nalUnits(std::span<const std::uint8_t> b)
{
    std::vector<NALUnit> units;
    const std::size_t n = b.size();
    if (n < 3)
        return units;
    auto addUnit = [&](std::size_t start, std::size_t end) {
        units.push_back({start, end - start, std::uint8_t((b[start] >> 1) & 0x3F)});
    };
    std::optional<std::size_t> start;
    std::size_t i = 0;
    while (i + 2 < n) {
        std::size_t length = 0;
        if (i + 3 < n && b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 0 && b[i + 3] == 1)
            length = 4;
        else if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1)
            length = 3;
        if (length == 0) {
            ++i;
            continue;
        }
        if (start && *start < i)
            addUnit(*start, i);
        start = i + length;
        i = *start;
    }
    if (start && *start < n)
        addUnit(*start, n);
    return units;
}

std::optional<std::vector<std::vector<std::uint8_t>>> parameterSets(std::span<const std::uint8_t> bytes,
                                                                    const std::vector<NALUnit> &units)
{
    std::vector<std::vector<std::uint8_t>> sets;
    for (const std::uint8_t type : {vpsType, spsType, ppsType}) {
        const std::size_t before = sets.size();
        for (const NALUnit &unit : units) {
            if (unit.type == type && unit.offset + unit.length <= bytes.size()) {
                const auto part = bytes.subspan(unit.offset, unit.length);
                sets.emplace_back(part.begin(), part.end());
            }
        }
        if (sets.size() == before)
            return std::nullopt;
    }
    return sets;
}

bool containsRandomAccessPoint(const std::vector<NALUnit> &units)
{
    for (const NALUnit &unit : units) {
        if (unit.type >= 16 && unit.type <= 23)
            return true;
    }
    return false;
}

std::vector<std::vector<std::uint8_t>> formatDescription(const std::vector<std::vector<std::uint8_t>> &signature)
{
    std::vector<std::vector<std::uint8_t>> sets;
    sets.reserve(signature.size());
    for (const auto &set : signature) {
        std::size_t length = set.size();
        while (length > 0 && set[length - 1] == 0)
            --length;
        sets.emplace_back(set.begin(), set.begin() + std::ptrdiff_t(length));
    }
    // NAL type sits in the first byte, so byte order keeps VPS before SPS before PPS.
    std::sort(sets.begin(), sets.end());
    sets.erase(std::unique(sets.begin(), sets.end()), sets.end());
    return sets;
}

} // namespace veltrana::H265AnnexB
