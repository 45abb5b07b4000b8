#pragma once

#include "RecordingDataChannelSink.h"

#include "VeltranaPhone/gfn/input/InputSender.h"

#include <atomic>
#include <memory>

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

// An input sender over a recording sink, a manual sampler and a hand-moved uptime clock.
struct InputSenderHarness
{
    static constexpr std::uint64_t period = 8'333'333;

    explicit InputSenderHarness(std::shared_ptr<GameControllerHub> hub = nullptr)
    {
        auto timer = std::make_unique<ManualSamplerTimer>();
        sampler = timer.get();
        sender = std::make_unique<InputSender>(InputSender::Dependencies{
            .channel = sink,
            .controllers = std::move(hub),
            .sampler = std::move(timer),
            .uptime = [this] { return uptime.load(); },
            .timestamp = [] { return std::uint64_t(0x0102030405060708ull); },
        });
    }

    void configure(InputSenderConfiguration configuration) { sender->configure(std::move(configuration)); }

    // Moves uptime one period (or `step`) and runs one sampler tick on the input queue.
    void tick(std::uint64_t step = period)
    {
        uptime += step;
        sender->runOnInputQueue([this] { sampler->fire(); });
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

    std::atomic<std::uint64_t> uptime{1'000'000'000};
    std::shared_ptr<RecordingDataChannelSink> sink = std::make_shared<RecordingDataChannelSink>();
    ManualSamplerTimer *sampler = nullptr;
    std::unique_ptr<InputSender> sender;
};

} // namespace veltrana::test
