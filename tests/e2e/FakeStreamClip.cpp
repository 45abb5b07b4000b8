/*
 * Draws a looping test picture, encodes it into a clip of one compressed unit per frame, and reads
 * the frame number back from a decoded picture. The drawing depends only on the spec and the
 * frame's place in the loop, so the last frame leads smoothly into the first. Drawing and reading
 * share the cell size and bit order of the number strip and have to change together. Encoding
 * feeds the drawn frames to an FFmpeg encoder and throws if the result could not be looped or
 * joined at its key frames.
 */
#include "tests/e2e/FakeStreamClip.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace veltrana::e2e {

namespace {

// BT.709, limited range: what the encoders' colour description says.
constexpr std::uint8_t bandY = 173, bandU = 42, bandV = 26;
// The ends of the limited luma range, as far apart as possible so that number cells survive lossy
// coding.
constexpr std::uint8_t white = 235, black = 16;
constexpr int numberBits = 16;
// Raised whenever the picture or the encoder settings change, so cached clips of an older
// drawing are not played.
constexpr int clipVersion = 1;

// A width of 1920 gives cells of 32 pixels; 320 would give 5, so the minimum of 8 applies.
int cellSize(const StreamClipSpec &spec)
{
    return std::max(8, spec.width / 60);
}

// At least two rows stay above the band. The height has to be 2 or more, or the clamp's limits
// would cross.
int bandHeight(const StreamClipSpec &spec)
{
    // Even, so the chroma rows of the band are whole.
    return std::clamp(spec.markerBandHeight, 0, spec.height - 2) & ~1;
}

// These deleters let encodeStreamClip() throw at any step without leaking. FFmpeg's free functions
// take the address of a pointer and null it, which here affects only the local copy.
struct CodecContextFree
{
    void operator()(AVCodecContext *context) const { avcodec_free_context(&context); }
};
struct FrameFree
{
    void operator()(AVFrame *frame) const { av_frame_free(&frame); }
};
struct PacketFree
{
    void operator()(AVPacket *packet) const { av_packet_free(&packet); }
};
struct DictionaryFree
{
    void operator()(AVDictionary *dictionary) const { av_dict_free(&dictionary); }
};

struct EncoderChoice
{
    const char *name;
    std::vector<std::pair<const char *, std::string>> options;
};

EncoderChoice encoderFor(const StreamClipSpec &spec, int keyInterval)
{
    const std::string key = std::to_string(keyInterval);
    const std::string rate = std::to_string(spec.bitrateKbps);
    // No B-frames and no look-ahead, as a game server's low-delay encoder; key frames only where
    // the clip puts them, with the parameter sets repeated in each.
    if (spec.codec == QLatin1String("H264"))
        return {"libx264",
                {{"preset", "veryfast"}, {"tune", "zerolatency"}, {"forced-idr", "1"},
                 {"x264-params", "scenecut=0:keyint=" + key + ":min-keyint=" + key}}};
    if (spec.codec == QLatin1String("H265"))
        return {"libx265",
                {{"preset", "superfast"}, {"tune", "zerolatency"}, {"forced-idr", "1"},
                 {"x265-params", "log-level=error:scenecut=0:open-gop=0:bframes=0:repeat-headers=1:keyint=" + key
                                     + ":min-keyint=" + key}}};
    if (spec.codec == QLatin1String("AV1"))
        return {"libaom-av1",
                {{"usage", "realtime"}, {"cpu-used", "8"}, {"lag-in-frames", "0"}, {"row-mt", "1"}, {"tile-columns", "2"},
                 {"tile-rows", "1"}}};
    throw std::runtime_error("no encoder for codec " + spec.codec.toStdString());
}

// Walks the unit from OBU to OBU and looks for type 1, the sequence header. In the bytes 12 00 0a,
// 0x12 is type 2 with a size of 0, so the walk moves on to 0x0a, which is type 1.
bool hasSequenceHeader(const std::vector<std::uint8_t> &unit)
{
    // Low-overhead OBUs, each with its size field, as libaom writes them.
    std::size_t at = 0;
    while (at < unit.size()) {
        const std::uint8_t header = unit[at++];
        if (((header >> 3) & 0x0f) == 1)
            return true;
        // The extension flag means one more header byte before the size.
        if (header & 0x04)
            ++at;
        // Without a size field the start of the next OBU cannot be found, so the search ends.
        if (!(header & 0x02))
            return false;
        std::uint64_t size = 0;
        for (int i = 0; i < 8 && at < unit.size(); ++i) {
            const std::uint8_t byte = unit[at++];
            // The size is LEB128: seven bits per byte, lowest first, with the top bit set while
            // more follow. 0x96 0x01 gives 22 + 128 = 150.
            size |= std::uint64_t(byte & 0x7f) << (7 * i);
            if (!(byte & 0x80))
                break;
        }
        at += size;
    }
    return false;
}

} // namespace

