#include "VeltranaPhone/rtc/DecoderFrameQueue.h"

#include <algorithm>

namespace veltrana::rtc {

DecoderFrameQueue::DecoderFrameQueue(Decode decode, std::function<void()> requestKeyFrame, std::size_t capacity)
    : m_decode(std::move(decode)), m_requestKeyFrame(std::move(requestKeyFrame)), m_capacity(std::max<std::size_t>(1, capacity)),
      m_thread([this](std::stop_token stop) { run(std::move(stop)); })
{
}

DecoderFrameQueue::~DecoderFrameQueue()
{
    m_thread.request_stop();
    m_ready.notify_all();
}

void DecoderFrameQueue::push(EncodedVideoFrame frame)
{
    bool dropped = false;
    {
        std::lock_guard lock(m_lock);
        if (m_frames.size() >= m_capacity) {
            m_frames.pop_front();
            ++m_dropped;
            dropped = true;
        }
        m_frames.push_back(std::move(frame));
        if (dropped)
            m_frames.front().afterLoss = true;
    }
    m_ready.notify_one();
    if (dropped && m_requestKeyFrame)
        m_requestKeyFrame();
}

std::uint64_t DecoderFrameQueue::droppedFrames() const
{
    std::lock_guard lock(m_lock);
    return m_dropped;
}

void DecoderFrameQueue::run(std::stop_token stop)
{
    for (;;) {
        EncodedVideoFrame frame;
        {
            std::unique_lock lock(m_lock);
            if (!m_ready.wait(lock, stop, [this] { return !m_frames.empty(); }))
                return;
            frame = std::move(m_frames.front());
            m_frames.pop_front();
        }
        m_decode(frame);
    }
}

} // namespace veltrana::rtc
