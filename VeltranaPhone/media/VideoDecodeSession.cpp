#include "VeltranaPhone/media/VideoDecodeSession.h"

#include "VeltranaPhone/media/Dav1dDecodeSession.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/hwcontext.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <thread>

namespace veltrana {

namespace {

QString describe(DecoderSessionError::Kind kind)
{
    switch (kind) {
    case DecoderSessionError::Kind::codecUnavailable: return QStringLiteral("The video decoder is not available.");
    case DecoderSessionError::Kind::hardwareDeviceUnavailable:
        return QStringLiteral("No hardware video decoding device could be opened.");
    case DecoderSessionError::Kind::hardwareProfileUnsupported:
        return QStringLiteral("The hardware video decoder does not support this stream.");
    case DecoderSessionError::Kind::openFailed: return QStringLiteral("The video decoder could not be opened.");
    }
    return {};
}

void freeContext(AVCodecContext *context)
{
    avcodec_free_context(&context);
}

void freeFrame(AVFrame *frame)
{
    av_frame_free(&frame);
}

AVPixelFormat chooseVaapi(AVCodecContext *context, const AVPixelFormat *offered)
{
    for (const AVPixelFormat *format = offered; *format != AV_PIX_FMT_NONE; ++format) {
        if (*format == AV_PIX_FMT_VAAPI)
            return *format;
    }
    // No silent software fallback inside a hardware session: the chain does that explicitly.
    *static_cast<bool *>(context->opaque) = true;
    return AV_PIX_FMT_NONE;
}

const AVCodec *findDecoder(DecodedCodec codec, DecoderBackend backend)
{
    if (codec == DecodedCodec::h265)
        return avcodec_find_decoder(AV_CODEC_ID_HEVC);
    if (codec == DecodedCodec::h264)
        return avcodec_find_decoder(AV_CODEC_ID_H264);
    // FFmpeg's own AV1 decoder only decodes through hardware; software AV1 is libdav1d.
    return backend == DecoderBackend::vaapi ? avcodec_find_decoder_by_name("av1")
                                            : avcodec_find_decoder_by_name("libdav1d");
}

bool hasVaapiPath(const AVCodec *decoder)
{
    for (int i = 0;; ++i) {
        const AVCodecHWConfig *config = avcodec_get_hw_config(decoder, i);
        if (!config)
            return false;
        if (config->device_type == AV_HWDEVICE_TYPE_VAAPI && (config->methods & AV_CODEC_HW_CONFIG_METHOD_HW_DEVICE_CTX))
            return true;
    }
}

} // namespace

int decodeThreadCount()
{
    // Enough for 1080p60 AV1 in real time, while leaving cores to the network, audio and display.
    return int(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
}

DecoderSessionError::DecoderSessionError(Kind kind, DecoderBackend backend, int status)
    : Error(describe(kind)), m_kind(kind), m_backend(backend), m_status(status)
{
}

DecoderFault classifyDecoderStatus(int status)
{
    if (status >= 0 || status == AVERROR(EAGAIN))
        return DecoderFault::none;
    if (status == AVERROR_EOF || status == AVERROR(EINVAL))
        return DecoderFault::sessionUnusable;
    if (status == AVERROR_EXTERNAL || status == AVERROR_BUG || status == AVERROR_BUG2 || status == AVERROR(EIO))
        return DecoderFault::malfunction;
    return DecoderFault::ordinary;
}

int missingPictureStatus()
{
    return AVERROR_INVALIDDATA;
}

HardwareDeviceOpener vaapiDeviceOpener()
{
    return [](AVBufferRef **device) { return av_hwdevice_ctx_create(device, AV_HWDEVICE_TYPE_VAAPI, nullptr, nullptr, 0); };
}

VideoDecodeSession::VideoDecodeSession(DecodedCodec codec, DecoderBackend backend, const HardwareDeviceOpener &openDevice)
    : m_backend(backend), m_context(nullptr, freeContext), m_hardwareFrame(nullptr, freeFrame)
{
    const AVCodec *decoder = findDecoder(codec, backend);
    if (!decoder)
        throw DecoderSessionError(DecoderSessionError::Kind::codecUnavailable, backend);
    if (backend == DecoderBackend::vaapi && !hasVaapiPath(decoder))
        throw DecoderSessionError(DecoderSessionError::Kind::hardwareProfileUnsupported, backend);
    m_context.reset(avcodec_alloc_context3(decoder));
    if (!m_context)
        throw DecoderSessionError(DecoderSessionError::Kind::openFailed, backend, AVERROR(ENOMEM));
    m_context->flags |= AV_CODEC_FLAG_LOW_DELAY;
    // Threads that work on one picture together: frame threads would hold a picture back per
    // thread (and low delay switches them off). dav1d splits tiles and filtering with its frame
    // delay pinned to 1 below; H.265 splits slices and wavefront rows.
    m_context->thread_count = backend == DecoderBackend::software ? decodeThreadCount() : 1;
    m_context->thread_type = FF_THREAD_SLICE;
    // Damage must surface as an error so the stream asks for a key frame instead of showing it:
    // nothing is concealed, and a picture decoded before its stream's key frame is not output.
    m_context->err_recognition |= AV_EF_EXPLODE;
    m_context->error_concealment = 0;
    m_context->flags &= ~AV_CODEC_FLAG_OUTPUT_CORRUPT;
    m_context->flags2 &= ~AV_CODEC_FLAG2_SHOW_ALL;
    m_context->opaque = &m_hardwareRefused;
    if (backend == DecoderBackend::vaapi) {
        AVBufferRef *device = nullptr;
        const int status = openDevice ? openDevice(&device) : AVERROR(ENOSYS);
        if (status < 0)
            throw DecoderSessionError(DecoderSessionError::Kind::hardwareDeviceUnavailable, backend, status);
        m_context->hw_device_ctx = device; // the context owns the reference now
        m_context->get_format = chooseVaapi;
        m_hardwareFrame.reset(av_frame_alloc());
    }
    AVDictionary *options = nullptr;
    if (codec == DecodedCodec::av1 && backend == DecoderBackend::software)
        av_dict_set(&options, "max_frame_delay", "1", 0);
    // H.264's error resilience paints over lost slices from the pictures around them.
    if (codec == DecodedCodec::h264)
        av_dict_set(&options, "enable_er", "0", 0);
    const int status = avcodec_open2(m_context.get(), decoder, &options);
    av_dict_free(&options);
    if (status < 0)
        throw DecoderSessionError(DecoderSessionError::Kind::openFailed, backend, status);
}

VideoDecodeSession::~VideoDecodeSession() = default;

int VideoDecodeSession::send(std::span<const std::uint8_t> unit, std::int64_t pts)
{
    AVPacket *packet = av_packet_alloc();
    if (!packet)
        return AVERROR(ENOMEM);
    // libavcodec reads past the end of its input, so the unit is copied once into a padded packet.
    int status = av_new_packet(packet, int(unit.size()));
    if (status == 0) {
        std::copy(unit.begin(), unit.end(), packet->data);
        packet->pts = pts;
        status = avcodec_send_packet(m_context.get(), packet);
    }
    av_packet_free(&packet);
    return status;
}

int VideoDecodeSession::receive(AVFrame *out)
{
    if (!m_hardwareFrame)
        return avcodec_receive_frame(m_context.get(), out);
    int status = avcodec_receive_frame(m_context.get(), m_hardwareFrame.get());
    if (status < 0)
        return status;
    if (m_hardwareFrame->format != AV_PIX_FMT_VAAPI || !m_hardwareFrame->hw_frames_ctx) {
        // The device refused the stream and libavcodec decoded it in software after all: the
        // picture is in system memory already, and there is no surface to download from.
        m_hardwareRefused = true;
        av_frame_move_ref(out, m_hardwareFrame.get());
        return 0;
    }
    status = av_hwframe_transfer_data(out, m_hardwareFrame.get(), 0);
    if (status == 0)
        status = av_frame_copy_props(out, m_hardwareFrame.get());
    av_frame_unref(m_hardwareFrame.get());
    return status < 0 ? AVERROR_EXTERNAL : 0;
}

std::unique_ptr<DecodeSession> openDecodeSession(DecodedCodec codec, const std::vector<DecoderBackend> &chain,
                                                 std::vector<DecoderSessionError> *failures,
                                                 const HardwareDeviceOpener &device)
{
    std::optional<DecoderSessionError> last;
    for (const DecoderBackend backend : chain) {
        try {
            if (codec == DecodedCodec::av1 && backend == DecoderBackend::software)
                return std::make_unique<Dav1dDecodeSession>();
            return std::make_unique<VideoDecodeSession>(codec, backend, device);
        } catch (const DecoderSessionError &error) {
            if (failures)
                failures->push_back(error);
            last = error;
        }
    }
    if (last)
        throw *last;
    throw DecoderSessionError(DecoderSessionError::Kind::codecUnavailable, DecoderBackend::software);
}

std::vector<DecoderBackend> defaultDecoderChain()
{
    return {DecoderBackend::vaapi, DecoderBackend::software};
}

} // namespace veltrana

namespace veltrana {

int decoderStatusFor(DecoderFault fault)
{
    switch (fault) {
    case DecoderFault::none: return 0;
    case DecoderFault::ordinary: return AVERROR_INVALIDDATA;
    case DecoderFault::sessionUnusable: return AVERROR(EINVAL);
    case DecoderFault::malfunction: return AVERROR_EXTERNAL;
    }
    return 0;
}

bool canDecode(DecodedCodec codec)
{
    // libdav1d is linked in for AV1.
    return codec == DecodedCodec::av1 || findDecoder(codec, DecoderBackend::software) != nullptr;
}

} // namespace veltrana
