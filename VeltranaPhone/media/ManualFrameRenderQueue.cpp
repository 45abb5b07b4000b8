/*
 * Runs queued work on a virtual clock, ordered by deadline and then by order of arrival.
 * Dispatching only stores a block; runDue() and advance() drain them through runOne(), which moves
 * the clock up to each block's deadline before running it.
 */
#include "VeltranaPhone/media/ManualFrameRenderQueue.h"

namespace veltrana {

std::uint64_t ManualFrameRenderQueue::uptimeNanoseconds() const
{
    std::lock_guard lock(m_lock);
    return m_now;
}

void ManualFrameRenderQueue::dispatch(std::function<void()> work)
{
    std::lock_guard lock(m_lock);
    ++m_dispatched;
    m_blocks.emplace(Key{m_now, m_sequence++}, std::move(work));
}

void ManualFrameRenderQueue::dispatchAt(std::uint64_t deadlineNanoseconds, std::function<void()> work)
{
    std::lock_guard lock(m_lock);
    ++m_dispatched;
    // A deadline already past is raised to the current time, so at 1000 a block asked for 400 is
    // filed under 1000, behind those already waiting there.
    m_blocks.emplace(Key{std::max(deadlineNanoseconds, m_now), m_sequence++}, std::move(work));
}

bool ManualFrameRenderQueue::runOne(std::uint64_t upTo)
{
    std::function<void()> work;
    {
        std::lock_guard lock(m_lock);
        if (m_blocks.empty() || m_blocks.begin()->first.deadline > upTo)
            return false;
        auto first = m_blocks.begin();
        m_now = std::max(m_now, first->first.deadline);
        work = std::move(first->second);
        m_blocks.erase(first);
    }
    // Run after the lock is released, because a block may read the clock or dispatch more work,
    // and the mutex is not recursive.
    work();
    return true;
}

int ManualFrameRenderQueue::runDue(int limit)
{
    int ran = 0;
    while (ran < limit && runOne(uptimeNanoseconds()))
        ++ran;
    return ran;
}

int ManualFrameRenderQueue::advance(std::uint64_t nanoseconds)
{
    const std::uint64_t target = uptimeNanoseconds() + nanoseconds;
    int ran = 0;
    while (ran < 10000 && runOne(target))
        ++ran;
    std::lock_guard lock(m_lock);
    m_now = target;
    return ran;
}

std::size_t ManualFrameRenderQueue::pendingCount() const
{
    std::lock_guard lock(m_lock);
    return m_blocks.size();
}

std::size_t ManualFrameRenderQueue::dispatchCount() const
{
    std::lock_guard lock(m_lock);
    return m_dispatched;
}

} // namespace veltrana