// The name is the cache key, so a setting that changes the encoded bytes has to be part of it, or
// a clip made with other settings would be played.
QString StreamClipSpec::cacheName() const
{
    return QStringLiteral("%1-%2x%3-%4fps-%5kbps-band%6-%7s-key%8-v%9.clip")
        .arg(codec.toLower())
        .arg(width)
        .arg(height)
        .arg(framesPerSecond)
        .arg(bitrateKbps)
        .arg(markerBandHeight)
        .arg(seconds)
        .arg(keyFrameSeconds)
        .arg(clipVersion);
}

// Searches outwards from index in both directions, around the loop's seam, and prefers the later
// unit at equal distance. With 10 units and key frames at 0 and 5, index 8 tries 8, 9, 7 and then
// finds 0. The clip must hold at least one unit, as indexes are taken modulo their count.
std::size_t StreamClip::nearestKeyFrame(std::size_t index) const
{
    const std::size_t count = units.size();
    for (std::size_t distance = 0; distance <= count / 2; ++distance) {
        if (units[(index + distance) % count].keyFrame)
            return (index + distance) % count;
        // Adding count before subtracting keeps the unsigned index from wrapping below zero.
        if (units[(index + count - distance % count) % count].keyFrame)
            return (index + count - distance % count) % count;
    }
    return 0;
}

