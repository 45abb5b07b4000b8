#include "VeltranaPhone/media/RecoveringVideoDecoder.h"

#include "VeltranaPhone/media/RtcFrameConversion.h"
#include "VeltranaPhone/media/StreamHealthCounters.h"

#include <algorithm>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/frame.h>
}

namespace veltrana {

namespace {

void freeFrame(AVFrame *frame)
{
    av_frame_free(&frame);
}

constexpr std::int64_t failuresBeforeRebuild = 3;

} // namespace

RecoveringVideoDecoder::RecoveringVideoDecoder(DecodedCodec codec, std::vector<DecoderBackend> chain,
                                               DecodeSessionOpener opener, Category category, Messages messages,
                                               bool missingPictureIsError)
    : m_codec(codec), m_chain(std::move(chain)), m_opener(std::move(opener)), m_category(category), m_messages(messages),
      m_missingPictureIsError(missingPictureIsError), m_picture(av_frame_alloc(), freeFrame)
{
}

RecoveringVideoDecoder::~RecoveringVideoDecoder() = default;

void RecoveringVideoDecoder::setFrameCallback(FrameCallback callback)
{
    if (!callback) {
        m_callback = nullptr;
        return;
    }
    m_callback = [callback = std::move(callback)](DecodedVideoFrame frame) { callback(toRtcVideoFrame(frame)); };
}

rtc::DecodeResult RecoveringVideoDecoder::decode(const rtc::EncodedVideoFrame &frame)
{
    if (frame.data.empty())
        return rtc::DecodeResult::error;
    m_arrival = frame.arrival;
    m_rtpTimestampKnown = frame.rtpTimestampKnown;
    // A unit with packets missing is never decoded, key frame or not: its picture would show
    // the damage, and every picture after it would reference that.
    if (frame.incomplete) {
        m_awaitingKeyFrame = true;
        return rtc::DecodeResult::needKeyFrame;
    }
    const bool key = isKeyFrame(frame.data);
    // After a loss (packets, or frames the decode queue dropped) a delta unit may reference a
    // picture that never came: show nothing broken, wait for the key frame the loss asked for.
    if (frame.afterLoss && !key)
        m_awaitingKeyFrame = true;
    if (key)
        m_awaitingKeyFrame = false;
    else if (m_awaitingKeyFrame)
        return rtc::DecodeResult::needKeyFrame;
    // Every failure leaves references the next delta units would miss: none of them is decoded
    // over the gap, and each asks for the key frame.
    if (decode(frame.data, frame.rtpTimestamp, key) == 0)
        return rtc::DecodeResult::ok;
    m_awaitingKeyFrame = true;
    return rtc::DecodeResult::needKeyFrame;
}

void RecoveringVideoDecoder::releaseDecoder()
{
    m_awaitingKeyFrame = false;
    m_lastRtpTimestamp.reset();
    dropSession();
    m_consecutiveFailures = 0;
    m_outputError.store(0);
    m_callback = nullptr;
}

std::optional<DecoderBackend> RecoveringVideoDecoder::sessionBackend() const
{
    if (!m_session)
        return std::nullopt;
    return m_session->backend();
}

bool RecoveringVideoDecoder::consumePendingOutputError(bool keyFrame)
{
    const int status = m_outputError.take();
    if (status == 0) {
        m_consecutiveFailures = 0;
        return true;
    }
    ++m_consecutiveFailures;
    const DecoderFault fault = classifyDecoderStatus(status);
    if (m_consecutiveFailures >= failuresBeforeRebuild || fault == DecoderFault::sessionUnusable
        || fault == DecoderFault::malfunction) {
        qCCritical(m_category, m_messages.rebuildAfterFailures, long(m_consecutiveFailures), status);
        if (fault == DecoderFault::malfunction)
            StreamHealthCounters::increment(StreamHealthCounter::decoderMalfunctions);
        StreamHealthCounters::increment(StreamHealthCounter::decoderSessionRebuilds);
        dropSession();
        m_consecutiveFailures = 0;
    }
    return keyFrame;
}

bool RecoveringVideoDecoder::ensureSession()
{
    if (m_session)
        return true;
    std::vector<DecoderSessionError> failures;
    try {
        if (m_opener)
            m_session = m_opener(m_codec, m_chain, &failures);
        else
            m_session = openDecodeSession(m_codec, m_chain, &failures);
    } catch (const DecoderSessionError &error) {
        qCCritical(m_category, m_messages.sessionCreationFailed, error.status());
        return false;
    }
    for (const DecoderSessionError &failure : failures)
        qCInfo(m_category) << "backend skipped:" << failure.what();
    ++m_sessionsOpened;
    return true;
}

void RecoveringVideoDecoder::dropSession()
{
    if (m_session && m_session->hardwareRefused()) {
        // The hardware decoder turned this stream down; asking it again would fail the same way.
        std::erase(m_chain, m_session->backend());
    }
    m_session.reset();
}

bool RecoveringVideoDecoder::replaceRefusedSession(std::span<const std::uint8_t> unit, std::int64_t pts, int &status)
{
    while (m_session->hardwareRefused()) {
        // The device opened but turned the stream down at its first picture: a failed hardware
        // set-up, not a decode error. Whatever the refused session said or holds goes with it,
        // the chain loses that backend for good, and the unit goes to the next one.
        qCCritical(m_category, m_messages.sessionCreationFailed, status);
        dropSession();
        if (!ensureSession())
            return false;
        status = sendOnce(unit, pts);
    }
    return true;
}

int RecoveringVideoDecoder::sendOnce(std::span<const std::uint8_t> unit, std::int64_t pts)
{
    const int status = m_session->send(unit, pts);
    if (m_session->hardwareRefused())
        return status; // no decode error: the caller replaces the session
    if (status < 0 && classifyDecoderStatus(status) == DecoderFault::ordinary) {
        // libavcodec reports damaged data while decoding, where an asynchronous decoder would
        // report it from its output: it takes the same road, through the slot.
        qCCritical(m_category, m_messages.outputFailed, status);
        StreamHealthCounters::increment(StreamHealthCounter::decoderOutputErrors);
        m_outputError.store(status);
    }
    return status;
}

int RecoveringVideoDecoder::submit(std::span<const std::uint8_t> unit, std::uint32_t rtpTimestamp, int rotation)
{
    const std::int64_t pts = m_nextPts++;
    m_picturesFromLastUnit = 0;
    if (m_rtpTimestampKnown) {
        // 90 kHz; a step back, a repeat or a gap of more than 100 ms says nothing of the pace.
        if (m_lastRtpTimestamp) {
            const auto step = std::int32_t(rtpTimestamp - *m_lastRtpTimestamp);
            if (step > 0 && step <= 9000)
                m_session->noteSenderSpacing(std::chrono::microseconds(std::int64_t(step) * 1000 / 90));
        }
        m_lastRtpTimestamp = rtpTimestamp;
    }
    m_sent.push_back({pts, rtpTimestamp, m_rtpTimestampKnown, m_arrival, rotation});
    if (m_sent.size() > sentUnitsKept)
        m_sent.pop_front();
    int status = sendOnce(unit, pts);
    if (!replaceRefusedSession(unit, pts, status))
        return -1;
    const DecoderFault fault = classifyDecoderStatus(status);
    if (fault == DecoderFault::sessionUnusable || fault == DecoderFault::malfunction) {
        qCCritical(m_category, m_messages.sessionUnusable, status);
        if (fault == DecoderFault::malfunction)
            StreamHealthCounters::increment(StreamHealthCounter::decoderMalfunctions);
        StreamHealthCounters::increment(StreamHealthCounter::decoderSessionRebuilds);
        dropSession();
        if (!ensureSession())
            return -1;
        status = sendOnce(unit, pts);
        if (!replaceRefusedSession(unit, pts, status))
            return -1;
        if (status < 0 && classifyDecoderStatus(status) != DecoderFault::ordinary) {
            qCCritical(m_category, m_messages.decodeFailed, status);
            StreamHealthCounters::increment(StreamHealthCounter::decoderOutputErrors);
        }
    }
    if (status < 0)
        return -1;
    if (m_session->takeKeyFrameWish() && m_keyFrameRequest)
        m_keyFrameRequest();
    drainPictures();
    return 0;
}

void RecoveringVideoDecoder::drainPictures()
{
    bool delivered = false;
    for (;;) {
        av_frame_unref(m_picture.get());
        const int status = m_session->receive(m_picture.get());
        if (status == AVERROR(EAGAIN) || status == AVERROR_EOF)
            break;
        if (status < 0) {
            qCCritical(m_category, m_messages.outputFailed, status);
            StreamHealthCounters::increment(StreamHealthCounter::decoderOutputErrors);
            m_outputError.store(status);
            return;
        }
        if (m_picture->decode_error_flags != 0 || (m_picture->flags & AV_FRAME_FLAG_CORRUPT)) {
            // The decoder made up part of this picture (a slice or a reference it never had):
            // nothing of it reaches the screen, and the deltas after it wait for a key frame.
            qCCritical(m_category, m_messages.outputFailed, AVERROR_INVALIDDATA);
            StreamHealthCounters::increment(StreamHealthCounter::decoderOutputErrors);
            m_outputError.store(AVERROR_INVALIDDATA);
            continue;
        }
        delivered = true;
        ++m_picturesFromLastUnit;
        DecodedVideoFrame frame(m_picture.get());
        const std::int64_t pts = m_picture->pts;
        const auto sent = std::find_if(m_sent.begin(), m_sent.end(), [pts](const SentUnit &u) { return u.pts == pts; });
        if (sent != m_sent.end()) {
            frame.rtpTimestamp = sent->rtpTimestamp;
            frame.rtpTimestampKnown = sent->rtpTimestampKnown;
            frame.rotation = sent->rotation;
            frame.arrival = sent->arrival;
            m_sent.erase(sent);
        } else {
            // A picture of no unit we know: the one sent last is the best guess for its latency,
            // but its timestamp would only mislead a pacer.
            frame.rtpTimestampKnown = false;
            frame.rotation = m_sent.empty() ? 0 : m_sent.back().rotation;
            frame.arrival = m_arrival;
        }
        if (m_callback)
            m_callback(std::move(frame));
    }
    av_frame_unref(m_picture.get());
    if (!delivered && m_missingPictureIsError) {
        const int status = missingPictureStatus();
        qCCritical(m_category, m_messages.outputFailed, status);
        StreamHealthCounters::increment(StreamHealthCounter::decoderOutputErrors);
        m_outputError.store(status);
    }
}

} // namespace veltrana
