/*
 * Sends a clip's units in a loop from a thread of its own, one per frame period, until stopped.
 * Other threads leave it a new clip, a stop flag or a key-frame request, which it picks up between
 * units. A feed runs once: after stop(), start() does nothing.
 */
#include "tests/e2e/FakeStreamFeed.h"

#include <stdexcept>

namespace veltrana::e2e {

StreamClipFeed::StreamClipFeed(std::shared_ptr<const StreamClip> clip) : m_clip(std::move(clip))
{
    if (!m_clip || m_clip->units.empty())
        throw std::invalid_argument("an empty clip");
}

StreamClipFeed::~StreamClipFeed()
{
    stop();
}

void StreamClipFeed::start(Send send)
{
    std::lock_guard lock(m_mutex);
    if (m_thread.joinable() || m_stopping)
        return;
    m_thread = std::thread([this, send = std::move(send)] { run(send); });
}

void StreamClipFeed::stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    // A stop() called from inside the send callback runs on the sending thread, which cannot join
    // itself.
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
}

void StreamClipFeed::requestKeyFrame()
{
    m_keyFrameWanted = true;
}

void StreamClipFeed::switchClip(std::shared_ptr<const StreamClip> clip)
{
    if (!clip || clip->units.empty() || !clip->units.front().keyFrame)
        return;
    std::lock_guard lock(m_mutex);
    m_next = std::move(clip);
}

StreamClipSpec StreamClipFeed::spec() const
{
    std::lock_guard lock(m_mutex);
    return (m_next ? m_next : m_clip)->spec;
}

void StreamClipFeed::run(Send send)
{
    using clock = std::chrono::steady_clock;
    std::unique_lock lock(m_mutex);
    std::shared_ptr<const StreamClip> clip = m_clip;
    const auto period = std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(1.0 / clip->spec.framesPerSecond));
    std::size_t index = 0;
    auto due = clock::now();
    while (!m_stopping) {
        if (m_next) {
            clip = m_clip = std::exchange(m_next, nullptr);
            index = 0;
        }
        // Sending happens without the lock, so the callback and other threads can call the feed
        // meanwhile. The local clip pointer keeps the unit alive.
        lock.unlock();
        // Requests that arrive between two units merge into one answer.
        if (m_keyFrameWanted.exchange(false)) {
            index = clip->nearestKeyFrame(index);
            ++m_answered;
        }
        const auto &unit = clip->units[index];
        send(unit.bytes, unit.keyFrame);
        ++m_sent;
        index = (index + 1) % clip->units.size();
        // Counted from the previous due time, not from now, so small delays do not add up.
        due += period;
        // After a stall (a loaded machine) the stream goes on from now instead of bursting.
        if (clock::now() - due > std::chrono::milliseconds(250))
            due = clock::now();
        lock.lock();
        m_wake.wait_until(lock, due, [this] { return m_stopping; });
    }
}

} // namespace veltrana::e2e
