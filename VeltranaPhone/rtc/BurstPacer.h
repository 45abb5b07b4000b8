#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace veltrana::rtc {

// Spreads out the frames a jitter buffer releases at once. While it waits for a retransmitted
// packet it holds every later frame back, then hands them all on together; the screen keeps only
// the newest picture it is given, so all but one of them would never be seen. Each frame is due
// no sooner than the one before it plus part of the spacing their RTP timestamps ask for: a burst
// is shown at a faster pace than it was sent, so the delay it built up shrinks back, and frames
// that come at their own pace are never held.
class BurstPacer
{
public:
    using Clock = std::chrono::steady_clock;

    // Share of the sent spacing a frame of a burst waits: 2/3 shows a burst at 1.5 times its
    // pace, and keeps a 30 fps burst apart by more than one refresh of a 60 Hz screen.
    static constexpr double spacingShare = 2.0 / 3.0;
    // No frame waits longer behind the one before it than this.
    static constexpr std::chrono::milliseconds longestSpacing{25};
    // A burst that would hold a frame back longer than this is shown as it comes (the screen
    // takes the newest): catching up on it would cost more delay than the frames are worth.
    static constexpr std::chrono::milliseconds longestDelay{200};

    // When the frame with `rtpTimestamp` (90 kHz), here at `now`, is due; frames of other
    // streams, repeated or out-of-order timestamps, and long jumps are due at once.
    [[nodiscard]] Clock::time_point due(std::uint32_t rtpTimestamp, Clock::time_point now);
    void reset() { m_previous.reset(); }
    // The frame paced last, and so every frame after it, is due `by` sooner: it took the turn of
    // frames dropped ahead of it.
    void bringForward(Clock::duration by)
    {
        if (m_previous)
            m_previous->due -= by;
    }

private:
    struct Previous
    {
        std::uint32_t rtpTimestamp;
        Clock::time_point due;
    };
    std::optional<Previous> m_previous;
};

} // namespace veltrana::rtc