// Paints in layers over 4:2:0 planes, later ones covering earlier ones: texture, band, colour,
// ball and last the frame number, so the ball never hides it. Width and height must be even, since
// each chroma sample stands for a 2 by 2 block of luma.
void drawStreamPicture(const StreamClipSpec &spec, int frame, std::uint8_t *luma, int lumaStride, std::uint8_t *blue,
                       int blueStride, std::uint8_t *red, int redStride)
{
    const int width = spec.width, height = spec.height;
    const int frames = std::max(1, spec.frames());
    const int band = bandHeight(spec);
    const int picture = height - band;
    const double phase = double(frame % frames) / frames; // 0 ≤ phase < 1 over the loop
    constexpr double tau = 2 * std::numbers::pi;

    // The texture scrolls a whole number of its 64-pixel periods per loop, about 4 pixels a
    // frame at 1080p60: fine detail that moves, so a stale or torn picture shows.
    const int periods = std::max(1, int(std::lround(frames * std::max(2.0, width / 480.0) / 64.0)));
    // For 240 frames at a width of 1920 there are 15 periods, so each frame moves 15 * 64 / 240 =
    // 4 pixels. Every part of the texture repeats after 64 pixels, so a whole number of periods
    // closes the loop.
    const int shift = int(std::lround(phase * periods * 64)) % 64;
    for (int y = 0; y < picture; ++y) {
        std::uint8_t *row = luma + std::ptrdiff_t(y) * lumaStride;
        for (int x = 0; x < width; ++x) {
            const int u = x + shift;
            const int checker = ((u >> 5) + (y >> 5)) & 1;
            // A fixed grain that scrolls with the texture: detail no encoder can wish away.
            const std::uint32_t grain = (std::uint32_t(u & 63) * 2654435761u ^ std::uint32_t(y) * 2246822519u) >> 28;
            // The sum runs from 56 to 56 + 48 + 28 + 16 + 15 = 163, inside the limited range and
            // clear of the ball's black and white.
            row[x] = std::uint8_t(56 + checker * 48 + ((u + y) & 7) * 4 + ((u ^ y) & 16) + grain);
        }
    }
    // Fills rows in pairs, which meets the band exactly because both the height and the band are
    // even.
    for (int y = picture / 2; y < height / 2; ++y) {
        std::fill_n(luma + std::ptrdiff_t(2 * y) * lumaStride, width, bandY);
        std::fill_n(luma + std::ptrdiff_t(2 * y + 1) * lumaStride, width, bandY);
    }
    // Colour that drifts across the picture with the loop.
    std::vector<std::uint8_t> blueAt(std::size_t(width / 2));
    for (int x = 0; x < width / 2; ++x)
        blueAt[std::size_t(x)] = std::uint8_t(128 + 40 * std::sin(tau * (2.0 * x / width + phase)));
    for (int y = 0; y < height / 2; ++y) {
        const bool inBand = 2 * y >= picture;
        const auto redHere = std::uint8_t(inBand ? bandV : 128 + 40 * std::cos(tau * 2.0 * y / std::max(1, picture)));
        std::uint8_t *blueRow = blue + std::ptrdiff_t(y) * blueStride;
        std::uint8_t *redRow = red + std::ptrdiff_t(y) * redStride;
        if (inBand)
            std::fill_n(blueRow, width / 2, bandU);
        else
            std::copy(blueAt.begin(), blueAt.end(), blueRow);
        std::fill_n(redRow, width / 2, redHere);
    }

    // The ball: white with a dark rim, on a closed path over the picture above the band.
    const int radius = std::max(4, picture / 8);
    // Two swings across and three down per loop are whole numbers, so the path closes. The margin
    // of radius + 2 keeps the ball inside: at 1920 by 1080 without a band the radius is 135 and
    // the centre stays between 137 and 1783 across.
    const double centreX = width / 2.0 + (width / 2.0 - radius - 2) * std::sin(tau * 2 * phase);
    const double centreY = picture / 2.0 + (picture / 2.0 - radius - 2) * std::sin(tau * 3 * phase);
    const int top = std::max(0, int(centreY) - radius), bottom = std::min(picture - 1, int(centreY) + radius);
    for (int y = top; y <= bottom; ++y) {
        std::uint8_t *row = luma + std::ptrdiff_t(y) * lumaStride;
        for (int x = std::max(0, int(centreX) - radius); x <= std::min(width - 1, int(centreX) + radius); ++x) {
            const double distance = std::hypot(x - centreX, y - centreY);
            if (distance <= radius)
                row[x] = distance > radius * 0.85 ? black : white;
        }
    }
    // Neutral chroma makes the inside of the ball truly white. Chroma samples sit at half scale,
    // so the distance is measured at 2x and 2y.
    for (int y = top / 2; y <= bottom / 2; ++y)
        for (int x = std::max(0, int(centreX) - radius) / 2; x <= std::min(width - 1, int(centreX) + radius) / 2; ++x)
            if (std::hypot(2 * x - centreX, 2 * y - centreY) <= radius * 0.85) {
                blue[std::ptrdiff_t(y) * blueStride + x] = 128;
                red[std::ptrdiff_t(y) * redStride + x] = 128;
            }

    // The frame number, most significant bit first, on a grey strip of its own.
    const int cell = cellSize(spec);
    for (int y = cell / 2; y < cell * 5 / 2 && y < picture; ++y) {
        std::uint8_t *row = luma + std::ptrdiff_t(y) * lumaStride;
        for (int x = cell / 2; x < cell * (numberBits + 1) + cell / 2 && x < width; ++x) {
            // Division rounds towards zero, so the margin left of the first cell also gives bit 0;
            // the test for x >= cell below keeps it grey.
            const int bit = (x - cell) / cell;
            const bool inCell = y >= cell && y < 2 * cell && x >= cell && bit < numberBits;
            row[x] = inCell ? (((frame % frames) >> (numberBits - 1 - bit)) & 1 ? white : black) : 128;
        }
    }
    for (int y = cell / 4; y < cell * 5 / 4 && y < height / 2; ++y)
        for (int x = cell / 4; x < (cell * (numberBits + 1) + cell / 2) / 2 && x < width / 2; ++x) {
            blue[std::ptrdiff_t(y) * blueStride + x] = 128;
            red[std::ptrdiff_t(y) * redStride + x] = 128;
        }
}

// Samples the middle of each cell and returns the place in the loop, or -1 where no number can be
// read. With 32-pixel cells the samples lie at x = 48, 80 and on to 528, all at y = 48. The grey
// around the cells, 128, falls between the two limits and is rejected. A picture of 132 pixels or
// less is too narrow for all 16 cells and always gives -1.
int readStreamPictureNumber(const StreamClipSpec &spec, const std::uint8_t *luma, int lumaStride)
{
    const int cell = cellSize(spec);
    int number = 0;
    for (int bit = 0; bit < numberBits; ++bit) {
        const int x = cell + bit * cell + cell / 2, y = cell + cell / 2;
        if (x >= spec.width || y >= spec.height)
            return -1;
        const int value = luma[std::ptrdiff_t(y) * lumaStride + x];
        if (value > 60 && value < 190)
            return -1; // neither black nor white: not a number cell
        number = number << 1 | (value >= 190 ? 1 : 0);
    }
    return number;
}

