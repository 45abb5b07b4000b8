#pragma once

#include "VeltranaPhone/media/PixelBufferPool.h"
#include "VeltranaPhone/media/RendererVideoFrame.h"

#include <memory>
#include <mutex>

namespace veltrana {

// Writes `count` U/V pairs of one chroma row as NV12's interleaved chroma.
void interleaveChromaRow(const std::uint8_t *u, const std::uint8_t *v, std::uint8_t *out, int count);

// Makes a software-decoded I420 picture something the display layer takes. Our display draws
// three planes as they are, so `present` only wraps the decoder's memory; `convert` makes the
// NV12 copy a two-plane display would need, drawing buffers from a pool that is made again
// whenever the picture size changes.
class I420FrameConverter
{
public:
    // The picture's own planes behind a display buffer that holds them (and so the decoder's
    // output) until the last reference goes: nothing copied, nothing allocated but the wrapper.
    // None for an empty or malformed picture.
    [[nodiscard]] static PixelBufferRef present(std::shared_ptr<const I420Buffer> buffer);

    // At most this many converted buffers are out at once (queued or on screen); beyond that a
    // frame is dropped rather than memory grown.
    static constexpr int allocationThreshold = 6;

    // None for an empty or malformed picture, a size no pool can hold, or a pool at its threshold.
    [[nodiscard]] PixelBufferRef convert(const I420Buffer &buffer);

    // The pool for this size, made anew when the size differs from the last one.
    [[nodiscard]] std::shared_ptr<PixelBufferPool> pixelBufferPool(int width, int height);
    // The pool last made, if any; for inspection.
    [[nodiscard]] std::shared_ptr<PixelBufferPool> currentPool();

private:
    struct PoolState
    {
        int width = 0;
        int height = 0;
        std::shared_ptr<PixelBufferPool> poolBox;
    };

    std::mutex m_lock;
    PoolState m_poolState;
};

} // namespace veltrana
