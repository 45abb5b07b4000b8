#pragma once

#include <cstdint>
#include <utility>

namespace veltrana {

// Pointer movement not yet sent, in floats so that sub-unit motion survives between ticks.
// Non-finite deltas are dropped and the sums are bounded, so the whole part always converts.
class PointerAccumulator
{
public:
    // Far beyond anything one tick can send (the packet clamps to 16 bits), close enough to 0 that
    // a float still keeps fractions.
    static constexpr float bound = 65536.0f;

    void add(float dx, float dy);
    // The whole parts, truncated toward zero; the fractions stay.
    [[nodiscard]] std::pair<std::int32_t, std::int32_t> takeWhole();
    void reset() { m_x = m_y = 0; }

    [[nodiscard]] float x() const { return m_x; }
    [[nodiscard]] float y() const { return m_y; }

private:
    float m_x = 0;
    float m_y = 0;
};

} // namespace veltrana
