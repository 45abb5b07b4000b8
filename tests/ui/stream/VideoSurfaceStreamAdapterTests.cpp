#include "VeltranaPhone/ui/stream/SceneGraphVideoPresenter.h"
#include "VeltranaPhone/ui/stream/VideoSurfaceStreamAdapter.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace veltrana {
namespace {

// One picture through the display layer, as the scene graph takes it at a sync.
void showOnePicture(VideoSurfaceView &view)
{
    view.presenter()->enqueue(VideoSampleBuffer{});
    (void)view.presenter()->takeForScene(VideoPipelineDiagnostics::systemUptimeNanoseconds());
}

TEST(VideoSurfaceStreamAdapter, refreshingLoadsTheLayerMetricsBeforeTakingTheSnapshot)
{
    auto view = std::make_unique<VideoSurfaceView>();
    VideoSurfaceStreamAdapter adapter(view.get());
    adapter.setPipelineDiagnosticsEnabled(true);
    ASSERT_TRUE(view->pipelineDiagnostics()->isEnabled());
    view->pipelineDiagnostics()->recordBackpressure();

    std::optional<VideoPipelineSnapshot> answered;
    const auto refresh = [&] {
        answered.reset();
        adapter.refreshPipelineDiagnostics([&](VideoPipelineSnapshot snapshot) { answered = std::move(snapshot); });
    };

    // The first load only sets the baseline of the layer's counters.
    showOnePicture(*view);
    refresh();
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->backpressureEvents, 1);
    EXPECT_EQ(answered->avTotalFrames, 0);
    EXPECT_FALSE(view->renderer()->metricsRequestInFlight()) << "the answered load frees the next one";

    showOnePicture(*view);
    showOnePicture(*view);
    refresh();
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->avTotalFrames, 2) << "the snapshot carries the load it followed";

    adapter.setPipelineDiagnosticsEnabled(false);
    EXPECT_FALSE(view->pipelineDiagnostics()->isEnabled());

    // Once the stream screen is gone nothing answers.
    view.reset();
    refresh();
    EXPECT_FALSE(answered);
}

} // namespace
} // namespace veltrana
