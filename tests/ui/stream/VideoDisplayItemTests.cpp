/*
 * Shows known pictures through the video display item in a real window and compares the grabbed
 * pixels with the colours that went in; one further test drives the presenter alone, without a
 * window. A picture is given to the renderer, moves on when the manual queue is run, reaches the
 * item's presenter and is drawn once events have been processed and the window is grabbed. Leaving
 * out a step of that order could compare an earlier picture. The window, item, queue and renderer
 * are shared by all pictures of one test, so each must replace the one before it.
 */
#include "VeltranaPhone/media/ManualFrameRenderQueue.h"
#include "VeltranaPhone/media/WebRTCFrameRenderer.h"
#include "VeltranaPhone/ui/stream/VideoDisplayItem.h"
#include "tests/support/EventWaiting.h"
#include "tests/ui/stream/ColourBars.h"

#include <QGuiApplication>
#include <QQuickWindow>

#include <algorithm>
#include <array>

#include <gtest/gtest.h>

namespace veltrana {
namespace {

// 320 columns make eight bars of 40, and both sizes are even because the chroma planes have half
// of each.
constexpr int frameWidth = 320;
constexpr int frameHeight = 180;

class VideoDisplayScreenshot : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A skip in SetUp() also keeps the test body from running, so the bodies can rely on the
        // window and the renderer being there.
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "the GPU path needs a display (Xvfb); platform is "
                         << QGuiApplication::platformName().toStdString();
        // Qt wants the graphics API chosen before the first QQuickWindow is constructed.
        QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
        m_window = std::make_unique<QQuickWindow>();
        m_window->resize(frameWidth, frameHeight);
        m_item = new VideoDisplayItem(m_window->contentItem()); // owned by the content item
        m_item->setSize(QSizeF(frameWidth, frameHeight));
        m_window->show();
        // The window system shows the window in its own time, so events are processed for up to
        // five seconds. A window that is still not exposed then fails the setup, and the body does
        // not run.
        testing::processEventsUntil([this] { return m_window->isExposed(); }, std::chrono::seconds(5), std::chrono::milliseconds(20));
        ASSERT_TRUE(m_window->isExposed());
        m_renderer = WebRTCFrameRenderer::create(std::make_shared<VideoPipelineDiagnostics>(), m_queue);
        m_renderer->setSampleBufferRenderer(m_item->presenter());
    }

    QImage show(const rtc::VideoFrame &frame)
    {
        m_renderer->onFrame(frame);
        // Queued work moves only when it is told to, so the picture is handed on at this exact
        // point and the grab after it does not depend on a real display clock.
        m_queue->runDue();
        return grab();
    }

    // The presenter asks for a repaint through the event loop; the grab syncs what it asked for.
    QImage grab()
    {
        QCoreApplication::processEvents();
        return m_window->grabWindow();
    }

    void expectBars(const QImage &image, const char *label)
    {
        // The columns below are counted in frame pixels, so a grab at another scale would hit the
        // wrong bars. The ASSERT leaves only this helper; the calling test goes on with its next
        // picture.
        ASSERT_EQ(image.width(), frameWidth) << label;
        const int barWidth = frameWidth / int(testing::colourBars().size());
        for (std::size_t bar = 0; bar < testing::colourBars().size(); ++bar) {
            const QColor expected = testing::colourBars()[bar];
            // One pixel is read from the middle of each bar, away from the edges where chroma
            // filtering may mix neighbours: bar 2 is read at column 2 * 40 + 20 = 100.
            const QColor actual = image.pixelColor(int(bar) * barWidth + barWidth / 2, frameHeight / 2);
            // Rounding to codes and back moves a channel by a few steps at most, while decoding
            // with the wrong matrix pushes some of the saturated bars well past 6.
            const int tolerance = 6;
            EXPECT_NEAR(actual.red(), expected.red(), tolerance) << label << " bar " << bar;
            EXPECT_NEAR(actual.green(), expected.green(), tolerance) << label << " bar " << bar;
            EXPECT_NEAR(actual.blue(), expected.blue(), tolerance) << label << " bar " << bar;
        }
    }

    // m_item is a plain pointer into the window's item tree and is valid only as long as m_window.
    // The fixture lets go of the renderer and the queue before the window, since members are
    // destroyed from last to first.
    std::unique_ptr<QQuickWindow> m_window;
    VideoDisplayItem *m_item = nullptr;
    std::shared_ptr<ManualFrameRenderQueue> m_queue = std::make_shared<ManualFrameRenderQueue>();
    std::shared_ptr<WebRTCFrameRenderer> m_renderer;
};

