#pragma once

#include "VeltranaPhone/rtc/VideoFrames.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

namespace veltrana::rtc {

// Stands between a receive branch and its decoder: the streaming thread only queues encoded
// frames, a thread of the queue's own decodes them one at a time. When decoding falls behind and
// the queue is full, the oldest frame is dropped rather than latency built up; the frame after it
// is marked as following a loss (its references may be gone) and a key frame is asked for.
class DecoderFrameQueue
{
public:
    using Decode = std::function<void(const EncodedVideoFrame &)>;

    // Three frames are 50 ms at 60 fps: enough to ride out one slow decode.
    static constexpr std::size_t defaultCapacity = 3;

    DecoderFrameQueue(Decode decode, std::function<void()> requestKeyFrame, std::size_t capacity = defaultCapacity);
    // Frames still waiting are dropped; a decode in progress finishes first.
    ~DecoderFrameQueue();
    DecoderFrameQueue(const DecoderFrameQueue &) = delete;
    DecoderFrameQueue &operator=(const DecoderFrameQueue &) = delete;

    // Any thread; never waits for a decode.
    void push(EncodedVideoFrame frame);

    [[nodiscard]] std::uint64_t droppedFrames() const;

private:
    void run(std::stop_token stop);

    Decode m_decode;
    std::function<void()> m_requestKeyFrame;
    std::size_t m_capacity;
    mutable std::mutex m_lock;
    std::condition_variable_any m_ready;
    std::deque<EncodedVideoFrame> m_frames;
    std::uint64_t m_dropped = 0;
    std::jthread m_thread; // last: stopped and joined before the rest goes
};

} // namespace veltrana::rtc
