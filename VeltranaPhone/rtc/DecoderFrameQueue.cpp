#include "VeltranaPhone/rtc/DecoderFrameQueue.h"

#include <algorithm>
#include <optional>

namespace veltrana::rtc {

DecoderFrameQueue::DecoderFrameQueue(Decode decode, std::function<void()> requestKeyFrame, std::size_t capacity,
                                     std::chrono::milliseconds maximumWait)
    : m_decode(std::move(decode)), m_requestKeyFrame(std::move(requestKeyFrame)), m_capacity(std::max<std::size_t>(1, capacity)),
      m_maximumWait(maximumWait), m_thread([this](std::stop_token stop) { run(std::move(stop)); })
{
}

DecoderFrameQueue::~DecoderFrameQueue()
{
    m_thread.request_stop();
    m_ready.notify_all();
    // A frame the streaming thread is decoding still calls into the decoder and its owner.
    std::unique_lock lock(m_lock);
    m_ready.wait(lock, [this] { return !m_decoding; });
}

void DecoderFrameQueue::push(EncodedVideoFrame frame, bool paced)
{
    bool dropped = false;
    {
        std::unique_lock lock(m_lock);
        const auto now = std::chrono::steady_clock::now();
        if (!paced)
            m_pacer.reset();
        noteSpacing(frame);
        // A unit without a timestamp of its own has no place in the burst's spacing. A frame is
        // decoded no sooner than the one ahead of it, so its wait counts from that one's turn, as
        // on a branch that paces each frame on its own thread: counted from now, a long burst
        // would make it due at once, and it would reach the screen right behind the one ahead.
        const auto turn = m_frames.empty() ? now : std::max(now, m_frames.back().due);
        const auto due = paced && frame.rtpTimestampKnown ? m_pacer.due(frame.rtpTimestamp, turn) : turn;
        if (decodesOnPushingThread(due, now)) {
            m_decoding = true;
            lock.unlock();
            decode(frame, due);
            return;
        }
        m_frames.push_back({std::move(frame), due});
        const std::size_t limit = std::max(m_capacity, burstLimit);
        std::optional<std::chrono::steady_clock::time_point> firstDroppedDue;
        while (m_frames.size() > m_capacity
               && (now - m_frames.front().due >= m_maximumWait || m_frames.size() > limit)) {
            if (!firstDroppedDue)
                firstDroppedDue = m_frames.front().due;
            m_frames.pop_front();
            ++m_dropped;
            dropped = true;
        }
        if (dropped) {
            m_frames.front().frame.afterLoss = true;
            // The frames left take the dropped ones' turns. Kept to their own, a burst longer than
            // the limit would have the decoder wait for a front that every new frame pushes a
            // spacing further away, dropping each frame as it came due and decoding none.
            moveUpInto(*firstDroppedDue, now);
        }
    }
    m_ready.notify_one();
    if (dropped && m_requestKeyFrame)
        m_requestKeyFrame();
}

void DecoderFrameQueue::moveUpInto(std::chrono::steady_clock::time_point turn, std::chrono::steady_clock::time_point now)
{
    if (m_frames.empty())
        return;
    const auto shift = m_frames.front().due - std::max(turn, now);
    if (shift <= std::chrono::steady_clock::duration::zero())
        return;
    for (Queued &queued : m_frames)
        queued.due -= shift;
    m_pacer.bringForward(shift);
}

std::uint64_t DecoderFrameQueue::droppedFrames() const
{
    std::lock_guard lock(m_lock);
    return m_dropped;
}

bool DecoderFrameQueue::decodesOnPushingThread(std::chrono::steady_clock::time_point due,
                                               std::chrono::steady_clock::time_point now) const
{
    return !m_decoding && m_frames.empty() && due <= now && m_lastDecode && m_spacing
           && *m_lastDecode * 2 <= *m_spacing && !m_thread.get_stop_token().stop_requested();
}

void DecoderFrameQueue::noteSpacing(const EncodedVideoFrame &frame)
{
    if (!frame.rtpTimestampKnown)
        return;
    if (m_lastTimestamp) {
        // 90 kHz; a step back, a repeat or a gap of more than 100 ms says nothing of the rate.
        const auto step = std::int32_t(frame.rtpTimestamp - *m_lastTimestamp);
        if (step > 0 && step <= 9000)
            m_spacing = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::chrono::microseconds(std::int64_t(step) * 1000 / 90));
    }
    m_lastTimestamp = frame.rtpTimestamp;
}

void DecoderFrameQueue::decode(const EncodedVideoFrame &frame, std::chrono::steady_clock::time_point turn)
{
    const auto start = std::chrono::steady_clock::now();
    const bool shown = m_decode(frame);
    const auto end = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(m_lock);
        m_decoding = false;
        m_lastDecode = end - start;
        // Nothing reached the screen: the turn goes to the next frame. At a stream's start, the
        // deltas ahead of the key frame that was asked for would otherwise each take a burst's
        // spacing before it, only to be refused.
        if (!shown)
            moveUpInto(turn, end);
        // The queue's thread may have frames that came meanwhile, and a closing queue waits for
        // this; told under the lock, which a closing queue needs before it can go.
        m_ready.notify_all();
    }
}

void DecoderFrameQueue::run(std::stop_token stop)
{
    for (;;) {
        EncodedVideoFrame frame;
        std::chrono::steady_clock::time_point turn;
        {
            std::unique_lock lock(m_lock);
            if (!m_ready.wait(lock, stop, [this] { return !m_frames.empty() && !m_decoding; }))
                return;
            // A frame of a burst waits for its turn; a push meanwhile may drop it.
            if (const auto due = m_frames.front().due; std::chrono::steady_clock::now() < due) {
                // A push may drop the front or bring it forward: its new turn counts, not the old.
                m_ready.wait_until(lock, stop, due, [&] { return m_frames.empty() || m_frames.front().due != due; });
                if (stop.stop_requested())
                    return;
                continue;
            }
            frame = std::move(m_frames.front().frame);
            turn = m_frames.front().due;
            m_frames.pop_front();
            m_decoding = true;
        }
        decode(frame, turn);
    }
}

} // namespace veltrana::rtc