TEST_F(VideoDisplayScreenshot, ColourBarsKeepTheirColoursInEveryLayout)
{
    struct Case
    {
        const char *label;
        rtc::PixelFormat format;
        double kr, kb;
    };
    // The frames carry no matrix tag, so the weights have to be those of the matrix used for
    // untagged pictures: BT.709 at 8 bits, BT.2020 at 10.
    const Case cases[] = {
        {"NV12 BT.709 limited", rtc::PixelFormat::nv12, 0.2126, 0.0722},
        {"P010 BT.2020 limited", rtc::PixelFormat::p010, 0.2627, 0.0593},
        {"I420 BT.709 limited", rtc::PixelFormat::i420, 0.2126, 0.0722},
    };
    for (const Case &c : cases)
        expectBars(show(testing::colourBarFrame(c.format, frameWidth, frameHeight, c.kr, c.kb)), c.label);

    // The stack decoder's I420 picture as it hands it on: views into its own buffer, rows padded
    // past the width, odd chroma strides; the display draws from that memory as it is.
    const rtc::VideoFrame bars = testing::colourBarFrame(rtc::PixelFormat::i420, frameWidth, frameHeight, 0.2126, 0.0722);
    auto padded = std::make_shared<std::array<std::vector<std::uint8_t>, 3>>();
    rtc::VideoFrame decoded;
    decoded.width = frameWidth;
    decoded.height = frameHeight;
    decoded.format = rtc::PixelFormat::i420;
    for (std::size_t plane = 0; plane < 3; ++plane) {
        const int rowBytes = bars.strides[plane];
        // Luma rows become 320 + 64 = 384 bytes and chroma rows 160 + 13 = 173. The row count
        // comes from the unpadded plane: 57600 / 320 = 180 for luma, 14400 / 160 = 90 for chroma.
        const int stride = rowBytes + (plane == 0 ? 64 : 13);
        const std::size_t rows = bars.planes[plane].size() / std::size_t(rowBytes);
        (*padded)[plane].assign(std::size_t(stride) * rows, 0xEE); // padding a shader must never sample
        for (std::size_t row = 0; row < rows; ++row)
            std::copy_n(bars.planes[plane].begin() + std::ptrdiff_t(row * rowBytes), rowBytes,
                        (*padded)[plane].begin() + std::ptrdiff_t(row * stride));
        decoded.planeViews.emplace_back((*padded)[plane]);
        decoded.strides.push_back(stride);
    }
    // The views do not own the pixels. Keeping the shared vectors in the frame lets the memory
    // live as long as the frame or a copy of it.
    decoded.storage = padded;
    expectBars(show(decoded), "I420 views with padded rows");

    // An 8-bit planar picture that reaches the layer as it is, three textures and all.
    const rtc::VideoFrame planar = testing::colourBarFrame(rtc::PixelFormat::i420, frameWidth, frameHeight, 0.2126, 0.0722);
    auto buffer = std::make_shared<VideoPixelBuffer>(
        describeDecodedPicture(frameWidth, frameHeight, false, 8, false, 1, 1, 1, false, false), 8, planar.planes,
        planar.strides);
    m_renderer->renderFrame(RendererVideoFrame{buffer, frameWidth, frameHeight, 0});
    m_queue->runDue();
    expectBars(grab(), "three-plane 8-bit BT.709 limited");
    EXPECT_EQ(m_item->presenter()->status(), VideoPresenterStatus::rendering);

    // A decoder's 10-bit planar picture, each value in the low bits of its word: shown as it is.
    const rtc::VideoFrame p010 = testing::colourBarFrame(rtc::PixelFormat::p010, frameWidth, frameHeight, 0.2627, 0.0593);
    const int chromaWidth = frameWidth / 2;
    std::vector<std::vector<std::uint8_t>> planes(3);
    // Luma keeps its size, while the 57600 bytes of interleaved chroma split into two planes of
    // 28800 bytes, or 14400 words each.
    planes[0].resize(p010.planes[0].size());
    planes[1].resize(p010.planes[1].size() / 2);
    planes[2].resize(p010.planes[1].size() / 2);
    const auto *luma = reinterpret_cast<const std::uint16_t *>(p010.planes[0].data());
    const auto *chroma = reinterpret_cast<const std::uint16_t *>(p010.planes[1].data());
    auto *y = reinterpret_cast<std::uint16_t *>(planes[0].data());
    auto *u = reinterpret_cast<std::uint16_t *>(planes[1].data());
    auto *v = reinterpret_cast<std::uint16_t *>(planes[2].data());
    // Undoes the shift of the bar frame: 60160 >> 6 is 940 again.
    for (std::size_t i = 0; i < planes[0].size() / 2; ++i)
        y[i] = std::uint16_t(luma[i] >> 6);
    // Even words hold Cb and odd words Cr, in the order the bar frame wrote them.
    for (std::size_t i = 0; i < planes[1].size() / 2; ++i) {
        u[i] = std::uint16_t(chroma[2 * i] >> 6);
        v[i] = std::uint16_t(chroma[2 * i + 1] >> 6);
    }
    // The planes are moved into the buffer, so y, u and v are not used from here on. The strides
    // are in bytes: 640 for luma and 320 for each chroma plane.
    auto wide = std::make_shared<VideoPixelBuffer>(
        describeDecodedPicture(frameWidth, frameHeight, false, 10, false, 9, 2, 9, false, false), 10, std::move(planes),
        std::vector<int>{frameWidth * 2, chromaWidth * 2, chromaWidth * 2});
    // Checked before drawing, because low-bit words read as P010 would come out 64 times too small
    // and the bars would nearly vanish.
    ASSERT_TRUE(wide->samplesInLowBits());
    m_renderer->renderFrame(RendererVideoFrame{wide, frameWidth, frameHeight, 1});
    m_queue->runDue();
    expectBars(grab(), "three-plane 10-bit BT.2020 limited");
}

