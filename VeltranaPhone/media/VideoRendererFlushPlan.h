#pragma once

#include <cstdint>
#include <optional>

namespace veltrana {

struct VideoRendererFlushRequest
{
    std::uint64_t generation = 0;
    bool removeDisplayedImage = false;
    bool operator==(const VideoRendererFlushRequest &) const = default;
};

// At most one flush runs, one waits for running enqueues, and one shutdown flush follows a
// running flush that keeps the image. All none whenever the renderer is not flushing.
struct VideoRendererFlushPlan
{
    std::optional<VideoRendererFlushRequest> activeRequest;
    std::optional<VideoRendererFlushRequest> pendingRequest;
    std::optional<VideoRendererFlushRequest> terminalFollowUp;

    [[nodiscard]] bool isEmpty() const { return !activeRequest && !pendingRequest && !terminalFollowUp; }
    bool operator==(const VideoRendererFlushPlan &) const = default;
};

} // namespace veltrana
