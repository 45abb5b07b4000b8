#include "VeltranaPhone/media/H265AnnexB.h"

#include <algorithm>
#include <cstring>

namespace veltrana::H265AnnexB {

namespace {

struct StartCode
{
    std::size_t at; // where its zeros begin; the end of the bytes when there is none
    std::size_t length; // 3 or 4; 0 when there is none
};

// The first start code that begins at or after `from`. memchr finds the candidates' 01 bytes at
// the speed of memory, where a compare at every byte of a slice took longer than the rest of the
// path's own work on the unit.
StartCode nextStartCode(std::span<const std::uint8_t> b, std::size_t from)
{
    const std::size_t n = b.size();
    for (std::size_t i = from + 2; i < n;) {
        const auto *one = static_cast<const std::uint8_t *>(std::memchr(b.data() + i, 1, n - i));
        if (!one)
            break;
        i = std::size_t(one - b.data());
        if (b[i - 1] == 0 && b[i - 2] == 0) {
            const bool four = i >= from + 3 && b[i - 3] == 0;
            return four ? StartCode{i - 3, 4} : StartCode{i - 2, 3};
        }
        ++i;
    }
    return {n, 0};
}

std::vector<NALUnit> scan(std::span<const std::uint8_t> b, bool upToFirstPicture)
{
    constexpr std::uint8_t firstNonPictureType = 32;
    std::vector<NALUnit> units;
    for (StartCode code = nextStartCode(b, 0); code.length > 0;) {
        const std::size_t start = code.at + code.length;
        if (upToFirstPicture && start < b.size() && ((b[start] >> 1) & 0x3F) < firstNonPictureType) {
            units.push_back({start, b.size() - start, std::uint8_t((b[start] >> 1) & 0x3F)});
            break;
        }
        const StartCode next = nextStartCode(b, start);
        if (start < next.at)
            units.push_back({start, next.at - start, std::uint8_t((b[start] >> 1) & 0x3F)});
        code = next;
    }
    return units;
}

} // namespace

std::vector<NALUnit> nalUnits(std::span<const std::uint8_t> b)
{
    return scan(b, false);
}

std::vector<NALUnit> leadingNalUnits(std::span<const std::uint8_t> b)
{
    return scan(b, true);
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
