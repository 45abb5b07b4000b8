#pragma once

#include "VeltranaPhone/media/AudioCapturePath.h"
#include "VeltranaPhone/platform/audio/AudioSession.h"

#include <memory>

namespace veltrana {

// The device's audio graph: the playout stream and the capture stream with its context, started
// and stopped together. A capture stream that fails to start leaves playout stopped too, so the
// caller can fall back to playout alone.
struct CloudAudioEngine
{
    std::unique_ptr<AudioStream> output;
    std::unique_ptr<AudioStream> input;
    std::shared_ptr<CaptureContext> capture;
    bool running = false;

    CloudAudioEngine() = default;
    CloudAudioEngine(const CloudAudioEngine &) = delete;
    CloudAudioEngine &operator=(const CloudAudioEngine &) = delete;
    // Streams stop before anything they call into goes.
    ~CloudAudioEngine()
    {
        stop();
        input.reset();
        output.reset();
    }

    // Throws AudioSessionError when a stream refuses to start.
    void start()
    {
        if (output)
            output->start();
        try {
            if (input)
                input->start();
        } catch (...) {
            if (output)
                output->stop();
            throw;
        }
        running = true;
    }
    void stop()
    {
        if (input)
            input->stop();
        if (output)
            output->stop();
        running = false;
    }
};

} // namespace veltrana
