/*
 * Wires a WebRTCFrameRenderer to a hand-driven queue, live diagnostics and a fake presenter, so a
 * test can deliver frames and read back what was shown and counted. The queue is the one clock for
 * both the renderer and the diagnostics, and a test has to run it for queued work to happen.
 */
#pragma once

#include "VeltranaPhone/media/FakeVideoFramePresenter.h"
#include "VeltranaPhone/media/ManualFrameRenderQueue.h"
#include "VeltranaPhone/media/StreamHealthCounters.h"
#include "VeltranaPhone/media/WebRTCFrameRenderer.h"
#include "tests/media/VideoTestFrames.h"

#include <memory>

namespace veltrana::testing {

// A renderer on a virtual-clock queue, feeding a fake display, with diagnostics on.
struct RendererFixture
{
    // Declared first because the initialisers of diagnostics and renderer read it, and members are
    // initialised in declaration order.
    std::shared_ptr<ManualFrameRenderQueue> queue = std::make_shared<ManualFrameRenderQueue>();
    std::shared_ptr<VideoPipelineDiagnostics> diagnostics = std::make_shared<VideoPipelineDiagnostics>(
        [q = queue] { return q->uptimeNanoseconds(); });
    std::shared_ptr<FakeVideoFramePresenter> presenter = std::make_shared<FakeVideoFramePresenter>();
    std::shared_ptr<WebRTCFrameRenderer> renderer = WebRTCFrameRenderer::create(diagnostics, queue);
    // The counters are reached through static calls and outlive one fixture, so health() reports
    // only what moved after this snapshot.
    StreamHealthCounterValues healthBaseline = StreamHealthCounters::snapshot();

    RendererFixture()
    {
        diagnostics->setEnabled(true);
        renderer->setSampleBufferRenderer(presenter);
    }

    // The luma value tells frames apart on the display.
    void deliver(std::uint32_t rtpTimestamp, std::uint8_t luma = 128, int width = 64, int height = 36)
    {
        renderer->renderFrame(nv12Frame(width, height, rtpTimestamp, luma));
    }

    [[nodiscard]] std::vector<int> shownLumas() const
    {
        std::vector<int> lumas;
        for (const VideoSampleBuffer &sample : presenter->enqueued())
            lumas.push_back(sample.pixelBuffer->planeData(0)[0]);
        return lumas;
    }

    [[nodiscard]] VideoPipelineSnapshot snapshot() const { return diagnostics->snapshot(); }
    [[nodiscard]] StreamHealthCounterValues health() const
    {
        return StreamHealthCounters::snapshot().since(healthBaseline);
    }
};

} // namespace veltrana::testing
