#include "VeltranaPhone/media/RtcFrameConversion.h"

#include <cstring>

namespace veltrana {

namespace {

std::vector<std::uint8_t> packedCopy(const DecodedVideoFrame &frame, int plane, int rowBytes)
{
    const int rows = frame.planeHeight(plane);
    std::vector<std::uint8_t> bytes(std::size_t(rowBytes) * std::size_t(rows));
    for (int y = 0; y < rows; ++y)
        std::memcpy(bytes.data() + std::size_t(y) * rowBytes, frame.plane(plane) + std::ptrdiff_t(y) * frame.stride(plane),
                    std::size_t(rowBytes));
    return bytes;
}

std::uint16_t sample(const std::uint8_t *row, int x)
{
    std::uint16_t value;
    std::memcpy(&value, row + 2 * x, 2);
    return value;
}

void put(std::uint8_t *row, int x, std::uint16_t value)
{
    std::memcpy(row + 2 * x, &value, 2);
}

// yuv420p10 (value in the low bits) → P010 (value in the top bits, UV interleaved).
void toP010(const DecodedVideoFrame &frame, rtc::VideoFrame &out)
{
    const int width = frame.width();
    const int chromaWidth = (width + 1) / 2;
    std::vector<std::uint8_t> luma(std::size_t(width) * 2 * std::size_t(frame.planeHeight(0)));
    for (int y = 0; y < frame.planeHeight(0); ++y) {
        const std::uint8_t *in = frame.plane(0) + std::ptrdiff_t(y) * frame.stride(0);
        std::uint8_t *row = luma.data() + std::size_t(y) * width * 2;
        for (int x = 0; x < width; ++x)
            put(row, x, std::uint16_t(sample(in, x) << 6));
    }
    std::vector<std::uint8_t> chroma(std::size_t(chromaWidth) * 4 * std::size_t(frame.planeHeight(1)));
    for (int y = 0; y < frame.planeHeight(1); ++y) {
        const std::uint8_t *u = frame.plane(1) + std::ptrdiff_t(y) * frame.stride(1);
        const std::uint8_t *v = frame.plane(2) + std::ptrdiff_t(y) * frame.stride(2);
        std::uint8_t *row = chroma.data() + std::size_t(y) * chromaWidth * 4;
        for (int x = 0; x < chromaWidth; ++x) {
            put(row, 2 * x, std::uint16_t(sample(u, x) << 6));
            put(row, 2 * x + 1, std::uint16_t(sample(v, x) << 6));
        }
    }
    out.planes = {std::move(luma), std::move(chroma)};
    out.strides = {width * 2, chromaWidth * 4};
}

} // namespace

rtc::VideoFrame toRtcVideoFrame(const DecodedVideoFrame &frame)
{
    rtc::VideoFrame out;
    out.width = frame.width();
    out.height = frame.height();
    out.rtpTimestamp = frame.rtpTimestamp;
    out.arrival = frame.arrival;
    const int chromaWidth = (frame.width() + 1) / 2;
    const int bytesPerSample = frame.bitDepth() > 8 ? 2 : 1;
    if (frame.layout() == DecodedPixelLayout::semiPlanar420) {
        out.format = bytesPerSample == 2 ? rtc::PixelFormat::p010 : rtc::PixelFormat::nv12;
        const int rowBytes = frame.width() * bytesPerSample;
        const int chromaRowBytes = chromaWidth * 2 * bytesPerSample;
        out.planes = {packedCopy(frame, 0, rowBytes), packedCopy(frame, 1, chromaRowBytes)};
        out.strides = {rowBytes, chromaRowBytes};
    } else if (bytesPerSample == 2) {
        out.format = rtc::PixelFormat::p010;
        toP010(frame, out);
    } else {
        out.format = rtc::PixelFormat::i420;
        out.planes = {packedCopy(frame, 0, frame.width()), packedCopy(frame, 1, chromaWidth),
                      packedCopy(frame, 2, chromaWidth)};
        out.strides = {frame.width(), chromaWidth, chromaWidth};
    }
    return out;
}

} // namespace veltrana