TEST_F(VideoDisplayScreenshot, DetachingClearsThePictureAndSwitchingKeepsIt)
{
    show(testing::colourBarFrame(rtc::PixelFormat::nv12, frameWidth, frameHeight, 0.2126, 0.0722));
    // No runDue() follows this flush or the next one, so their effect has to reach the display
    // without the manual queue.
    m_renderer->requestFlush(true, false); // a track switch keeps the last picture
    expectBars(grab(), "kept");
    m_renderer->requestFlush(false, false);
    const QImage cleared = grab();
    // Column 20 is the middle of the first bar, which was white until now, so black here means the
    // picture is really gone.
    EXPECT_EQ(cleared.pixelColor(20, frameHeight / 2), QColor(Qt::black));
}

TEST(SceneGraphVideoPresenter, KeepsOnlyTheNewestPictureForTheNextSync)
{
    QQuickItem item;
    SceneGraphVideoPresenter presenter(&item);
    EXPECT_EQ(presenter.status(), VideoPresenterStatus::unknown);
    bool metricsLoaded = false;
    // The callback runs before the call returns, which is why a local flag can be captured by
    // reference and checked right after. Before the first picture there are no metrics to give.
    presenter.loadPerformanceMetrics([&](std::optional<VideoLayerMetrics> metrics) {
        metricsLoaded = true;
        EXPECT_FALSE(metrics);
    });
    EXPECT_TRUE(metricsLoaded);

    // Makes a two-row picture with one row of interleaved chroma: width 4 needs 8 luma and 4
    // chroma bytes. The width doubles as the picture's identity, telling the test which one
    // survived.
    auto picture = [](int width) {
        PixelBufferDescription description;
        description.width = width;
        description.height = 2;
        description.pixelFormat = fourCharacterCode("420v");
        auto buffer = std::make_shared<VideoPixelBuffer>(
            description, 8, std::vector<std::vector<std::uint8_t>>{std::vector<std::uint8_t>(std::size_t(width) * 2),
                                                                   std::vector<std::uint8_t>(std::size_t(width))},
            std::vector<int>{width, width});
        return *VideoSampleBuffer::create(buffer, description);
    };
    // One waiting picture is enough for the presenter to report that it is not ready, yet a second
    // is still accepted and takes its place.
    presenter.enqueue(picture(2));
    EXPECT_FALSE(presenter.isReadyForMoreMediaData());
    presenter.enqueue(picture(4));
    // Taking the update empties the slot: the picture of width 4 comes out and the presenter is
    // ready again.
    SceneGraphVideoPresenter::SceneUpdate update = presenter.takeForScene(0);
    ASSERT_TRUE(update.sample);
    EXPECT_EQ(update.sample->pixelBuffer->width(), 4);
    EXPECT_TRUE(presenter.isReadyForMoreMediaData());

    presenter.enqueue(picture(2));
    bool flushed = false;
    // The picture enqueued just before is discarded along with the shown one, so the next update
    // carries a clear and no sample. The completion has run by the time flush() returns.
    presenter.flush(true, [&] { flushed = true; });
    EXPECT_TRUE(flushed);
    update = presenter.takeForScene(0);
    EXPECT_TRUE(update.clear);
    EXPECT_FALSE(update.sample);

    presenter.reportDisplayFailure();
    EXPECT_EQ(presenter.status(), VideoPresenterStatus::failed);
    // This flush, with no completion to call, leads from the failed status back to rendering; the
    // counters read below survive it.
    presenter.flush(false, {});
    presenter.loadPerformanceMetrics([](std::optional<VideoLayerMetrics> metrics) {
        ASSERT_TRUE(metrics);
        // Three pictures went in but only one was taken for the scene, hence a total of 1. Of the
        // other two just one counts as dropped, and the reported display failure is the one
        // corrupted frame.
        EXPECT_EQ(metrics->totalFrames, 1);
        EXPECT_EQ(metrics->droppedFrames, 1);
        EXPECT_EQ(metrics->corruptedFrames, 1);
    });
    EXPECT_EQ(presenter.status(), VideoPresenterStatus::rendering);
}

} // namespace
} // namespace veltrana
