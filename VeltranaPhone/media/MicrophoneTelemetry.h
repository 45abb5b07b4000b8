#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

namespace veltrana {

struct MicrophoneActivitySnapshot
{
    bool isCapturing = false;
    double level = 0;

    bool operator==(const MicrophoneActivitySnapshot &) const = default;
};

// Nanoseconds of monotonic uptime.
using UptimeFunction = std::function<std::uint64_t()>;
[[nodiscard]] std::uint64_t systemUptimeNanoseconds();

// Whether the microphone really sends, and how loud, shared lock-free between the capture path on
// the audio I/O thread and readers anywhere. One packed word holds the owning capture graph's
// generation (high half), the level-present and capture-active bits and the level, so a writer
// of a replaced graph finds a foreign generation and changes nothing.
class MicrophoneTelemetry
{
public:
    static constexpr std::uint64_t captureActiveBit = 0x10000;
    static constexpr std::uint64_t levelPresentBit = 0x20000;
    static constexpr std::uint64_t levelMask = 0xFFFF;
    static constexpr std::uint64_t activityWindowNanoseconds = 350'000'000;

    explicit MicrophoneTelemetry(UptimeFunction uptime = systemUptimeNanoseconds);

    struct Writer
    {
        MicrophoneTelemetry *telemetry = nullptr;
        std::uint32_t generation = 0;
    };

    // A new capture graph takes the next generation; flags and level start cleared.
    [[nodiscard]] Writer arm();
    // Activation or deactivation by the graph's writer; a writer of another generation does nothing.
    void setActive(const Writer &writer, bool active);
    // No graph: forgets the activity and the low half of the word, keeping the generation.
    void clear();
    // From the capture receiver after a delivery; `level` is 0…1.
    void updateLevel(std::uint32_t generation, float level);

    [[nodiscard]] MicrophoneActivitySnapshot snapshot() const;
    [[nodiscard]] std::uint64_t state() const { return m_state.load(std::memory_order_relaxed); }

private:
    [[nodiscard]] bool tryUpdate(std::uint64_t &expected, std::uint32_t generation, float level);

    UptimeFunction m_uptime;
    std::atomic<std::uint32_t> m_nextGeneration{0};
    std::atomic<std::uint64_t> m_state{0};
    std::atomic<std::uint64_t> m_lastActivityUptimeNanoseconds{0};
};

} // namespace veltrana