StreamClip encodeStreamClip(const StreamClipSpec &spec)
{
    if (spec.width < 64 || spec.height < 64 || spec.width % 2 || spec.height % 2 || spec.framesPerSecond < 1
        || spec.framesPerSecond > 240 || spec.bitrateKbps < 100 || spec.seconds < 1 || spec.keyFrameSeconds < 1)
        throw std::runtime_error("unusable stream clip: " + spec.cacheName().toStdString());
    const int keyInterval = spec.keyFrameSeconds * spec.framesPerSecond;
    const EncoderChoice choice = encoderFor(spec, keyInterval);
    // Looked up by name because the options belong to that one encoder; an FFmpeg build without it
    // gives null.
    const AVCodec *codec = avcodec_find_encoder_by_name(choice.name);
    if (!codec)
        throw std::runtime_error(std::string("no encoder ") + choice.name);
    std::unique_ptr<AVCodecContext, CodecContextFree> context(avcodec_alloc_context3(codec));
    context->width = spec.width;
    context->height = spec.height;
    context->time_base = {1, spec.framesPerSecond};
    context->framerate = {spec.framesPerSecond, 1};
    context->pix_fmt = AV_PIX_FMT_YUV420P;
    context->gop_size = keyInterval;
    context->keyint_min = keyInterval;
    context->max_b_frames = 0;
    // Widened before multiplying, so a high rate in bits per second cannot overflow an int.
    context->bit_rate = std::int64_t(spec.bitrateKbps) * 1000;
    context->rc_max_rate = context->bit_rate;
    // Equal minimum, maximum and target rates put libaom in constant bitrate mode.
    context->rc_min_rate = spec.codec == QLatin1String("AV1") ? context->bit_rate : 0;
    // Half a second's worth: 8000 kbps gives a buffer of 4,000,000 bits.
    context->rc_buffer_size = int(std::min<std::int64_t>(context->bit_rate / 2, INT32_MAX));
    context->thread_count = 2;
    context->color_primaries = AVCOL_PRI_BT709;
    context->color_trc = AVCOL_TRC_BT709;
    context->colorspace = AVCOL_SPC_BT709;
    context->color_range = AVCOL_RANGE_MPEG;
    AVDictionary *open = nullptr;
    for (const auto &[name, value] : choice.options)
        av_dict_set(&open, name, value.c_str(), 0);
    const int opened = avcodec_open2(context.get(), codec, &open);
    // avcodec_open2() leaves the options it did not use in the dictionary, which is owned here
    // before the throw below so that it is freed either way.
    std::unique_ptr<AVDictionary, DictionaryFree> unused(open);
    if (opened < 0)
        throw std::runtime_error(std::string("cannot open the encoder ") + choice.name);

    std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    frame->format = context->pix_fmt;
    frame->width = spec.width;
    frame->height = spec.height;
    if (av_frame_get_buffer(frame.get(), 0) < 0)
        throw std::runtime_error("no frame buffer");
    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());

    StreamClip clip;
    clip.spec = spec;
    // Takes every packet that is ready; needing more input and reaching the end both stop the
    // loop. The bytes are copied because the packet is reused.
    const auto drain = [&] {
        while (avcodec_receive_packet(context.get(), packet.get()) == 0) {
            clip.units.push_back({std::vector<std::uint8_t>(packet->data, packet->data + packet->size),
                                  (packet->flags & AV_PKT_FLAG_KEY) != 0});
            av_packet_unref(packet.get());
        }
    };
    for (int i = 0; i < spec.frames(); ++i) {
        // The encoder may still hold the previous picture's buffer; drawing into it directly could
        // alter a frame not yet encoded.
        if (av_frame_make_writable(frame.get()) < 0)
            throw std::runtime_error("frame not writable");
        drawStreamPicture(spec, i, frame->data[0], frame->linesize[0], frame->data[1], frame->linesize[1],
                          frame->data[2], frame->linesize[2]);
        frame->pts = i;
        // The loop's seam is a key frame whatever the encoder's own count says.
        frame->pict_type = i % keyInterval == 0 ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        if (avcodec_send_frame(context.get(), frame.get()) < 0)
            throw std::runtime_error("the encoder refused a picture");
        drain();
    }
    // A null frame tells the encoder that the input has ended, so the second drain gets what it
    // still held.
    avcodec_send_frame(context.get(), nullptr);
    drain();
    // One unit per picture keeps unit indexes equal to frame numbers, and a key frame in front
    // lets the loop restart without reference to its end.
    if (clip.units.size() != std::size_t(spec.frames()) || !clip.units.front().keyFrame)
        throw std::runtime_error("the encoder gave " + std::to_string(clip.units.size()) + " units for "
                                 + std::to_string(spec.frames()) + " pictures");
    // A receiver that joins or recovers at a key frame needs the sequence header there.
    if (spec.codec == QLatin1String("AV1"))
        for (const auto &unit : clip.units)
            if (unit.keyFrame && !hasSequenceHeader(unit.bytes))
                throw std::runtime_error("an AV1 key frame without its sequence header");
    return clip;
}

} // namespace veltrana::e2e
