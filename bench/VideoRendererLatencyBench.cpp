// Time from a decoded 1080p frame handed to the frame renderer to its textures being filled in the
// scene graph, with pacing off and on. Runs on the real render queue and a real window, so it needs
// a display with OpenGL (Xvfb with Mesa is enough).
#include "VeltranaPhone/media/RendererVideoFrame.h"
#include "VeltranaPhone/media/WebRTCFrameRenderer.h"
#include "VeltranaPhone/ui/stream/VideoDisplayItem.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQuickWindow>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int width = 1920;
constexpr int height = 1080;
constexpr int framesPerRun = 240;

veltrana::RendererVideoFrame decodedFrame(std::uint32_t rtpTimestamp, std::uint8_t shade)
{
    veltrana::rtc::VideoFrame frame;
    frame.width = width;
    frame.height = height;
    frame.format = veltrana::rtc::PixelFormat::nv12;
    frame.planes = {std::vector<std::uint8_t>(std::size_t(width) * height, shade),
                    std::vector<std::uint8_t>(std::size_t(width) * height / 2, 128)};
    frame.strides = {width, width};
    frame.rtpTimestamp = rtpTimestamp;
    return veltrana::RendererVideoFrame::fromRtc(frame);
}

void renderLatency(benchmark::State &state)
{
    const bool paced = state.range(0) != 0;
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        state.SkipWithError("needs a display with OpenGL (run under Xvfb)");
        return;
    }
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    QQuickWindow window;
    window.resize(960, 540);
    auto *item = new veltrana::VideoDisplayItem(window.contentItem()); // owned by the content item
    item->setSize(QSizeF(960, 540));
    std::atomic<Clock::rep> uploadedAt{0};
    item->setOnPictureUploaded([&uploadedAt] { uploadedAt = Clock::now().time_since_epoch().count(); });
    window.show();
    QElapsedTimer exposure;
    exposure.start();
    while (!window.isExposed() && exposure.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);

    auto renderer = veltrana::WebRTCFrameRenderer::create(std::make_shared<veltrana::VideoPipelineDiagnostics>());
    renderer->setSampleBufferRenderer(item->presenter());
    renderer->configurePacing(paced, 60);

    // Frames are made before timing starts; only hand-over to upload is measured.
    std::vector<veltrana::RendererVideoFrame> frames;
    for (int i = 0; i < 4; ++i)
        frames.push_back(decodedFrame(0, std::uint8_t(60 + 40 * i)));

    std::vector<double> latencies;
    for (auto _ : state) {
        latencies.clear();
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < framesPerRun; ++i) {
            // Hand frames over at the stream's own spacing, as the decoder would.
            const Clock::time_point due = start + std::chrono::microseconds(16'667) * i;
            std::this_thread::sleep_until(due);
            veltrana::RendererVideoFrame frame = frames[std::size_t(i) % frames.size()];
            frame.rtpTimestamp = std::uint32_t(i) * 1500;
            uploadedAt = 0;
            const Clock::time_point handedOver = Clock::now();
            renderer->renderFrame(std::move(frame));
            QElapsedTimer wait;
            wait.start();
            while (uploadedAt == 0 && wait.elapsed() < 1000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            if (uploadedAt == 0)
                continue; // counted as missing, not as a latency
            const auto uploaded = Clock::time_point(Clock::duration(uploadedAt.load()));
            latencies.push_back(std::chrono::duration<double, std::milli>(uploaded - handedOver).count());
        }
    }
    renderer->shutdown();
    std::sort(latencies.begin(), latencies.end());
    if (latencies.empty()) {
        state.SkipWithError("no frame reached the scene graph");
        return;
    }
    state.counters["median_ms"] = latencies[latencies.size() / 2];
    state.counters["p99_ms"] = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
    state.counters["frames"] = double(latencies.size());
}

BENCHMARK(renderLatency)->ArgName("paced")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
