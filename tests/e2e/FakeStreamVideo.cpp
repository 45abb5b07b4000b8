/*
 * Turns a codec and picture options into encoded clips and reads the client's requested ceiling
 * out of its session description. The constructor starts one thread that fetches the full-rate
 * clip through the cache. clip() then answers a full-rate request from that thread's shared
 * future, and a lower rate by a direct cache call on the caller's own thread.
 */
#include "tests/e2e/FakeStreamVideo.h"

#include "tests/e2e/FakeStreamClipCache.h"

#include <QRegularExpression>

#include <algorithm>

namespace veltrana::e2e {

FakeVideoOptions FakeVideoOptions::realistic()
{
    FakeVideoOptions options;
    options.width = 1920;
    options.height = 1080;
    options.framesPerSecond = 60;
    options.bitrateKbps = 20000;
    options.markerBandHeight = 216;
    return options;
}

StreamClipSpec FakeVideoOptions::clipSpec(const QString &codec, int bitrateKbps) const
{
    StreamClipSpec spec;
    spec.codec = codec;
    spec.width = width;
    spec.height = height;
    spec.framesPerSecond = framesPerSecond;
    // The parameter hides the member of the same name, so the caller's rate goes into the spec.
    spec.bitrateKbps = bitrateKbps;
    spec.markerBandHeight = markerBandHeight;
    return spec;
}

std::optional<int> askedBitrateKbps(const QString &nvstSdp)
{
    // The anchors demand a whole line, and nine digits at most keep the value within an int.
    static const QRegularExpression line(QStringLiteral("(?:^|[\\r\\n])a=vqos\\.bw\\.maximumBitrateKbps:(\\d{1,9})(?:[\\r\\n]|$)"));
    const auto match = line.match(nvstSdp);
    if (!match.hasMatch())
        return std::nullopt;
    const int value = match.captured(1).toInt();
    return value > 0 ? std::optional<int>(value) : std::nullopt;
}

FakeStreamVideo::FakeStreamVideo(QString codec, FakeVideoOptions options)
    : m_codec(std::move(codec)), m_options(std::move(options)),
      m_cache(std::make_shared<StreamClipCache>(m_options.clipFolder.isEmpty() ? StreamClipCache::defaultFolder()
                                                                              : m_options.clipFolder))
{
    // The task holds its own cache pointer and a finished spec, so it never touches this object.
    // An exception from the cache is kept in the future and rethrown by get().
    std::packaged_task<std::shared_ptr<const StreamClip>()> make(
        [cache = m_cache, spec = m_options.clipSpec(m_codec, m_options.bitrateKbps)] { return cache->clip(spec); });
    m_fullRate = make.get_future().share();
    m_maker = std::thread(std::move(make));
}

FakeStreamVideo::~FakeStreamVideo()
{
    m_maker.join();
}

bool FakeStreamVideo::ready() const
{
    // Each thread waits through a copy of its own: the shared state is safe that way.
    const auto fullRate = m_fullRate;
    return fullRate.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

std::shared_ptr<const StreamClip> FakeStreamVideo::clip(int bitrateKbps)
{
    // With a 20000 limit, a request for 50000 becomes 20000 and uses the background clip, while 50
    // becomes 100 and goes to the cache.
    const int rate = std::clamp(bitrateKbps, 100, m_options.bitrateKbps);
    if (rate == m_options.bitrateKbps) {
        const auto fullRate = m_fullRate;
        return fullRate.get();
    }
    return m_cache->clip(m_options.clipSpec(m_codec, rate));
}

} // namespace veltrana::e2e
