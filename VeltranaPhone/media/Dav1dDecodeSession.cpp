#include "VeltranaPhone/media/Dav1dDecodeSession.h"

#include "VeltranaPhone/core/Logging.h"

extern "C" {
#include <dav1d/dav1d.h>
#include <libavutil/buffer.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/mastering_display_metadata.h>
}

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>

namespace veltrana {

namespace {

void closeContext(Dav1dContext *context)
{
    dav1d_close(&context);
}

void releasePicture(void *opaque, std::uint8_t *)
{
    auto *holder = static_cast<std::shared_ptr<Dav1dPicture> *>(opaque);
    delete holder;
}

// dav1d says EINVAL for a bitstream it cannot read, which to libavcodec's callers (and to the
// recovery rules) means a context that can take no more.
int toAvError(int status)
{
    return status == DAV1D_ERR(EINVAL) ? AVERROR_INVALIDDATA : status;
}

AVPixelFormat pixelFormatOf(const Dav1dPicture &picture)
{
    const int depth = picture.p.bpc;
    auto pick = [depth](AVPixelFormat eight, AVPixelFormat ten, AVPixelFormat twelve) {
        return depth == 8 ? eight : depth == 10 ? ten : depth == 12 ? twelve : AV_PIX_FMT_NONE;
    };
    switch (picture.p.layout) {
    case DAV1D_PIXEL_LAYOUT_I400: return pick(AV_PIX_FMT_GRAY8, AV_PIX_FMT_GRAY10, AV_PIX_FMT_GRAY12);
    case DAV1D_PIXEL_LAYOUT_I420: return pick(AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV420P10, AV_PIX_FMT_YUV420P12);
    case DAV1D_PIXEL_LAYOUT_I422: return pick(AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUV422P10, AV_PIX_FMT_YUV422P12);
    case DAV1D_PIXEL_LAYOUT_I444: return pick(AV_PIX_FMT_YUV444P, AV_PIX_FMT_YUV444P10, AV_PIX_FMT_YUV444P12);
    }
    return AV_PIX_FMT_NONE;
}

// The picture's HDR10 metadata, in libavcodec's form (dav1d keeps the bitstream's fixed point).
int attachMetadata(const Dav1dPicture &picture, AVFrame *out)
{
    if (const Dav1dMasteringDisplay *mastering = picture.mastering_display) {
        AVMasteringDisplayMetadata *metadata = av_mastering_display_metadata_create_side_data(out);
        if (!metadata)
            return AVERROR(ENOMEM);
        for (int i = 0; i < 3; ++i) {
            metadata->display_primaries[i][0] = av_make_q(mastering->primaries[i][0], 1 << 16);
            metadata->display_primaries[i][1] = av_make_q(mastering->primaries[i][1], 1 << 16);
        }
        metadata->white_point[0] = av_make_q(mastering->white_point[0], 1 << 16);
        metadata->white_point[1] = av_make_q(mastering->white_point[1], 1 << 16);
        metadata->max_luminance = av_make_q(int(mastering->max_luminance), 1 << 8);
        metadata->min_luminance = av_make_q(int(mastering->min_luminance), 1 << 14);
        metadata->has_primaries = metadata->has_luminance = 1;
    }
    if (const Dav1dContentLightLevel *light = picture.content_light) {
        AVContentLightMetadata *metadata = av_content_light_metadata_create_side_data(out);
        if (!metadata)
            return AVERROR(ENOMEM);
        metadata->MaxCLL = light->max_content_light_level;
        metadata->MaxFALL = light->max_frame_average_light_level;
    }
    return 0;
}

// Hands the picture's planes to `out` without a copy: the frame's buffer holds the picture.
int toAvFrame(std::shared_ptr<Dav1dPicture> picture, std::int64_t pts, AVFrame *out)
{
    const AVPixelFormat format = pixelFormatOf(*picture);
    if (format == AV_PIX_FMT_NONE)
        return AVERROR_PATCHWELCOME;
    auto *holder = new std::shared_ptr<Dav1dPicture>(picture);
    out->buf[0] = av_buffer_create(static_cast<std::uint8_t *>(picture->data[0]),
                                   std::size_t(picture->stride[0]) * std::size_t(picture->p.h), releasePicture, holder,
                                   AV_BUFFER_FLAG_READONLY);
    if (!out->buf[0]) {
        delete holder;
        return AVERROR(ENOMEM);
    }
    out->format = format;
    out->width = picture->p.w;
    out->height = picture->p.h;
    for (int plane = 0; plane < 3; ++plane) {
        out->data[plane] = static_cast<std::uint8_t *>(picture->data[plane]);
        out->linesize[plane] = int(picture->stride[plane == 0 ? 0 : 1]);
    }
    out->pts = pts;
    if (const Dav1dSequenceHeader *sequence = picture->seq_hdr) {
        // Both number their code points as ITU-T H.273 does.
        out->color_primaries = AVColorPrimaries(sequence->pri);
        out->color_trc = AVColorTransferCharacteristic(sequence->trc);
        out->colorspace = AVColorSpace(sequence->mtrx);
        out->color_range = sequence->color_range ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    }
    if (picture->frame_hdr)
        out->key_frame = picture->frame_hdr->frame_type == DAV1D_FRAME_TYPE_KEY;
    return attachMetadata(*picture, out);
}

// Whether a decoder can start at this temporal unit: a sequence header, then a key frame's
// header (some senders repeat the sequence header on other frames too).
bool opensAtKeyFrame(std::span<const std::uint8_t> unit)
{
    Dav1dSequenceHeader sequence;
    if (dav1d_parse_sequence_header(&sequence, unit.data(), unit.size()) != 0)
        return false;
    if (sequence.reduced_still_picture_header)
        return true; // every frame is a key frame
    constexpr int frameHeaderObu = 3, frameObu = 6;
    std::size_t at = 0;
    while (at < unit.size()) {
        const std::uint8_t header = unit[at];
        const int type = (header >> 3) & 15;
        std::size_t payload = at + 1 + ((header & 4) ? 1 : 0);
        if (payload > unit.size())
            return false;
        std::size_t size = unit.size() - payload;
        if (header & 2) { // leb128 size
            size = 0;
            for (int i = 0;; ++i) {
                if (payload >= unit.size() || i == 8)
                    return false;
                const std::uint8_t byte = unit[payload++];
                size |= std::size_t(byte & 0x7F) << (7 * i);
                if (!(byte & 0x80))
                    break;
            }
            if (size > unit.size() - payload)
                return false;
        }
        if (type == frameHeaderObu || type == frameObu) {
            // show_existing_frame, then frame_type (0: key)
            return size > 0 && !(unit[payload] & 0x80) && ((unit[payload] >> 5) & 3) == 0;
        }
        at = payload + size;
    }
    return false;
}

// Units between two requests for the key frame that delay 2 waits for: a request or its answer
// may be lost, and the sender has its own limit on how often it answers.
constexpr std::size_t unitsBetweenKeyFrameAsks = 60;

// Units dav1d may turn away (EAGAIN: take a picture first) before one goes in: a unit holds a
// few frames at most, each of which can push one picture out.
constexpr int sendAttempts = 64;

std::atomic<int> frameDelayOfNewSessions{0};

} // namespace

void Dav1dDecodeSession::fixFrameDelayOfNewSessions(int delay)
{
    frameDelayOfNewSessions = std::clamp(delay, 0, 2);
}

Dav1dDecodeSession::Dav1dDecodeSession(int fixedFrameDelay)
    : m_fixedFrameDelay(fixedFrameDelay ? std::clamp(fixedFrameDelay, 1, 2) : frameDelayOfNewSessions.load()), m_delay(m_fixedFrameDelay ? m_fixedFrameDelay : 1),
      m_context(open(m_delay))
{
}

Dav1dDecodeSession::~Dav1dDecodeSession() = default;

Dav1dDecodeSession::Context Dav1dDecodeSession::open(int delay)
{
    Dav1dSettings settings;
    dav1d_default_settings(&settings);
    settings.n_threads = decodeThreadCount();
    settings.max_frame_delay = delay;
    // The highest spatial layer only, as libavcodec's wrapper shows.
    settings.all_layers = 0;
    settings.logger.callback = nullptr;
    Dav1dContext *context = nullptr;
    const int status = dav1d_open(&context, &settings);
    if (status < 0)
        throw DecoderSessionError(DecoderSessionError::Kind::openFailed, DecoderBackend::software, toAvError(status));
    return Context(context, closeContext);
}

int Dav1dDecodeSession::restart(int delay)
{
    Context next(nullptr, closeContext);
    try {
        next = open(delay);
    } catch (const DecoderSessionError &error) {
        return error.status() < 0 ? error.status() : AVERROR(ENOMEM);
    }
    drainDecoder();
    m_context = std::move(next);
    m_delay = delay;
    m_toldWaitingForKeyFrame = false;
    m_keyFrameWish = false;
    m_unitsSinceKeyFrameAsked = 0;
    return 0;
}

int Dav1dDecodeSession::finish()
{
    if (const int status = restart(m_delay); status < 0)
        return status;
    return std::exchange(m_pendingError, 0);
}

void Dav1dDecodeSession::drainDecoder()
{
    // The first call may only take what is ready; each later one waits for the oldest in flight.
    for (int call = 0; call < 2 * (m_delay + 1) && !m_inFlight.empty(); ++call) {
        if (takePicture() == AVERROR(EAGAIN) && call > 0)
            break;
    }
    m_inFlight.clear(); // what is left gave no picture
}

void Dav1dDecodeSession::retireUpTo(std::uint64_t sequence)
{
    while (!m_inFlight.empty() && m_inFlight.front().sequence <= sequence)
        m_inFlight.pop_front();
}

int Dav1dDecodeSession::takePicture()
{
    auto picture = std::shared_ptr<Dav1dPicture>(new Dav1dPicture{}, [](Dav1dPicture *p) {
        dav1d_picture_unref(p);
        delete p;
    });
    const int status = dav1d_get_picture(m_context.get(), picture.get());
    if (status == DAV1D_ERR(EAGAIN))
        return AVERROR(EAGAIN);
    if (status < 0) {
        // A unit failed in dav1d's threads; it is out of the decoder all the same.
        Dav1dDataProps failed{};
        if (dav1d_get_decode_error_data_props(m_context.get(), &failed) == 0) {
            retireUpTo(std::uint64_t(failed.timestamp));
            dav1d_data_props_unref(&failed);
        } else if (!m_inFlight.empty()) {
            m_inFlight.pop_front();
        }
        m_pendingError = toAvError(status);
        return 0;
    }
    const auto sequence = std::uint64_t(picture->m.timestamp);
    const auto sent = std::find_if(m_inFlight.begin(), m_inFlight.end(), [&](const Sent &s) { return s.sequence == sequence; });
    m_ready.push_back({std::move(picture), sent != m_inFlight.end() ? sent->pts : noPictureTime});
    retireUpTo(sequence);
    return 0;
}

void Dav1dDecodeSession::switchDelay(int delay)
{
    const int was = m_delay;
    if (const int status = restart(delay); status < 0) {
        qCWarning(lcAV1Decoder, "Frame delay stays %d: no decoder at delay %d (%d)", was, delay, status);
        return;
    }
    const char *why = m_fixedFrameDelay ? "as asked"
                      : delay == 2     ? "one unit's decode falls behind the sender's pace"
                                       : "trying whether one unit's decode keeps up again";
    qCInfo(lcAV1Decoder, "Frame delay %d from this key frame on (was %d): %s", delay, was, why);
}

int Dav1dDecodeSession::send(std::span<const std::uint8_t> unit, std::int64_t pts)
{
    if (unit.empty())
        return AVERROR_INVALIDDATA;
    const auto start = std::chrono::steady_clock::now();
    // The sender's pace, not the pace units go in at: a caller that sends the next unit only
    // once it has the last picture would have the decoder always behind.
    if (m_senderSpacing)
        m_policy.noteUnit(*m_senderSpacing, m_delay);
    else if (m_lastSend)
        m_policy.noteUnit(start - *m_lastSend, m_delay);
    m_lastSend = start;
    m_senderSpacing.reset();

    const bool keyFrame = opensAtKeyFrame(unit);
    if (const int wanted = wantedDelay(); wanted != m_delay) {
        if (keyFrame) {
            switchDelay(wanted);
        } else if (!m_toldWaitingForKeyFrame) {
            qCInfo(lcAV1Decoder, "Frame delay %d would suit; it takes a key frame", wanted);
            m_toldWaitingForKeyFrame = true;
        }
    }

    Dav1dData data{};
    std::uint8_t *bytes = dav1d_data_create(&data, unit.size());
    if (!bytes)
        return AVERROR(ENOMEM);
    std::memcpy(bytes, unit.data(), unit.size());
    const std::uint64_t sequence = m_nextSequence++;
    data.m.timestamp = std::int64_t(sequence);
    m_inFlight.push_back({sequence, pts});
    for (int attempt = 0; data.sz > 0; ++attempt) {
        const int status = attempt < sendAttempts ? dav1d_send_data(m_context.get(), &data) : AVERROR_BUG;
        if (status == DAV1D_ERR(EAGAIN)) {
            // dav1d keeps the unit with us until the picture in its way is taken.
            (void)takePicture();
            continue;
        }
        if (status < 0) {
            dav1d_data_unref(&data);
            m_inFlight.pop_back();
            return toAvError(status);
        }
    }
    // Once only: a second call before the next unit would drain the decoder.
    (void)takePicture();
    if (m_delay == 1) {
        m_policy.noteDecodeTime(std::chrono::steady_clock::now() - start, keyFrame);
        // Delay 1 falls behind: the sooner a key frame comes, the fewer units wait longer in
        // line for it (and the queue drops none). A try of delay 1 that keeps up asks nothing.
        if (!m_fixedFrameDelay && m_policy.frameDelay() == 2 && m_unitsSinceKeyFrameAsked++ % unitsBetweenKeyFrameAsks == 0)
            m_keyFrameWish = true;
    }
    int status = 0;
    if (m_pendingError) {
        // A unit failed, this one or (at delay 2) one in flight before it, which this one
        // references: the caller takes it as this unit's failure. Pictures still waiting would
        // only come out behind the key frame the failure asks for.
        status = std::exchange(m_pendingError, 0);
        m_ready.clear();
    }
    return status;
}

int Dav1dDecodeSession::receive(AVFrame *out)
{
    if (!m_ready.empty()) {
        Ready ready = std::move(m_ready.front());
        m_ready.pop_front();
        const int status = toAvFrame(std::move(ready.picture), ready.pts, out);
        if (status < 0)
            av_frame_unref(out);
        return status;
    }
    return AVERROR(EAGAIN);
}

} // namespace veltrana
