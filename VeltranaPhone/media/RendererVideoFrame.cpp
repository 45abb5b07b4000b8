/*
 * Turns the stack's frames and our own decoded pictures into the form the renderer takes. Unless a
 * ready native buffer can be passed through, both paths collect spans over the planes, tie them to
 * an owner that keeps the memory alive, build a buffer and let its isWellFormed() accept or reject
 * it. A picture that fails a check comes back as an UnsupportedFrameBuffer with its size and
 * timestamp, so the caller still gets a frame to inspect. No state is kept between calls.
 */
#include "VeltranaPhone/media/RendererVideoFrame.h"

namespace veltrana {

namespace {

// The last row needs only its own bytes: decoders pad rows, not whole planes.
bool planeHolds(std::span<const std::uint8_t> plane, int stride, int rowBytes, int rows)
{
    // With a stride of 64, 50 bytes to a row and 3 rows, 64 * 2 + 50 = 178 bytes are enough.
    // Testing rows first keeps rows - 1 from going negative and becoming a huge size_t.
    return stride >= rowBytes && rows >= 1 &&
           plane.size() >= std::size_t(stride) * std::size_t(rows - 1) + std::size_t(rowBytes);
}

RendererVideoFrame unsupported(const char *kind, int width, int height, std::uint32_t timestamp)
{
    return {UnsupportedFrameBuffer{QString::fromLatin1(kind)}, width, height, timestamp};
}

// VideoPixelBuffer is given spans of mutable bytes, so const comes off here and the compiler no
// longer stops a write: code that changed bytes through such a view would alter a picture others
// may still be reading.
std::span<std::uint8_t> writableView(const std::uint8_t *data, std::size_t size)
{
    // Decoded pictures are shared read-only; nothing downstream writes into a view of one.
    return {const_cast<std::uint8_t *>(data), size};
}

} // namespace

bool I420Buffer::isWellFormed() const
{
    if (width < 1 || height < 1)
        return false;
    // Halves round up so an odd last column or row still has its chroma sample: a 5x3 picture
    // needs 3x2 in each of U and V.
    const int chromaWidth = (width + 1) / 2;
    const int chromaHeight = (height + 1) / 2;
    return planeHolds(y, strideY, width, height) && planeHolds(u, strideU, chromaWidth, chromaHeight) &&
           planeHolds(v, strideV, chromaWidth, chromaHeight);
}

namespace {

RendererVideoFrame pictureOf(const rtc::VideoFrame &frame);

} // namespace

RendererVideoFrame RendererVideoFrame::fromRtc(const rtc::VideoFrame &frame)
{
    RendererVideoFrame picture = pictureOf(frame);
    // pictureOf leaves this field at its default of true, so setting it once here covers every
    // return there, the unsupported ones included.
    picture.rtpTimestampKnown = frame.rtpTimestampKnown;
    return picture;
}

namespace {

RendererVideoFrame pictureOf(const rtc::VideoFrame &frame)
{
    if (frame.native) {
        // The cast gives null for a native buffer of another type, and one of ours may hold an
        // empty reference; in both cases the frame is refused without trying its planes.
        const auto *native = dynamic_cast<const NativePixelBuffer *>(frame.native.get());
        if (!native || !native->pixelBuffer())
            return unsupported("foreign native buffer", frame.width, frame.height, frame.rtpTimestamp);
        return {native->pixelBuffer(), frame.width, frame.height, frame.rtpTimestamp};
    }
    if (frame.width < 1 || frame.height < 1)
        return unsupported("empty frame", frame.width, frame.height, frame.rtpTimestamp);
    // Planes the frame owns are copied once (pictures made in place); views share the decoder's memory.
    std::shared_ptr<const void> storage = frame.storage;
    std::vector<std::span<const std::uint8_t>> views;
    if (frame.planeViews.empty()) {
        auto owned = std::make_shared<const std::vector<std::vector<std::uint8_t>>>(frame.planes);
        for (const auto &plane : *owned)
            views.emplace_back(plane);
        // The spans in `views` point into the copied vectors. Moving the pointer hands over
        // ownership without moving those bytes, so the spans stay valid in the buffer built below.
        storage = std::move(owned);
    } else {
        views = frame.planeViews;
    }
    if (frame.format == rtc::PixelFormat::i420) {
        // Both counts are checked before the views and strides are indexed; an I420 frame with no
        // planes at all gives zero views and ends here too.
        if (views.size() != 3 || frame.strides.size() != 3)
            return unsupported("malformed I420 frame", frame.width, frame.height, frame.rtpTimestamp);
        auto buffer = std::make_shared<I420Buffer>(I420Buffer{frame.width, frame.height, views[0], views[1], views[2],
                                                              frame.strides[0], frame.strides[1], frame.strides[2],
                                                              std::move(storage)});
        if (!buffer->isWellFormed())
            return unsupported("malformed I420 frame", frame.width, frame.height, frame.rtpTimestamp);
        return {std::shared_ptr<const I420Buffer>(std::move(buffer)), frame.width, frame.height,
                frame.rtpTimestamp};
    }
    const bool tenBit = frame.format == rtc::PixelFormat::p010;
    if (views.size() != 2 || frame.strides.size() != 2)
        return unsupported("malformed semi-planar frame", frame.width, frame.height, frame.rtpTimestamp);
    const int primaries = tenBit ? 9 : 1;
    const int matrix = tenBit ? 9 : 1;
    const int transfer = tenBit ? 2 : 1; // an untagged 10-bit transfer could be PQ, HLG or SDR
    PixelBufferDescription description = describeDecodedPicture(
        frame.width, frame.height, true, tenBit ? 10 : 8, false, primaries, transfer, matrix, false, false);
    auto buffer = std::make_shared<VideoPixelBuffer>(
        description, tenBit ? 10 : 8,
        std::vector<std::span<std::uint8_t>>{writableView(views[0].data(), views[0].size()),
                                             writableView(views[1].data(), views[1].size())},
        frame.strides, std::move(storage));
    if (!buffer->isWellFormed())
        return unsupported("malformed semi-planar frame", frame.width, frame.height, frame.rtpTimestamp);
    return {std::move(buffer), frame.width, frame.height, frame.rtpTimestamp};
}

} // namespace

RendererVideoFrame RendererVideoFrame::fromDecoded(const DecodedVideoFrame &frame)
{
    const int width = frame.width();
    const int height = frame.height();
    if (width < 1 || height < 1)
        return unsupported("empty frame", width, height, frame.rtpTimestamp);
    const bool semiPlanar = frame.layout() == DecodedPixelLayout::semiPlanar420;
    const VideoColorTags &color = frame.color();
    // The picture stays in the decoder's reference-counted buffer, held here until the display
    // lets it go: 8-bit and 10-bit planar pictures go to the screen as three planes, NV12 and
    // P010 (downloaded from a hardware surface) as two.
    auto held = std::make_shared<const DecodedVideoFrame>(frame);
    std::vector<std::span<std::uint8_t>> planes;
    std::vector<int> strides;
    for (int plane = 0; plane < frame.planeCount(); ++plane) {
        const int stride = frame.stride(plane);
        // A negative stride has to be turned away before the cast below: -64 as a size_t would be
        // a length near the top of its range.
        if (!frame.plane(plane) || stride <= 0)
            return unsupported("decoded picture without planes", width, height, frame.rtpTimestamp);
        // The pointer comes from `frame` while the buffer keeps the copy in `held`; the span
        // outlives the caller's frame only because both share the same reference-counted memory.
        planes.push_back(writableView(frame.plane(plane), std::size_t(stride) * std::size_t(frame.planeHeight(plane))));
        strides.push_back(stride);
    }
    PixelBufferDescription description =
        describeDecodedPicture(width, height, semiPlanar, frame.bitDepth(), color.fullRange, color.primaries,
                               color.transfer, color.matrix, frame.hasMasteringDisplayMetadata(),
                               frame.hasContentLightLevel());
    auto buffer = std::make_shared<VideoPixelBuffer>(std::move(description), frame.bitDepth() > 8 ? 10 : 8,
                                                     std::move(planes), std::move(strides), std::move(held));
    if (!buffer->isWellFormed())
        return unsupported("malformed decoded picture", width, height, frame.rtpTimestamp);
    return {std::move(buffer), width, height, frame.rtpTimestamp};
}

} // namespace veltrana
