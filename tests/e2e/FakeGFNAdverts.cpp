/*
 * Encodes a short clip in memory with FFmpeg and serves it as a fixed answer of the fake HTTPS
 * server. Pictures go to the encoder one at a time and its packets are collected after each, so
 * the bytes stay in order. Encoding happens once, when the route is set up.
 */
#include "tests/e2e/FakeGFNAdverts.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <memory>
#include <stdexcept>

namespace veltrana::e2e {

namespace {

// FFmpeg's free functions take the pointer's address and null it; the by-value parameter gives
// them a local to null.
struct CodecContextFree
{
    void operator()(AVCodecContext *c) const { avcodec_free_context(&c); }
};
struct FrameFree
{
    void operator()(AVFrame *f) const { av_frame_free(&f); }
};
struct PacketFree
{
    void operator()(AVPacket *p) const { av_packet_free(&p); }
};

void drain(AVCodecContext *context, AVPacket *packet, QByteArray &out)
{
    // Ends on any non-zero result, be it a need for more input or the end after flushing. The
    // bytes are copied before the packet is released for reuse.
    while (avcodec_receive_packet(context, packet) == 0) {
        out.append(reinterpret_cast<const char *>(packet->data), packet->size);
        av_packet_unref(packet);
    }
}

} // namespace

QByteArray encodeAdvertClip(int seconds)
{
    constexpr int width = 320, height = 180, rate = 25;
    const AVCodec *codec = avcodec_find_encoder(AV_CODEC_ID_MPEG1VIDEO);
    if (!codec)
        throw std::runtime_error("no MPEG-1 video encoder");
    std::unique_ptr<AVCodecContext, CodecContextFree> context(avcodec_alloc_context3(codec));
    context->width = width;
    context->height = height;
    context->time_base = {1, rate};
    context->framerate = {rate, 1};
    context->pix_fmt = AV_PIX_FMT_YUV420P;
    // One key frame a second and no B-frames, so packets leave in display order.
    context->gop_size = rate;
    context->max_b_frames = 0;
    context->bit_rate = 400'000;
    if (avcodec_open2(context.get(), codec, nullptr) < 0)
        throw std::runtime_error("cannot open the MPEG-1 video encoder");

    std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    frame->format = context->pix_fmt;
    frame->width = width;
    frame->height = height;
    if (av_frame_get_buffer(frame.get(), 0) < 0)
        throw std::runtime_error("no frame buffer");
    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());

    QByteArray clip;
    const int frames = seconds * rate;
    for (int i = 0; i < frames; ++i) {
        // The encoder may still hold the last picture's buffer; this copies it if it is shared.
        av_frame_make_writable(frame.get());
        // Picture 79 has the bar at 316, picture 80 back at 0.
        const int barX = (i * 4) % width;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                frame->data[0][y * frame->linesize[0] + x] = (x >= barX && x < barX + 24) ? 235 : 32;
        // In 4:2:0 the colour planes are half as wide and high, 160×90. Rows are linesize bytes
        // apart, which can exceed the width.
        for (int y = 0; y < height / 2; ++y)
            for (int x = 0; x < width / 2; ++x) {
                frame->data[1][y * frame->linesize[1] + x] = 128;
                frame->data[2][y * frame->linesize[2] + x] = 160;
            }
        frame->pts = i;
        avcodec_send_frame(context.get(), frame.get());
        drain(context.get(), packet.get(), clip);
    }
    // A null frame starts the flush, which releases packets held back.
    avcodec_send_frame(context.get(), nullptr);
    drain(context.get(), packet.get(), clip);
    // The sequence end code, so a player sees where the stream stops.
    clip.append(QByteArray::fromHex("000001b7"));
    return clip;
}

void routeAdverts(FakeHTTPSServer &server)
{
    const QByteArray clip = encodeAdvertClip();
    server.route(advertClipPath, [clip](const HTTPSRequest &) {
        return HTTPSResponse{200, clip, "video/mpeg", {{"Cache-Control", "max-age=3600"}}};
    });
}

} // namespace veltrana::e2e
