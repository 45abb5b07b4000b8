#pragma once

#include "VeltranaPhone/media/VideoPixelBuffer.h"

#include <memory>
#include <mutex>
#include <vector>

namespace veltrana {

// Recycles 8-bit NV12 ('420v') buffers of one size, rows aligned to 64 bytes. A buffer handed out
// counts as outstanding until its last reference goes; then it returns to the pool (or is freed
// when the pool is gone).
class PixelBufferPool : public std::enable_shared_from_this<PixelBufferPool>
{
public:
    static constexpr int rowAlignment = 64;
    static constexpr int minimumBufferCount = 3;
    static constexpr int largestDimension = 16384;

    // None for sizes no display texture could hold.
    [[nodiscard]] static std::shared_ptr<PixelBufferPool> create(int width, int height);

    // None once `allocationThreshold` buffers are outstanding.
    [[nodiscard]] PixelBufferRef createPixelBuffer(int allocationThreshold);

    [[nodiscard]] int width() const { return m_width; }
    [[nodiscard]] int height() const { return m_height; }
    [[nodiscard]] int outstandingBuffers() const;

    PixelBufferPool(int width, int height); // use create()

private:
    void giveBack(VideoPixelBuffer *buffer);
    [[nodiscard]] std::unique_ptr<VideoPixelBuffer> makeBuffer() const;

    int m_width;
    int m_height;
    mutable std::mutex m_lock;
    std::vector<std::unique_ptr<VideoPixelBuffer>> m_free;
    int m_outstanding = 0;
};

} // namespace veltrana
