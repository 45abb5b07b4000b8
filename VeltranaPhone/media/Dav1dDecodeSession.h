#pragma once

#include "VeltranaPhone/media/FrameDelayPolicy.h"
#include "VeltranaPhone/media/VideoDecodeSession.h"

#include <chrono>
#include <deque>
#include <memory>
#include <optional>

struct Dav1dContext;
struct Dav1dPicture;

namespace veltrana {

// Software AV1 straight on libdav1d. libavcodec's wrapper pins dav1d to one picture in flight
// for low delay, and with more it hands a picture out only once later units went in (two frame
// times at 60 fps for two in flight). Here the session asks dav1d for the oldest picture as soon
// as no more may stay in flight, and FrameDelayPolicy chooses that number, 1 or 2, from the decode
// times it sees: one unit's decode is split by tile threads, where a one-tile stream leaves them
// nothing to split; frame threads then work on the next unit meanwhile. The switch needs no new
// decoder and no key frame.
class Dav1dDecodeSession final : public DecodeSession
{
public:
    // Throws DecoderSessionError. A `fixedFrameDelay` of 1 or 2 holds the policy there, for
    // comparisons; 0 lets it choose (for now: 1, see the constructor).
    explicit Dav1dDecodeSession(int fixedFrameDelay = 0);
    ~Dav1dDecodeSession() override;
    Dav1dDecodeSession(const Dav1dDecodeSession &) = delete;
    Dav1dDecodeSession &operator=(const Dav1dDecodeSession &) = delete;

    [[nodiscard]] DecoderBackend backend() const override { return DecoderBackend::software; }
    // dav1d follows a new sequence header in band.
    [[nodiscard]] bool acceptsNewFormat() const override { return true; }
    [[nodiscard]] int send(std::span<const std::uint8_t> unit, std::int64_t pts = noPictureTime) override;
    [[nodiscard]] int receive(AVFrame *out) override;
    // Without it, the pace is that of the units going in.
    void noteSenderSpacing(std::chrono::nanoseconds spacing) override { m_senderSpacing = spacing; }

    // The pictures that may be in flight now: 1 or 2.
    [[nodiscard]] int frameDelay() const { return m_fixedFrameDelay ? m_fixedFrameDelay : 1; }

private:
    struct Sent
    {
        std::uint64_t sequence; // dav1d's timestamp of the unit
        std::int64_t pts; // the caller's
    };
    struct Ready
    {
        std::shared_ptr<Dav1dPicture> picture;
        std::int64_t pts;
    };
    // Takes what dav1d holds ready, then waits for the oldest picture while more than `keep` units
    // are in flight. 0 or an AVERROR.
    [[nodiscard]] int collect(std::size_t keep);
    // One call of dav1d_get_picture: the first after a unit went in returns only a picture that
    // is ready, each later one waits for the oldest unit in flight. 0 when it took a picture or a
    // failed unit's error, or EAGAIN.
    [[nodiscard]] int takePicture();
    // The units up to `sequence` are out of the decoder, with or without a picture.
    void retireUpTo(std::uint64_t sequence);

    std::unique_ptr<Dav1dContext, void (*)(Dav1dContext *)> m_context;
    std::uint64_t m_nextSequence = 0;
    std::deque<Sent> m_inFlight;
    std::deque<Ready> m_ready;
    int m_pendingError = 0; // a unit that failed in dav1d's threads, told by send
    int m_fixedFrameDelay;
    FrameDelayPolicy m_policy;
    int m_loggedChoice = 1;
    std::optional<std::chrono::steady_clock::time_point> m_lastSend;
    std::optional<std::chrono::nanoseconds> m_senderSpacing;
};

} // namespace veltrana
