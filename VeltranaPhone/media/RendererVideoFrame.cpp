#include "VeltranaPhone/media/RendererVideoFrame.h"

#include <cstring>

namespace veltrana {

namespace {

bool planeHolds(const std::vector<std::uint8_t> &plane, int stride, int rowBytes, int rows)
{
    return stride >= rowBytes && plane.size() >= std::size_t(stride) * std::size_t(rows);
}

RendererVideoFrame unsupported(const char *kind, int width, int height, std::uint32_t timestamp)
{
    return {UnsupportedFrameBuffer{QString::fromLatin1(kind)}, width, height, timestamp};
}

// Copies `rows` rows of `rowBytes` from a strided source into a tightly packed plane.
std::vector<std::uint8_t> packedPlane(const std::uint8_t *source, int stride, int rowBytes, int rows)
{
    std::vector<std::uint8_t> plane(std::size_t(rowBytes) * rows);
    for (int row = 0; row < rows; ++row)
        std::memcpy(plane.data() + std::size_t(row) * rowBytes, source + std::size_t(row) * stride,
                    std::size_t(rowBytes));
    return plane;
}

} // namespace

bool I420Buffer::isWellFormed() const
{
    if (width < 1 || height < 1)
        return false;
    const int chromaWidth = (width + 1) / 2;
    const int chromaHeight = (height + 1) / 2;
    return planeHolds(y, strideY, width, height) && planeHolds(u, strideU, chromaWidth, chromaHeight) &&
           planeHolds(v, strideV, chromaWidth, chromaHeight);
}

RendererVideoFrame RendererVideoFrame::fromRtc(const rtc::VideoFrame &frame)
{
    const int chromaHeight = (frame.height + 1) / 2;
    if (frame.width < 1 || frame.height < 1)
        return unsupported("empty frame", frame.width, frame.height, frame.rtpTimestamp);
    if (frame.format == rtc::PixelFormat::i420) {
        if (frame.planes.size() != 3 || frame.strides.size() != 3)
            return unsupported("malformed I420 frame", frame.width, frame.height, frame.rtpTimestamp);
        auto buffer = std::make_shared<I420Buffer>(I420Buffer{frame.width, frame.height, frame.planes[0],
                                                              frame.planes[1], frame.planes[2],
                                                              frame.strides[0], frame.strides[1],
                                                              frame.strides[2]});
        if (!buffer->isWellFormed())
            return unsupported("malformed I420 frame", frame.width, frame.height, frame.rtpTimestamp);
        return {std::shared_ptr<const I420Buffer>(std::move(buffer)), frame.width, frame.height,
                frame.rtpTimestamp};
    }
    const bool tenBit = frame.format == rtc::PixelFormat::p010;
    if (frame.planes.size() != 2 || frame.strides.size() != 2)
        return unsupported("malformed semi-planar frame", frame.width, frame.height, frame.rtpTimestamp);
    const int primaries = tenBit ? 9 : 1;
    const int matrix = tenBit ? 9 : 1;
    const int transfer = tenBit ? 2 : 1; // an untagged 10-bit transfer could be PQ, HLG or SDR
    PixelBufferDescription description = describeDecodedPicture(
        frame.width, frame.height, true, tenBit ? 10 : 8, false, primaries, transfer, matrix, false, false);
    auto buffer = std::make_shared<VideoPixelBuffer>(description, tenBit ? 10 : 8, frame.planes,
                                                     frame.strides);
    if (!buffer->isWellFormed() || chromaHeight < 1)
        return unsupported("malformed semi-planar frame", frame.width, frame.height, frame.rtpTimestamp);
    return {std::move(buffer), frame.width, frame.height, frame.rtpTimestamp};
}

RendererVideoFrame RendererVideoFrame::fromDecoded(const DecodedVideoFrame &frame)
{
    const int width = frame.width();
    const int height = frame.height();
    if (width < 1 || height < 1)
        return unsupported("empty frame", width, height, frame.rtpTimestamp);
    const int chromaWidth = (width + 1) / 2;
    const int chromaHeight = (height + 1) / 2;
    const bool tenBit = frame.bitDepth() > 8;
    const VideoColorTags &color = frame.color();

    if (frame.layout() == DecodedPixelLayout::planar420 && !tenBit) {
        auto buffer = std::make_shared<I420Buffer>();
        buffer->width = width;
        buffer->height = height;
        buffer->y = packedPlane(frame.plane(0), frame.stride(0), width, height);
        buffer->u = packedPlane(frame.plane(1), frame.stride(1), chromaWidth, chromaHeight);
        buffer->v = packedPlane(frame.plane(2), frame.stride(2), chromaWidth, chromaHeight);
        buffer->strideY = width;
        buffer->strideU = buffer->strideV = chromaWidth;
        return {std::shared_ptr<const I420Buffer>(std::move(buffer)), width, height, frame.rtpTimestamp};
    }

    const int sampleBytes = tenBit ? 2 : 1;
    std::vector<std::vector<std::uint8_t>> planes;
    planes.push_back(packedPlane(frame.plane(0), frame.stride(0), width * sampleBytes, height));
    if (frame.layout() == DecodedPixelLayout::semiPlanar420) {
        planes.push_back(packedPlane(frame.plane(1), frame.stride(1), chromaWidth * 2 * sampleBytes,
                                     chromaHeight));
    } else {
        // 10-bit planar (value in the low bits): the display takes P010, value in the top bits.
        std::vector<std::uint8_t> interleaved(std::size_t(chromaWidth) * 4 * chromaHeight);
        auto *out = reinterpret_cast<std::uint16_t *>(interleaved.data());
        for (int row = 0; row < chromaHeight; ++row) {
            const auto *u = reinterpret_cast<const std::uint16_t *>(frame.plane(1) + std::size_t(row) * frame.stride(1));
            const auto *v = reinterpret_cast<const std::uint16_t *>(frame.plane(2) + std::size_t(row) * frame.stride(2));
            for (int column = 0; column < chromaWidth; ++column) {
                *out++ = std::uint16_t(u[column] << 6);
                *out++ = std::uint16_t(v[column] << 6);
            }
        }
        auto *luma = reinterpret_cast<std::uint16_t *>(planes[0].data());
        for (std::size_t i = 0; i < planes[0].size() / 2; ++i)
            luma[i] = std::uint16_t(luma[i] << 6);
        planes.push_back(std::move(interleaved));
    }
    PixelBufferDescription description =
        describeDecodedPicture(width, height, true, frame.bitDepth(), color.fullRange, color.primaries,
                               color.transfer, color.matrix, false, false);
    auto buffer = std::make_shared<VideoPixelBuffer>(
        description, tenBit ? 10 : 8, std::move(planes),
        std::vector<int>{width * sampleBytes, chromaWidth * 2 * sampleBytes});
    return {std::move(buffer), width, height, frame.rtpTimestamp};
}

} // namespace veltrana
