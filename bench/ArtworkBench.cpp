// Loading 500 box-art images through the artwork pipeline: thumbnails decoded per second (on
// the worker pool, as the app does) and the process's peak resident memory afterwards.
#include "VeltranaPhone/core/Worker.h"
#include "VeltranaPhone/gfn/artwork/ArtworkImagePipeline.h"
#include "VeltranaPhone/gfn/artwork/ArtworkThumbnailDecoder.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <vector>

using namespace veltrana;

namespace {

// Box-art sized sources (600 × 900), varied so no two compress alike.
std::vector<QByteArray> makeSources(int count, const char *format)
{
    std::vector<QByteArray> sources;
    for (int n = 0; n < count; ++n) {
        QImage image(600, 900, QImage::Format_RGB32);
        image.fill(QColor::fromHsv((n * 37) % 360, 180, 200));
        QPainter painter(&image);
        // Neither 37 nor 91 shares a factor with 360, so the two hues repeat only after 360
        // images. Image 360 has the colours of image 0, but its rectangle starts at (60, 360)
        // instead of (0, 0). The rectangle ends at x 499 and y 749 at most, so it is never
        // clipped.
        painter.fillRect(n % 300, n % 450, 200, 300, QColor::fromHsv((n * 91) % 360, 255, 255));
        painter.end();
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, format, 85);
        sources.push_back(bytes);
    }
    return sources;
}

// A high-water mark of the whole process, in KiB on Linux. It never falls, so a later benchmark in
// the same run also reports the peak of those before it.
long peakResidentKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void BM_LoadBoxArt(benchmark::State &state, const char *format)
{
    const int count = int(state.range(0));
    // Encoded before the timed loop, so only loading is measured, though these bytes do count
    // towards the peak memory.
    const std::vector<QByteArray> sources = makeSources(count, format);
    for (auto _ : state) {
        ArtworkLoader loader = [&sources](QUrl url, qint64 maxPixelSize, CancellationToken) -> QCoro::Task<QImage> {
            // The path is the index: "/17" gives source 17. The worker's lambda holds its own
            // reference to the bytes.
            const QByteArray body = sources.at(url.path().mid(1).toInt());
            return runInWorker([body, maxPixelSize] { return decodeThumbnail(body, 200, maxPixelSize); });
        };
        ArtworkImagePipeline pipeline({.imageLoader = loader, .ephemeralImageLoader = loader});
        int done = 0;
        for (int n = 0; n < count; ++n) {
            // The pointers are parameters, not captures, because the closure is a temporary while
            // parameters live on in the coroutine's frame.
            [](ArtworkImagePipeline *p, int n, int *done) -> QCoro::Task<> {
                (void)co_await p->image(QUrl(QStringLiteral("https://art.test/%1").arg(n)), 640,
                                        ArtworkNetworkCachePolicy::shared);
                ++*done;
            }(&pipeline, n, &done);
        }
        // Leaving the iteration earlier would destroy the pipeline and counter that unfinished
        // coroutines still point to.
        while (done < count)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        state.counters["cachedBoxArt"] = double(pipeline.cachedCount(ArtworkKind::boxArt));
        state.counters["cachedMiB"] = double(pipeline.totalCost(ArtworkKind::boxArt)) / 1048576.0;
    }
    // Divided by elapsed time: three iterations of 500 in 6 s give 250.
    state.counters["thumbnailsPerSecond"] = benchmark::Counter(double(count) * double(state.iterations()),
                                                               benchmark::Counter::kIsRate);
    state.counters["peakRSSMiB"] = double(peakResidentKiB()) / 1024.0;
}

} // namespace

// Wall-clock time, since the decoding runs on worker threads that the main thread's CPU time would
// miss.
BENCHMARK_CAPTURE(BM_LoadBoxArt, webp, "WEBP")->Arg(500)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_LoadBoxArt, jpeg, "JPEG")->Arg(500)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
