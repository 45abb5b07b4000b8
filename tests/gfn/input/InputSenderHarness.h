#pragma once

#include "RecordingDataChannelSink.h"

#include "VeltranaPhone/gfn/input/InputSender.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace veltrana::test {

// A sampler that ticks only when told to.
class ManualSamplerTimer : public SamplerTimer
{
public:
    void start(std::chrono::nanoseconds period, std::function<void()> tick) override
    {
        m_period = period;
        m_tick = std::move(tick);
        ++startCount;
    }
    void stop() override { m_tick = nullptr; }
    [[nodiscard]] bool isActive() const override { return bool(m_tick); }

    void fire()
    {
        if (m_tick)
            m_tick();
    }

    [[nodiscard]] std::chrono::nanoseconds period() const { return m_period; }
    int startCount = 0;

private:
    std::chrono::nanoseconds m_period{};
    std::function<void()> m_tick;
};

// Deadlines on the harness's hand-moved uptime; due work runs when the test moves time.
class ManualDeadlineScheduler : public InputDeadlineScheduler
{
public:
    explicit ManualDeadlineScheduler(const std::atomic<std::uint64_t> &uptime) : m_uptime(uptime) {}

    void scheduleAfter(std::chrono::nanoseconds delay, std::function<void()> work) override
    {
        std::lock_guard lock(m_lock);
        m_pending.push_back({m_uptime.load() + std::uint64_t(delay.count()), m_nextOrder++, std::move(work)});
    }

    // Runs, on the calling thread, all work due by now (and what it schedules that is
    // due too), earliest first.
    void runDue()
    {
        for (;;) {
            std::function<void()> work;
            {
                std::lock_guard lock(m_lock);
                auto earliest = m_pending.end();
                for (auto it = m_pending.begin(); it != m_pending.end(); ++it)
                    if (it->due <= m_uptime.load()
                        && (earliest == m_pending.end() || std::pair(it->due, it->order) < std::pair(earliest->due, earliest->order)))
                        earliest = it;
                if (earliest == m_pending.end())
                    return;
                work = std::move(earliest->work);
                m_pending.erase(earliest);
            }
            work();
        }
    }

    [[nodiscard]] std::size_t pendingCount() const
    {
        std::lock_guard lock(m_lock);
        return m_pending.size();
    }

private:
    struct Pending
    {
        std::uint64_t due;
        std::uint64_t order;
        std::function<void()> work;
    };
    const std::atomic<std::uint64_t> &m_uptime;
    mutable std::mutex m_lock;
    std::vector<Pending> m_pending;
    std::uint64_t m_nextOrder = 0;
};

// An input sender over a recording sink, a manual sampler and a hand-moved uptime clock.
struct InputSenderHarness
{
    static constexpr std::uint64_t period = 8'333'333;

    explicit InputSenderHarness(std::shared_ptr<GameControllerHub> hub = nullptr)
    {
        auto timer = std::make_unique<ManualSamplerTimer>();
        sampler = timer.get();
        auto deadlines = std::make_unique<ManualDeadlineScheduler>(uptime);
        scheduler = deadlines.get();
        sender = std::make_unique<InputSender>(InputSender::Dependencies{
            .channel = sink,
            .controllers = std::move(hub),
            .sampler = std::move(timer),
            .uptime = [this] { return uptime.load(); },
            .timestamp = [] { return std::uint64_t(0x0102030405060708ull); },
            .scheduler = std::move(deadlines),
            .activation = activation,
        });
    }

    void configure(InputSenderConfiguration configuration) { sender->configure(std::move(configuration)); }

    // Moves uptime one period (or `step`), runs what fell due and one sampler tick on the input queue.
    void tick(std::uint64_t step = period)
    {
        uptime += step;
        sender->runOnInputQueue([this] {
            scheduler->runDue();
            sampler->fire();
        });
    }
    // Moves uptime without a tick and runs what fell due.
    void advance(std::uint64_t step)
    {
        uptime += step;
        sender->runOnInputQueue([this] { scheduler->runDue(); });
    }
    void ticks(int count)
    {
        for (int i = 0; i < count; ++i)
            tick();
    }
    // Lets posted work and the completions it caused run.
    void drain()
    {
        for (int i = 0; i < 3; ++i)
            sender->runOnInputQueue([] {});
    }

    std::shared_ptr<FakeApplicationActivation> activation = std::make_shared<FakeApplicationActivation>();
    std::atomic<std::uint64_t> uptime{1'000'000'000};
    std::shared_ptr<RecordingDataChannelSink> sink = std::make_shared<RecordingDataChannelSink>();
    ManualSamplerTimer *sampler = nullptr;
    ManualDeadlineScheduler *scheduler = nullptr;
    std::unique_ptr<InputSender> sender;
};

} // namespace veltrana::test
