/*
 * Builds small decoded pictures for the renderer tests, either as semi-planar frames that take the
 * hardware path or as planar buffers that take the software path. Sizes round up for odd
 * dimensions, since chroma is stored at half resolution.
 */
#pragma once

#include "VeltranaPhone/media/RendererVideoFrame.h"

#include <array>
#include <cstdint>
#include <memory>

namespace veltrana::testing {

// A flat grey NV12 picture, BT.709 limited, as a hardware decoder hands it on.
inline RendererVideoFrame nv12Frame(int width, int height, std::uint32_t rtpTimestamp, std::uint8_t luma = 128)
{
    rtc::VideoFrame frame;
    frame.width = width;
    frame.height = height;
    frame.format = rtc::PixelFormat::nv12;
    // Chroma rows hold interleaved pairs, so their length is rounded up to an even number: a 65 by
    // 37 picture has 66-byte chroma rows, 19 of them.
    frame.planes = {std::vector<std::uint8_t>(std::size_t(width) * height, luma),
                    std::vector<std::uint8_t>(std::size_t((width + 1) / 2 * 2) * ((height + 1) / 2), 128)};
    frame.strides = {width, (width + 1) / 2 * 2};
    frame.rtpTimestamp = rtpTimestamp;
    return RendererVideoFrame::fromRtc(frame);
}

// The test's own planes, which it fills in.
inline std::uint8_t *writable(std::span<const std::uint8_t> plane)
{
    // Writing through this is defined only if the bytes behind the view are not themselves const,
    // as with the vectors made below.
    return const_cast<std::uint8_t *>(plane.data());
}

inline std::shared_ptr<I420Buffer> i420Buffer(int width, int height, int padding = 0)
{
    auto buffer = std::make_shared<I420Buffer>();
    buffer->width = width;
    buffer->height = height;
    const int chromaWidth = (width + 1) / 2;
    const int chromaHeight = (height + 1) / 2;
    buffer->strideY = width + padding;
    buffer->strideU = buffer->strideV = chromaWidth + padding;
    auto planes = std::make_shared<std::array<std::vector<std::uint8_t>, 3>>();
    (*planes)[0].resize(std::size_t(buffer->strideY) * height);
    (*planes)[1].resize(std::size_t(buffer->strideU) * chromaHeight);
    (*planes)[2].resize(std::size_t(buffer->strideV) * chromaHeight);
    // The views are taken after the resizes, because a reallocation would leave them dangling.
    buffer->y = (*planes)[0];
    buffer->u = (*planes)[1];
    buffer->v = (*planes)[2];
    // The views own nothing; this reference keeps their bytes alive once the function returns.
    buffer->storage = planes;
    return buffer;
}

inline RendererVideoFrame i420Frame(int width, int height, std::uint32_t rtpTimestamp)
{
    return {std::shared_ptr<const I420Buffer>(i420Buffer(width, height)), width, height, rtpTimestamp};
}

} // namespace veltrana::testing
