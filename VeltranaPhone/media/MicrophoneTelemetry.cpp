/*
 * Packs generation, flags and level into one atomic word, so that a capture graph's writer and any
 * reader can share them without a lock. arm() hands out a generation, setActive() opens the word
 * for level updates, updateLevel() stores a decaying peak with the time of the delivery, and
 * snapshot() reports capture only while that time is recent.
 */
#include "VeltranaPhone/media/MicrophoneTelemetry.h"

#include <algorithm>
#include <chrono>

namespace veltrana {

std::uint64_t systemUptimeNanoseconds()
{
    return std::uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::steady_clock::now().time_since_epoch())
                             .count());
}

MicrophoneTelemetry::MicrophoneTelemetry(UptimeFunction uptime) : m_uptime(std::move(uptime)) {}

MicrophoneTelemetry::Writer MicrophoneTelemetry::arm()
{
    // Generations start at 1, so the initial word, with generation 0, belongs to no armed writer.
    const std::uint32_t generation = m_nextGeneration.fetch_add(1, std::memory_order_relaxed) + 1;
    m_lastActivityUptimeNanoseconds.store(0, std::memory_order_relaxed);
    m_state.store(std::uint64_t(generation) << 32, std::memory_order_relaxed);
    return {this, generation};
}

void MicrophoneTelemetry::setActive(const Writer &writer, bool active)
{
    const std::uint64_t state = m_state.load(std::memory_order_relaxed);
    if (std::uint32_t(state >> 32) != writer.generation)
        return;
    // Writing the whole word also drops the level and its present bit, so after activation
    // snapshot() reports no capture until a level arrives.
    m_state.store((std::uint64_t(writer.generation) << 32) + (active ? captureActiveBit : 0), std::memory_order_relaxed);
}

void MicrophoneTelemetry::clear()
{
    m_lastActivityUptimeNanoseconds.store(0, std::memory_order_relaxed);
    m_state.fetch_and(~std::uint64_t(0xFFFFFFFF), std::memory_order_relaxed);
}

bool MicrophoneTelemetry::tryUpdate(std::uint64_t &expected, std::uint32_t generation, float level)
{
    // The level jumps up at once but falls by at most 8% per update: a stored 65535 followed by
    // silence becomes 60292.
    const float previous = float(expected & levelMask) / 65535.0f * 0.92f;
    const float scaled = std::clamp(65535.0f * std::max(level, previous), 0.0f, 65535.0f);
    const std::uint64_t value = std::uint64_t(scaled);
    // The sum works as a bitwise or: value is clamped to the low 16 bits, and the flags and
    // generation sit above it.
    const std::uint64_t desired = (std::uint64_t(generation) << 32) + value + captureActiveBit + levelPresentBit;
    // On failure the exchange loads the current word into expected, which updateLevel() checks for
    // ownership again before its retry.
    if (!m_state.compare_exchange_strong(expected, desired, std::memory_order_relaxed))
        return false;
    m_lastActivityUptimeNanoseconds.store(m_uptime(), std::memory_order_relaxed);
    return true;
}

void MicrophoneTelemetry::updateLevel(std::uint32_t generation, float level)
{
    std::uint64_t state = m_state.load(std::memory_order_relaxed);
    const auto owned = [generation](std::uint64_t word) {
        return std::uint32_t(word >> 32) == generation && (word & captureActiveBit) != 0;
    };
    if (!owned(state))
        return;
    // One retry against a value that changed under us, never a loop: the I/O thread must not spin.
    if (!tryUpdate(state, generation, level) && owned(state))
        (void)tryUpdate(state, generation, level);
}

MicrophoneActivitySnapshot MicrophoneTelemetry::snapshot() const
{
    const std::uint64_t state = m_state.load(std::memory_order_relaxed);
    const std::uint64_t last = m_lastActivityUptimeNanoseconds.load(std::memory_order_relaxed);
    const std::uint64_t now = m_uptime();
    // Testing last <= now first keeps the unsigned subtraction from wrapping when a writer stamps
    // a later time than now.
    const bool capturing = (state & levelPresentBit) != 0 && last != 0 && last <= now
        && now - last <= activityWindowNanoseconds;
    return {capturing, capturing ? double(state & levelMask) / 65535.0 : 0.0};
}

} // namespace veltrana
