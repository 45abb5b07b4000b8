#pragma once

#include "VeltranaPhone/media/DecodedVideoFrame.h"
#include "VeltranaPhone/media/DecoderOutputErrorSlot.h"
#include "VeltranaPhone/media/VideoDecodeSession.h"
#include "VeltranaPhone/rtc/VideoDecoder.h"

#include <QLoggingCategory>

#include <deque>
#include <functional>
#include <memory>
#include <span>

namespace veltrana {

// What the H.264, H.265 and AV1 decoders share: the output error slot, the rules for consuming a
// pending error and rebuilding the session, the handling of fatal statuses, the counters, and
// the stack's decoder interface on top. A subclass tracks its codec's format and decides which
// units are key frames.
class RecoveringVideoDecoder : public rtc::VideoDecoder
{
public:
    using Callback = std::function<void(DecodedVideoFrame)>;

    struct Messages
    {
        const char *rebuildAfterFailures; // %ld count, %d status
        const char *sessionCreationFailed; // %d status
        const char *sessionUnusable; // %d status
        const char *decodeFailed; // %d status
        const char *outputFailed; // %d status
    };

    ~RecoveringVideoDecoder() override;

    void setCallback(Callback callback) { m_callback = std::move(callback); }
    // Converts each picture into the stack's frame type; prefer setCallback where the consumer
    // can take our own frames, which share the decoder's buffer.
    void setFrameCallback(FrameCallback callback) override;
    [[nodiscard]] rtc::DecodeResult decode(const rtc::EncodedVideoFrame &frame) override;
    void setKeyFrameRequest(std::function<void()> request) override { m_keyFrameRequest = std::move(request); }

    // 0 on success, -1 on every failure; the decoder stays ready for the next unit.
    [[nodiscard]] virtual int decode(std::span<const std::uint8_t> unit, std::uint32_t rtpTimestamp, bool keyFrame,
                                     int rotation = 0) = 0;
    [[nodiscard]] virtual bool isKeyFrame(std::span<const std::uint8_t> unit) const = 0;
    virtual void releaseDecoder();

    [[nodiscard]] std::optional<DecoderBackend> sessionBackend() const;
    [[nodiscard]] std::int64_t consecutiveFailures() const { return m_consecutiveFailures; }
    // Where the output side records its errors; open so tests can play the part of a broken decoder.
    [[nodiscard]] DecoderOutputErrorSlot &outputErrorSlot() { return m_outputError; }

protected:
    using Category = const QLoggingCategory &(*)();

    // Without an opener, sessions come from openDecodeSession.
    RecoveringVideoDecoder(DecodedCodec codec, std::vector<DecoderBackend> chain, DecodeSessionOpener opener,
                           Category category, Messages messages, bool missingPictureIsError);

    // False when the unit must be refused: a delta unit after an output error.
    [[nodiscard]] bool consumePendingOutputError(bool keyFrame);
    [[nodiscard]] bool hasSession() const { return m_session != nullptr; }
    [[nodiscard]] bool sessionAcceptsNewFormat() const { return m_session && m_session->acceptsNewFormat(); }
    [[nodiscard]] bool ensureSession();
    void dropSession();
    // Submits the unit and delivers its picture; 0 or -1.
    [[nodiscard]] int submit(std::span<const std::uint8_t> unit, std::uint32_t rtpTimestamp, int rotation);
    [[nodiscard]] Category category() const { return m_category; }
    // Counts the sessions opened: a new number is a decoder that holds no parameter sets or
    // pictures of the stream yet.
    [[nodiscard]] std::uint64_t sessionsOpened() const { return m_sessionsOpened; }
    // Pictures the last submitted unit gave.
    [[nodiscard]] int picturesFromLastUnit() const { return m_picturesFromLastUnit; }

private:
    [[nodiscard]] int sendOnce(std::span<const std::uint8_t> unit, std::int64_t pts);
    // Moves the unit on to the next backend while the session's hardware refused the stream;
    // false when no backend is left.
    [[nodiscard]] bool replaceRefusedSession(std::span<const std::uint8_t> unit, std::int64_t pts, int &status);
    void drainPictures();
    // What a sent unit brought, found again by the decoder's pts of its picture: a picture may
    // come out after a later unit, or two after one.
    struct SentUnit
    {
        std::int64_t pts = 0;
        std::uint32_t rtpTimestamp = 0;
        bool rtpTimestampKnown = true;
        std::chrono::steady_clock::time_point arrival;
        int rotation = 0;
    };
    // More than any decoder here holds back; units that never gave a picture age out.
    static constexpr std::size_t sentUnitsKept = 16;

    DecodedCodec m_codec;
    std::vector<DecoderBackend> m_chain;
    DecodeSessionOpener m_opener;
    Category m_category;
    Messages m_messages;
    bool m_missingPictureIsError;
    Callback m_callback;
    std::function<void()> m_keyFrameRequest;
    std::unique_ptr<DecodeSession> m_session;
    DecoderOutputErrorSlot m_outputError;
    std::int64_t m_consecutiveFailures = 0;
    std::uint64_t m_sessionsOpened = 0;
    int m_picturesFromLastUnit = 0;
    std::unique_ptr<AVFrame, void (*)(AVFrame *)> m_picture;
    std::chrono::steady_clock::time_point m_arrival;
    bool m_rtpTimestampKnown = true;
    std::optional<std::uint32_t> m_lastRtpTimestamp; // of the last unit submitted
    std::int64_t m_nextPts = 0;
    std::deque<SentUnit> m_sent;
    bool m_awaitingKeyFrame = false;
};

} // namespace veltrana
