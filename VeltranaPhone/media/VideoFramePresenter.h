#pragma once

#include "VeltranaPhone/media/VideoPipelineSnapshot.h"
#include "VeltranaPhone/media/VideoPixelBuffer.h"

#include <functional>
#include <optional>

namespace veltrana {

// A picture with the description the display reads it by, ready to enqueue.
struct VideoSampleBuffer
{
    PixelBufferRef pixelBuffer;
    PixelBufferDescription formatDescription;
    bool displayImmediately = false;

    // None when the description does not fit the picture, or the picture's planes do not.
    [[nodiscard]] static std::optional<VideoSampleBuffer> create(PixelBufferRef pixelBuffer,
                                                                 const PixelBufferDescription &description);
};

enum class VideoPresenterStatus { unknown = 0, rendering = 1, failed = 2 };

// The display layer the frame renderer feeds. Every operation may be called from any thread and
// returns at once; completions and notifications arrive on the presenter's own threads.
class VideoFramePresenter
{
public:
    virtual ~VideoFramePresenter() = default;

    [[nodiscard]] virtual VideoPresenterStatus status() const = 0;
    [[nodiscard]] virtual bool requiresFlushToResumeDecoding() const = 0;
    [[nodiscard]] virtual bool isReadyForMoreMediaData() const = 0;
    virtual void enqueue(VideoSampleBuffer sample) = 0;
    // Drops what is queued; with `removeDisplayedImage` the picture on screen goes too.
    virtual void flush(bool removeDisplayedImage, std::function<void()> completion) = 0;
    // None when the layer has no figures yet.
    virtual void loadPerformanceMetrics(std::function<void(std::optional<VideoLayerMetrics>)> completion) = 0;

    // The layer's two notifications: a picture failed to decode, and the requires-flush state changed.
    struct Notifications
    {
        std::function<void()> failedToDecode;
        std::function<void()> requiresFlushChanged;
    };
    virtual void setNotifications(Notifications notifications) = 0;
};

} // namespace veltrana
