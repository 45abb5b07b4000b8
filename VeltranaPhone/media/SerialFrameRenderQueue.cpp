#include "VeltranaPhone/media/SerialFrameRenderQueue.h"

#include "VeltranaPhone/media/VideoPipelineDiagnostics.h"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace veltrana {

struct SerialFrameRenderQueue::Shared
{
    std::mutex lock;
    std::condition_variable changed;
    std::deque<std::function<void()>> ready;
    // By deadline, then in the order given: equal deadlines run as they were dispatched.
    std::multimap<std::uint64_t, std::function<void()>> timed;
    bool stopping = false;

    void run()
    {
        std::unique_lock guard(lock);
        while (!stopping) {
            const std::uint64_t now = VideoPipelineDiagnostics::systemUptimeNanoseconds();
            while (!timed.empty() && timed.begin()->first <= now) {
                ready.push_back(std::move(timed.begin()->second));
                timed.erase(timed.begin());
            }
            if (!ready.empty()) {
                std::function<void()> work = std::move(ready.front());
                ready.pop_front();
                guard.unlock();
                work();
                work = nullptr; // what the block holds goes before the lock is taken again
                guard.lock();
                continue;
            }
            if (timed.empty()) {
                changed.wait(guard);
            } else {
                // The uptime clock is the steady clock, so its deadline is a steady time point.
                const std::chrono::steady_clock::time_point deadline{
                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                        std::chrono::nanoseconds(timed.begin()->first))};
                changed.wait_until(guard, deadline);
            }
        }
    }
};

namespace {

// The kernel keeps 15 characters of a thread's name: the queue's last word is what shows in
// `top -H` or a debugger.
void nameThisThread(std::string_view name)
{
    if (const auto dot = name.rfind('.'); dot != std::string_view::npos)
        name.remove_prefix(dot + 1);
    const std::string shortName(name.substr(0, 15));
    pthread_setname_np(pthread_self(), shortName.c_str());
}

} // namespace

SerialFrameRenderQueue::SerialFrameRenderQueue()
    : m_shared(std::make_shared<Shared>()), m_thread([shared = m_shared] {
          nameThisThread(queueName);
          shared->run();
      })
{
}

SerialFrameRenderQueue::~SerialFrameRenderQueue()
{
    {
        std::lock_guard guard(m_shared->lock);
        m_shared->stopping = true;
    }
    m_shared->changed.notify_all();
    // The last owner can let go from inside a block on the queue itself; a thread cannot wait for
    // its own end, so it then ends on its own once that block returns.
    if (isCurrent())
        m_thread.detach();
    else
        m_thread.join();
}

std::uint64_t SerialFrameRenderQueue::uptimeNanoseconds() const
{
    return VideoPipelineDiagnostics::systemUptimeNanoseconds();
}

void SerialFrameRenderQueue::dispatch(std::function<void()> work)
{
    {
        std::lock_guard guard(m_shared->lock);
        if (m_shared->stopping)
            return;
        m_shared->ready.push_back(std::move(work));
    }
    m_shared->changed.notify_one();
}

void SerialFrameRenderQueue::dispatchAt(std::uint64_t deadlineNanoseconds, std::function<void()> work)
{
    {
        std::lock_guard guard(m_shared->lock);
        if (m_shared->stopping)
            return;
        // One already due takes its place behind the blocks given before it, as a dispatch would.
        if (deadlineNanoseconds <= uptimeNanoseconds())
            m_shared->ready.push_back(std::move(work));
        else
            m_shared->timed.emplace(deadlineNanoseconds, std::move(work));
    }
    m_shared->changed.notify_one();
}

} // namespace veltrana
