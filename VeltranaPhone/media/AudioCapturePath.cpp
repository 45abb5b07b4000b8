/*
 * Turns one callback of float microphone input into 16-bit audio inside the context's preallocated
 * buffer, hands it on and publishes its level. Telemetry state gates the work first, so callbacks
 * from a superseded graph or an inactive capture deliver nothing. The converter gathers the energy
 * while it writes, which spares a second pass over the samples.
 */
#include "VeltranaPhone/media/AudioCapturePath.h"

#include <algorithm>
#include <cmath>

namespace veltrana {

CaptureContext::CaptureContext(MicrophoneTelemetry *telemetry_, std::uint32_t generation_, int inputChannels,
                               int sampleRate_, RecordedDataDelivery delivery_)
    : telemetry(telemetry_), generation(generation_), channels(std::clamp(inputChannels, 1, 2)), sampleRate(sampleRate_),
      delivery(std::move(delivery_))
{
    samples.assign(frameCapacity * std::size_t(channels), 0);
}

namespace {

// Stateful: the same instance must see every sample of a callback, as the level is computed from
// its totals.
struct Converter
{
    double sumOfSquares = 0;
    std::size_t converted = 0;

    std::int16_t operator()(float x)
    {
        if (!std::isfinite(x))
            return 0;
        const float limited = std::clamp(x, -1.0f, 1.0f);
        sumOfSquares += double(limited) * double(limited);
        ++converted;
        return std::int16_t(limited * 32767.0f);
    }
};

} // namespace

// The sample count must not be zero. The floor on the mean keeps the logarithm finite for pure
// silence. An RMS of 0.1 is −20 dB, which gives 30 / 44, about 0.68.
float microphoneLevel(double sumOfSquares, std::size_t sampleCount)
{
    const double mean = std::max(sumOfSquares / double(sampleCount), 1e-8);
    const double rms = std::max(std::sqrt(mean), 1e-5);
    const double decibels = 20.0 * std::log10(rms);
    return float(std::clamp((decibels + 50.0) / 44.0, 0.0, 1.0));
}

int deliverCapturedAudio(CaptureContext &context, std::size_t frameCount, std::span<const AudioBufferView> buffers)
{
    const std::uint64_t state = context.telemetry->state();
    // The upper 32 bits of the state hold the generation; both it and the active bit must match.
    if (std::uint32_t(state >> 32) != context.generation || (state & MicrophoneTelemetry::captureActiveBit) == 0)
        return 0;

    const std::size_t channels = std::size_t(context.channels);
    // Frames beyond the buffer's capacity are dropped.
    const std::size_t frames = std::min(frameCount, CaptureContext::frameCapacity);
    const std::size_t total = frames * channels;
    std::int16_t *out = context.samples.data();
    Converter convert;

    if (buffers.size() == 1 && buffers.front().data) {
        const auto *in = static_cast<const float *>(buffers.front().data);
        const std::size_t available = std::min(total, buffers.front().byteSize / sizeof(float));
        for (std::size_t i = 0; i < available; ++i)
            out[i] = convert(in[i]);
        // A short buffer is padded with silence so delivery still gets the full frame count; the
        // padding stays out of the level.
        std::fill(out + available, out + total, std::int16_t(0));
    } else {
        std::fill(out, out + total, std::int16_t(0));
        for (std::size_t channel = 0; channel < std::min(buffers.size(), channels); ++channel) {
            const AudioBufferView &buffer = buffers[channel];
            if (!buffer.data)
                continue;
            const auto *in = static_cast<const float *>(buffer.data);
            const std::size_t available = std::min(frames, buffer.byteSize / sizeof(float));
            // With two channels, frame 2 of channel 1 lands at index 5.
            for (std::size_t frame = 0; frame < available; ++frame)
                out[channel + channels * frame] = convert(in[frame]);
        }
    }

    const int status = context.delivery ? context.delivery(out, frames, context.channels, context.sampleRate) : 0;
    if (status == 0 && convert.converted > 0)
        context.telemetry->updateLevel(context.generation, microphoneLevel(convert.sumOfSquares, convert.converted));
    return status;
}

} // namespace veltrana
