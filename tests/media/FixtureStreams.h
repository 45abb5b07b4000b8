#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace veltrana::testing {

struct FixtureUnit
{
    std::vector<std::uint8_t> bytes;
    bool key = false;
};

// Reads one of the committed encoded streams (fixtures/GenerateFixtures.cpp wrote them).
[[nodiscard]] std::vector<FixtureUnit> readFixtureStream(const std::string &name);

} // namespace veltrana::testing
