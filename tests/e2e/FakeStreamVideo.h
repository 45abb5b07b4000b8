#pragma once

#include "tests/e2e/FakeStreamClip.h"

#include <QString>

#include <future>
#include <memory>
#include <optional>
#include <thread>

namespace veltrana::e2e {

class StreamClipCache;

// The picture the fake service streams. The defaults are small and quick, for the end-to-end
// tests; realistic() is what a game server sends, the program's default.
struct FakeVideoOptions
{
    int width = 320;
    int height = 240;
    int framesPerSecond = 30;
    // The most the fake sends; a session that asks for less is streamed at what it asks.
    int bitrateKbps = 800;
    int markerBandHeight = 48;
    QString clipFolder; // empty: StreamClipCache::defaultFolder()

    [[nodiscard]] static FakeVideoOptions realistic();
    [[nodiscard]] StreamClipSpec clipSpec(const QString &codec, int bitrateKbps) const;
};

// The ceiling the client's session description asks for ("a=vqos.bw.maximumBitrateKbps:"), if
// it names a positive one.
[[nodiscard]] std::optional<int> askedBitrateKbps(const QString &nvstSdp);

// One codec's clips for the fake service: the full-rate clip is made in the background from the
// start, so a first run's encode overlaps the sign-in and the queue. Any thread.
class FakeStreamVideo
{
public:
    FakeStreamVideo(QString codec, FakeVideoOptions options);
    // Waits for a background encode still running: it ends in the cache either way.
    ~FakeStreamVideo();
    FakeStreamVideo(const FakeStreamVideo &) = delete;
    FakeStreamVideo &operator=(const FakeStreamVideo &) = delete;

    [[nodiscard]] const QString &codec() const { return m_codec; }
    [[nodiscard]] const FakeVideoOptions &options() const { return m_options; }
    // The full-rate clip is made (or its making failed).
    [[nodiscard]] bool ready() const;
    // The clip at `bitrateKbps`, capped at the options' rate; blocks until it is made. Throws
    // std::runtime_error when the encoder fails.
    [[nodiscard]] std::shared_ptr<const StreamClip> clip(int bitrateKbps);

private:
    QString m_codec;
    FakeVideoOptions m_options;
    std::shared_ptr<StreamClipCache> m_cache;
    std::shared_future<std::shared_ptr<const StreamClip>> m_fullRate;
    std::thread m_maker;
};

} // namespace veltrana::e2e
