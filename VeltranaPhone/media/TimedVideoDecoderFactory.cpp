/*
 * Measures how long each picture spends in a decoder by wrapping whatever decoder the inner
 * factory creates. decode() notes when a unit goes in; the wrapped frame callback finds that note
 * by RTP timestamp and reports the difference to VideoFrameStatistics. The two sides may run on
 * different threads, so a mutex guards the notes.
 */
#include "VeltranaPhone/media/TimedVideoDecoderFactory.h"

#include "VeltranaPhone/media/CloudVideoDecoderAV1.h"
#include "VeltranaPhone/media/CloudVideoDecoderH265.h"
#include "VeltranaPhone/media/SoftwareVideoDecoderH264.h"
#include "VeltranaPhone/media/VideoFrameStatistics.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <mutex>

namespace veltrana {

namespace {

using Clock = std::chrono::steady_clock;

// Must be given the unwrapped decoder, since the timing wrapper matches none of these types. A
// null decoder fails every cast and is named from the codec alone.
QString implementationNameOf(const rtc::VideoDecoder *decoder, const rtc::VideoCodecInfo &codec)
{
    if (dynamic_cast<const CloudVideoDecoderH265 *>(decoder))
        return QString::fromLatin1(CloudVideoDecoderH265::implementationName());
    if (dynamic_cast<const CloudVideoDecoderAV1 *>(decoder))
        return QString::fromLatin1(CloudVideoDecoderAV1::implementationName());
    if (dynamic_cast<const SoftwareVideoDecoderH264 *>(decoder))
        return QString::fromLatin1(SoftwareVideoDecoderH264::implementationName());
    if (!decoder && codec.name == "H264")
        return QStringLiteral("avdec_h264"); // the stack's own GStreamer decoder
    return QString::fromStdString(codec.name);
}

class TimedVideoDecoder : public rtc::VideoDecoder
{
public:
    explicit TimedVideoDecoder(std::unique_ptr<rtc::VideoDecoder> inner) : m_inner(std::move(inner)) {}

    void setFrameCallback(FrameCallback callback) override
    {
        // The wrapper is installed even for an empty callback, so timing goes on without a
        // receiver.
        m_inner->setFrameCallback([this, callback = std::move(callback)](rtc::VideoFrame frame) {
            pictureLeft(frame.rtpTimestamp);
            if (callback)
                callback(std::move(frame));
        });
    }

    rtc::DecodeResult decode(const rtc::EncodedVideoFrame &frame) override
    {
        {
            // The note is made before decoding, and the lock is released first: a decoder may
            // deliver its picture from inside decode(), and pictureLeft() then needs both the note
            // and the lock.
            const std::lock_guard guard(m_lock);
            m_entered.emplace_back(frame.rtpTimestamp, Clock::now());
            // Units that never give a picture would otherwise pile up; the oldest note goes first.
            if (m_entered.size() > maximumPending)
                m_entered.pop_front();
        }
        return m_inner->decode(frame);
    }

private:
    static constexpr std::size_t maximumPending = 64;

    void pictureLeft(std::uint32_t rtpTimestamp)
    {
        const Clock::time_point now = Clock::now();
        std::optional<Clock::time_point> entered;
        {
            const std::lock_guard guard(m_lock);
            // Newest first: a decoder that carries no timestamps still pairs with the unit just given.
            const auto found = std::find_if(m_entered.rbegin(), m_entered.rend(),
                                            [rtpTimestamp](const auto &entry) { return entry.first == rtpTimestamp; });
            if (found == m_entered.rend())
                return;
            entered = found->second;
            // Drops the match and everything older. With 100, 200 and 300 noted, picture 200
            // leaves only 300, and a later picture 100 would go untimed.
            m_entered.erase(m_entered.begin(), found.base());
        }
        VideoFrameStatistics::recordDecode(now - *entered);
    }

    std::unique_ptr<rtc::VideoDecoder> m_inner;
    std::mutex m_lock;
    std::deque<std::pair<std::uint32_t, Clock::time_point>> m_entered;
};

} // namespace

TimedVideoDecoderFactory::TimedVideoDecoderFactory(std::shared_ptr<rtc::VideoDecoderFactory> inner)
    : m_inner(std::move(inner))
{
}

std::unique_ptr<rtc::VideoDecoder> TimedVideoDecoderFactory::createDecoder(const rtc::VideoCodecInfo &codec)
{
    std::unique_ptr<rtc::VideoDecoder> decoder = m_inner->createDecoder(codec);
    // The name is published even when no decoder was created; the null result is then passed on
    // unwrapped.
    VideoFrameStatistics::setDecoderImplementation(implementationNameOf(decoder.get(), codec));
    if (!decoder)
        return decoder;
    return std::make_unique<TimedVideoDecoder>(std::move(decoder));
}

} // namespace veltrana
