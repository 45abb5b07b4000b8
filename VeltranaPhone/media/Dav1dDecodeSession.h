#pragma once

#include "VeltranaPhone/media/FrameDelayPolicy.h"
#include "VeltranaPhone/media/VideoDecodeSession.h"

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <utility>

struct Dav1dContext;
struct Dav1dPicture;

namespace veltrana {

// Software AV1 straight on libdav1d, with the frame delay (the pictures dav1d may hold in
// flight, its max_frame_delay) chosen by FrameDelayPolicy from the decode times it sees: 1 hands
// each picture out with its own unit; 2 lets frame threads work on the next unit meanwhile, which
// a one-tile stream needs (tile threads have nothing to split), and hands each picture out when
// the unit after the next goes in. dav1d fixes the delay when it opens, so a new delay takes a
// new decoder, which can start only at a key frame: the session switches there.
class Dav1dDecodeSession final : public DecodeSession
{
public:
    // Throws DecoderSessionError. A `fixedFrameDelay` of 1 or 2 holds the delay there, for
    // comparisons; 0 lets the policy choose, from 1 (unless fixFrameDelayOfNewSessions holds it).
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
    // While delay 1 falls behind and delay 2 waits for a key frame: every unit until then makes
    // the queue before the decoder longer, and a sender may send none for minutes unless asked.
    [[nodiscard]] bool takeKeyFrameWish() override { return std::exchange(m_keyFrameWish, false); }

    // The frame delay of the decoder now: 1 or 2.
    [[nodiscard]] int frameDelay() const { return m_delay; }
    // Holds the delay at 1 or 2 from the next key frame on (0: the policy's again).
    void fixFrameDelay(int delay) { m_fixedFrameDelay = delay; }
    // Every session opened from now on holds this delay (1 or 2; 0: each chooses its own), for
    // a caller that sends the next unit only once it has the last picture, as a benchmark
    // timing one frame at a time does: at delay 2 that picture would wait for two more units.
    static void fixFrameDelayOfNewSessions(int delay);
    // The stream ended: the pictures still in flight come out, for receive. The session then
    // starts afresh at the next key frame.
    [[nodiscard]] int finish();

    using Context = std::unique_ptr<Dav1dContext, void (*)(Dav1dContext *)>;
    // A decoder with the settings every session opens with, for a benchmark that drives libdav1d
    // by hand against the session. Throws DecoderSessionError.
    [[nodiscard]] static Context open(int delay);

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
    // The delay wanted now: the fixed one or the policy's.
    [[nodiscard]] int wantedDelay() const { return m_fixedFrameDelay ? m_fixedFrameDelay : m_policy.frameDelay(); }
    // A new decoder at `delay` takes over; what the old one held comes out first. 0 or an AVERROR
    // (the old decoder stays).
    [[nodiscard]] int restart(int delay);
    // At a key frame: restart at the wanted delay, and say so.
    void switchDelay(int delay);
    // Every unit dav1d still holds comes out: pictures to m_ready, failures to m_pendingError.
    // Only for a decoder that takes no more units: asked mid-stream, libdav1d 1.0.0 loses track of
    // its frame contexts and can hang on the next unit.
    void drainDecoder();
    // One call of dav1d_get_picture: 0 when it took a picture or a failed unit's error, or EAGAIN.
    // Called only after a unit went in, so that dav1d never drains mid-stream (a second call
    // without a unit between would).
    [[nodiscard]] int takePicture();
    // The units up to `sequence` are out of the decoder, with or without a picture.
    void retireUpTo(std::uint64_t sequence);

    int m_fixedFrameDelay;
    int m_delay;
    Context m_context;
    std::uint64_t m_nextSequence = 0;
    std::deque<Sent> m_inFlight;
    std::deque<Ready> m_ready;
    int m_pendingError = 0; // a unit that failed in dav1d's threads, told by send
    FrameDelayPolicy m_policy;
    bool m_toldWaitingForKeyFrame = false;
    bool m_keyFrameWish = false;
    std::size_t m_unitsSinceKeyFrameAsked = 0; // while waiting for one to take delay 2
    std::optional<std::chrono::steady_clock::time_point> m_lastSend;
    std::optional<std::chrono::nanoseconds> m_senderSpacing;
};

} // namespace veltrana
