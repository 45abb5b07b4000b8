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
    if (m_samples.size() > m_maxSamples)
        m_samples.erase(m_samples.begin(), m_samples.begin() + (m_samples.size() - m_maxSamples));
}

std::size_t AudioPlayoutBuffer::getPlayoutData(std::int16_t *out, std::size_t frames, int channels, int sampleRate)
{
    std::fill(out, out + frames * std::size_t(channels), std::int16_t(0));
    // The device asks in its own layout; only a match is copied (conversion is the device's job).
    if (channels != m_channels || sampleRate != m_sampleRate)
        return 0;
    std::lock_guard lock(m_mutex);
    const std::size_t available = std::min(frames, m_samples.size() / std::size_t(m_channels));
    std::copy_n(m_samples.begin(), available * m_channels, out);
    m_samples.erase(m_samples.begin(), m_samples.begin() + available * m_channels);
    return available;
}

std::size_t AudioPlayoutBuffer::bufferedFrames() const
{
    std::lock_guard lock(m_mutex);
    return m_samples.size() / std::size_t(m_channels);
}

} // namespace veltrana::rtc
