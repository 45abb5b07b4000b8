#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace veltrana::rtc {

// Spreads out the frames a jitter buffer releases at once. While it waits for a retransmitted
// packet it holds every later frame back, then hands them all on together; the screen keeps only
// the newest picture it is given, so all but one of them would never be seen. Each frame is due
// no sooner than the one before it plus most of the spacing their RTP timestamps ask for: a burst
// is shown a little faster than it was sent, so the delay it built up shrinks back slowly, and
// while it lasts it covers the next wait for a retransmission, which then shows no gap. Under
// steady loss the delay so follows how long frames wait; frames that come at their own pace are
// never held.
class BurstPacer
{
public:
    using Clock = std::chrono::steady_clock;

    // Share of the sent spacing a frame of a burst waits: 0.95 shows a 60 fps burst at 63 frames
    // a second, close to the screen's 60 Hz (a faster burst lands two pictures in one refresh,
    // and one is never seen), and gives back 50 ms of delay in a second. At 2/3, a stream that
    // lost a packet in most frames showed 84-90% of its pictures.
    static constexpr double spacingShare = 0.95;
    // No frame waits longer behind the one before it than this.
    static constexpr std::chrono::milliseconds longestSpacing{25};
    // A burst that would hold a frame back longer than this is shown as it comes (the screen
    // takes the newest): catching up on it would cost more delay than the frames are worth. Two
    // retransmission round trips of a 60 ms path fit.
    static constexpr std::chrono::milliseconds longestDelay{300};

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
