#pragma once

#include "VeltranaPhone/media/CloudAudioDevice.h"

#include <deque>
#include <vector>

namespace veltrana::testing {

// The device's threads collapsed onto the test's: work runs inline, dispatched blocks and timed
// recovery waits queue up until the test lets them run, so delays are read instead of waited.
struct FakeAudioThreads
{
    struct Timer
    {
        std::chrono::milliseconds delay;
        AudioTask task;
    };
    std::vector<Timer> timers;
    std::deque<AudioTask> dispatched;
    std::vector<std::chrono::milliseconds> firedDelays;

    [[nodiscard]] CloudAudioDeviceThreads threads()
    {
        CloudAudioDeviceThreads result;
        result.run = [](AudioTask task) { task(); };
        result.dispatch = [this](AudioTask task) { dispatched.push_back(std::move(task)); };
        result.after = [this](std::chrono::milliseconds delay, AudioTask task) { timers.push_back({delay, std::move(task)}); };
        return result;
    }

    // Fires every pending timer and runs what they dispatched, repeatedly, up to `rounds` times.
    void runAll(int rounds = 20)
    {
        for (int round = 0; round < rounds && (!timers.empty() || !dispatched.empty()); ++round) {
            auto pending = std::move(timers);
            timers.clear();
            for (Timer &timer : pending) {
                firedDelays.push_back(timer.delay);
                timer.task();
            }
            while (!dispatched.empty()) {
                AudioTask task = std::move(dispatched.front());
                dispatched.pop_front();
                task();
            }
        }
    }
};

// Records what the device pulled and what the microphone delivered.
class RecordingTransport : public rtc::AudioTransport
{
public:
    int pulledChannels = 0;
    int pulledRate = 0;
    std::size_t recordedFrames = 0;
    int recordedChannels = 0;

    std::size_t getPlayoutData(std::int16_t *out, std::size_t frames, int channels, int sampleRate) override
    {
        pulledChannels = channels;
        pulledRate = sampleRate;
        std::fill(out, out + frames * std::size_t(channels), std::int16_t(0));
        return frames;
    }
    void deliverRecordedData(const std::int16_t *, std::size_t frames, int channels, int) override
    {
        recordedFrames += frames;
        recordedChannels = channels;
    }
};

} // namespace veltrana::testing
