#include "VeltranaPhone/rtc/AudioPlayoutBuffer.h"

#include <algorithm>

namespace veltrana::rtc {

AudioPlayoutBuffer::AudioPlayoutBuffer(int channels, int sampleRate, int maxMilliseconds)
    : m_channels(channels), m_sampleRate(sampleRate),
      m_maxSamples(std::size_t(channels) * std::size_t(sampleRate) * std::size_t(maxMilliseconds) / 1000)
{
}

void AudioPlayoutBuffer::write(const std::int16_t *samples, std::size_t frames)
{
    std::lock_guard lock(m_mutex);
    m_samples.insert(m_samples.end(), samples, samples + frames * m_channels);
    if (m_samples.size() > m_maxSamples) {
        const std::size_t excess = m_samples.size() - m_maxSamples;
        m_samples.erase(m_samples.begin(), m_samples.begin() + std::ptrdiff_t(excess));
        m_discardedFrames += excess / std::size_t(m_channels);
    }
}

namespace {

// The layouts a stream negotiates; anything else is not ours to guess at.
bool isNegotiatedLayout(int channels) { return channels == 2 || channels == 6 || channels == 8; }

std::int16_t clampSample(float value) { return std::int16_t(std::clamp(value, -32768.0f, 32767.0f)); }

// One frame from the buffer's layout into the device's. Layouts follow the usual interleaved
// order: front left, front right, centre, LFE, back left, back right, side left, side right.
void mapFrame(const std::int16_t *in, int inChannels, std::int16_t *out, int outChannels)
{
    if (outChannels == 2 && inChannels >= 6) {
        constexpr float half = 0.7071f;
        float left = float(in[0]) + half * float(in[2]) + half * float(in[4]);
        float right = float(in[1]) + half * float(in[2]) + half * float(in[5]);
        if (inChannels >= 8) {
            left += half * float(in[6]);
            right += half * float(in[7]);
        }
        out[0] = clampSample(left);
        out[1] = clampSample(right);
        return;
    }
    for (int c = 0; c < outChannels; ++c)
        out[c] = c < inChannels ? in[c] : 0;
}

} // namespace

std::size_t AudioPlayoutBuffer::getPlayoutData(std::int16_t *out, std::size_t frames, int channels, int sampleRate)
{
    if (channels <= 0)
        return 0;
    std::fill(out, out + frames * std::size_t(channels), std::int16_t(0));
    // No resampling here: the layer decodes at the rate the device plays. Other layouts than the
    // negotiated ones get silence rather than a guessed mapping.
    if (sampleRate != m_sampleRate
        || (channels != m_channels && (!isNegotiatedLayout(channels) || !isNegotiatedLayout(m_channels))))
        return 0;
    std::lock_guard lock(m_mutex);
    const std::size_t available = std::min(frames, m_samples.size() / std::size_t(m_channels));
    if (channels == m_channels) {
        std::copy_n(m_samples.begin(), available * m_channels, out);
    } else {
        std::int16_t frame[8];
        for (std::size_t f = 0; f < available; ++f) {
            std::copy_n(m_samples.begin() + std::ptrdiff_t(f * std::size_t(m_channels)), m_channels, frame);
            mapFrame(frame, m_channels, out + f * std::size_t(channels), channels);
        }
    }
    m_samples.erase(m_samples.begin(), m_samples.begin() + available * m_channels);
    return available;
}

std::size_t AudioPlayoutBuffer::bufferedFrames() const
{
    std::lock_guard lock(m_mutex);
    return m_samples.size() / std::size_t(m_channels);
}

PlayoutBacklog AudioPlayoutBuffer::playoutBacklog() const
{
    std::lock_guard lock(m_mutex);
    return {m_samples.size() / std::size_t(m_channels), m_discardedFrames};
}

} // namespace veltrana::rtc
