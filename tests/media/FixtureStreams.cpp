/*
 * Reads a whole fixture into memory and cuts it into units, each stored as a four-byte big-endian
 * length, a key-frame byte and the payload; an unopened file or a payload cut short throws.
 */
#include "FixtureStreams.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace veltrana::testing {

std::vector<FixtureUnit> readFixtureStream(const std::string &name)
{
    std::ifstream file(std::string(VELTRANA_MEDIA_FIXTURES) + "/" + name, std::ios::binary);
    if (!file)
        throw std::runtime_error("missing fixture " + name);
    const std::vector<std::uint8_t> all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<FixtureUnit> units;
    std::size_t p = 0;
    while (p + 5 <= all.size()) {
        const std::size_t n = (std::size_t(all[p]) << 24) | (std::size_t(all[p + 1]) << 16) | (std::size_t(all[p + 2]) << 8)
            | std::size_t(all[p + 3]);
        const bool key = all[p + 4] != 0;
        p += 5;
        // Compared with what is left, not as p + n, which could wrap for a huge n with a 32-bit
        // std::size_t.
        if (n > all.size() - p)
            throw std::runtime_error("truncated fixture " + name);
        units.push_back({std::vector<std::uint8_t>(all.begin() + std::ptrdiff_t(p), all.begin() + std::ptrdiff_t(p + n)), key});
        p += n;
    }
    return units;
}

} // namespace veltrana::testing
