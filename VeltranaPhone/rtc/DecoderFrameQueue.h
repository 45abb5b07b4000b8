#pragma once

#include "VeltranaPhone/rtc/BurstPacer.h"
#include "VeltranaPhone/rtc/VideoFrames.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

namespace veltrana::rtc {

// Stands between a receive branch and its decoder: frames are decoded one at a time, in order, on
// a thread of the queue's own. A frame that finds the queue idle, due now, behind a decoder that
// keeps up with room to spare (its last decode took at most half the frames' spacing) is decoded
// on the streaming thread that brought it instead: a thread wake-up less on every picture, and a
// decoder that slows down goes back to the queue's thread before frames can wait upstream, where
// none would be dropped. A decoder that falls behind for a while decodes every frame and catches
// up; one that stays behind past the maximum wait has the oldest frames dropped rather than
// latency built up, the frame after them marked as following a loss (its references are gone)
// and a key frame asked for. A burst is not
// falling behind: after a packet came back by retransmission, the jitter buffer hands on every
// frame it held back for it at once: those are spread out (see BurstPacer) so that each is shown,
// and count as late only past the time they were given.
class DecoderFrameQueue
{
public:
    // True when the frame went on to the screen; a frame that did not (a delta refused while the
    // decoder waits for a key frame) hands its turn to the frames behind it.
    using Decode = std::function<bool(const EncodedVideoFrame &)>;

    // Three frames are 50 ms at 60 fps: enough to ride out one slow decode.
    static constexpr std::size_t defaultCapacity = 3;
    // Past the capacity, frames are dropped once the oldest is this late. A dropped frame is a
    // reference lost: nothing after it decodes whole until a key frame, which takes a round trip,
    // the encoder and a large unit's transfer, a quarter second or more. A decoder behind by less
    // catches up sooner by decoding every frame (the newest picture replaces the older on screen).
    static constexpr std::chrono::milliseconds defaultMaximumWait{250};
    // More than a jitter buffer holds back for one lost packet at 60 fps; memory stays bounded.
    static constexpr std::size_t burstLimit = 32;

    DecoderFrameQueue(Decode decode, std::function<void()> requestKeyFrame, std::size_t capacity = defaultCapacity,
                      std::chrono::milliseconds maximumWait = defaultMaximumWait);
    // Frames still waiting are dropped; a decode in progress, on either thread, finishes first.
    ~DecoderFrameQueue();
    DecoderFrameQueue(const DecoderFrameQueue &) = delete;
    DecoderFrameQueue &operator=(const DecoderFrameQueue &) = delete;

    // Any thread; never waits for another frame's decode, and decodes this one before returning
    // only as described above. `paced`: a frame of a burst waits for its turn.
    void push(EncodedVideoFrame frame, bool paced = false);

    [[nodiscard]] std::uint64_t droppedFrames() const;

private:
    void run(std::stop_token stop);
    // Under m_lock: whether the frame due at `due` is decoded by the thread that pushed it.
    [[nodiscard]] bool decodesOnPushingThread(std::chrono::steady_clock::time_point due,
                                              std::chrono::steady_clock::time_point now) const;
    // Decodes with m_lock not held and m_decoding set; `turn` goes on to the next if nothing showed.
    void decode(const EncodedVideoFrame &frame, std::chrono::steady_clock::time_point turn);
    // Under m_lock: the spacing of frames, from the timestamps of the last two.
    void noteSpacing(const EncodedVideoFrame &frame);
    // Under m_lock: the front takes `turn` (or now, if that has passed), and every frame behind
    // it, and the pacer's next, moves up as far.
    void moveUpInto(std::chrono::steady_clock::time_point turn, std::chrono::steady_clock::time_point now);

    Decode m_decode;
    std::function<void()> m_requestKeyFrame;
    struct Queued
    {
        EncodedVideoFrame frame;
        std::chrono::steady_clock::time_point due;
    };
    std::size_t m_capacity;
    std::chrono::milliseconds m_maximumWait;
    BurstPacer m_pacer; // under m_lock
    mutable std::mutex m_lock;
    std::condition_variable_any m_ready;
    std::deque<Queued> m_frames;
    std::uint64_t m_dropped = 0;
    bool m_decoding = false; // on either thread; one decode at a time
    std::optional<std::chrono::steady_clock::duration> m_lastDecode;
    std::optional<std::uint32_t> m_lastTimestamp;
    std::optional<std::chrono::steady_clock::duration> m_spacing;
    std::jthread m_thread; // last: stopped and joined before the rest goes
};

} // namespace veltrana::rtc
