/*
 * Pairs a picture with its description once width, height and pixel format agree.
 */
#include "VeltranaPhone/media/VideoFramePresenter.h"

namespace veltrana {

std::optional<VideoSampleBuffer> VideoSampleBuffer::create(PixelBufferRef pixelBuffer,
                                                           const PixelBufferDescription &description)
{
    // The null test comes first because the other tests read through the pointer.
    if (!pixelBuffer || !pixelBuffer->isWellFormed() || description.width != pixelBuffer->width() ||
        description.height != pixelBuffer->height() || description.pixelFormat != pixelBuffer->pixelFormat())
        return std::nullopt;
    return VideoSampleBuffer{std::move(pixelBuffer), description, false};
}

} // namespace veltrana
