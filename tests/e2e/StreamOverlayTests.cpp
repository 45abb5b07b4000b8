#include "tests/e2e/CloudGameHarness.h"
#include "tests/rtc/e2e/LoopbackHarness.h"

#include "VeltranaPhone/ui/stream/overlay/QueueAdPlayerModel.h"
#include "VeltranaPhone/ui/stream/overlay/StatsOverlayModel.h"
#include "tests/e2e/FakeGFNAdverts.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QVideoSink>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

#include <algorithm>

Q_IMPORT_QML_PLUGIN(Veltrana_StreamOverlayPlugin)


namespace veltrana::e2e {
namespace {

using rtc::testing::waitUntil;

QString screenshotFolder()
{
    const QString fromEnvironment = qEnvironmentVariable("VELTRANA_SCREENSHOT_DIR");
    return fromEnvironment.isEmpty() ? QStringLiteral(VELTRANA_E2E_SCREENSHOT_DIR) : fromEnvironment;
}

QString rowValue(StatsRowsModel &rows, const QString &label)
{
    for (int i = 0; i < rows.rowCount(); ++i)
        if (rows.data(rows.index(i), StatsRowsModel::TextRole).toString() == label)
            return rows.data(rows.index(i), StatsRowsModel::ValueRole).toString();
    return {};
}

// The audio section follows the video one, and both have a "Jitter buffer" row.
QString lastRowValue(StatsRowsModel &rows, const QString &label)
{
    for (int i = rows.rowCount() - 1; i >= 0; --i)
        if (rows.data(rows.index(i), StatsRowsModel::TextRole).toString() == label)
            return rows.data(rows.index(i), StatsRowsModel::ValueRole).toString();
    return {};
}

// The standard statistics panel over a live stream from the fake service, as the stream screen
// lays it: in the top trailing corner of the playing video, fed by the stream controller.
TEST(CloudGameOverlay, standardStatisticsPanelShowsTheLiveStream)
{
    qputenv("VELTRANA_LANGUAGE", QByteArray("en"));
    FakeGFNServiceOptions options;
    options.videoCodec = QStringLiteral("H265");
    options.pendingPolls = 0;
    options.pollIntervalSeconds = 0;
    CloudGameHarness game(options);
    ASSERT_NO_FATAL_FAILURE(game.signIn());
    ASSERT_NO_FATAL_FAILURE(game.readAccount());
    ASSERT_NO_FATAL_FAILURE(game.createAndWaitForSeat());
    ASSERT_NO_FATAL_FAILURE(game.connectStream());
    // Pictures on screen; the frame rate itself is the game test's business.
    GFNStreamController *controller = game.controller();
    ASSERT_TRUE(game.streamWindow()->canShowPictures()) << "no display to show the stream on";
    ASSERT_TRUE(waitUntil([&] { return controller->videoTrack() && game.streamWindow()->uploadedPictures() >= 10; },
                          std::chrono::seconds(10)))
        << "no pictures reached the video surface";

    // From the stream's first figures on: a sound server that starts late is no "acceleration".
    double mostAccelerated = 0;
    QObject::connect(controller, &GFNStreamController::audioStatsChanged, controller, [&] {
        mostAccelerated = std::max(mostAccelerated, controller->audioStats().acceleratedMsPerSecond);
    });
    controller->setStatsMode(StreamStatsMode::standard);
    auto *window = qobject_cast<QQuickWindow *>(game.streamWindow()->window());
    ASSERT_TRUE(window);

    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData("import Veltrana.StreamOverlay\nStatsOverlay {}", QUrl());
    std::unique_ptr<QQuickItem> overlay(qobject_cast<QQuickItem *>(component.create()));
    ASSERT_TRUE(overlay) << component.errorString().toStdString();
    auto *model = overlay->property("model").value<StatsOverlayModel *>();
    ASSERT_TRUE(model);
    model->setAutomaticServerId(QStringLiteral("np-local-1"));
    model->setController(controller);
    // Room for the whole panel, the picture scaled to fill the window as the stream screen does.
    window->resize(1280, 960);
    for (QQuickItem *child : window->contentItem()->childItems())
        child->setSize(QSizeF(1280, 960));
    overlay->setParentItem(window->contentItem());
    overlay->setX(window->width() - overlay->implicitWidth());

    // The fake's small test pattern streams a few hundred kbit/s, which the bitrate row shows in
    // whole Mbit/s; the figure behind it must be live all the same.
    const auto live = [&] {
        return model->streamValue().toInt() > 0 && controller->stats().bitrateKbps > 0
            && !rowValue(*model->rows(), QStringLiteral("Bitrate")).isEmpty();
    };
    const bool filled = waitUntil(live, std::chrono::seconds(10));
    const QString bitrate = rowValue(*model->rows(), QStringLiteral("Bitrate"));
    EXPECT_TRUE(filled) << "stream " << model->streamValue().toStdString() << " fps, "
                        << controller->stats().bitrateKbps << " kbit/s";
    EXPECT_EQ(model->mode(), QStringLiteral("standard"));
    EXPECT_GT(model->streamValue().toInt(), 0);
    EXPECT_NE(rowValue(*model->rows(), QStringLiteral("Format")).indexOf(QLatin1String("H.265")), -1);
    EXPECT_EQ(rowValue(*model->rows(), QStringLiteral("Server location")), model->serverLocation());
    // What the path is taken to carry, from the receiver's own estimate.
    EXPECT_TRUE(waitUntil([&] { return controller->stats().availableIncomingBitrateKbps > 0; }, std::chrono::seconds(5)))
        << "no available bitrate";

    // The audio half is live too: the jitter buffer from the layer, the sound server's latency for
    // our playing stream and the device's own playout counters, through the app's own services.
    const auto audioLive = [&] {
        const AudioStats &audio = controller->audioStats();
        return audio.jitterBufferCurrentMs > 0 && audio.outputLatencyMs > 0 && audio.devicePlayoutMs > 0
            && rowValue(*model->rows(), QStringLiteral("Output latency")) != QLatin1String("0 ms");
    };
    const bool audioFilled = waitUntil(audioLive, std::chrono::seconds(10));
    const AudioStats audio = controller->audioStats();
    EXPECT_TRUE(audioFilled) << "jitter buffer " << audio.jitterBufferCurrentMs << " ms, output latency "
                             << audio.outputLatencyMs << " ms, device playout " << audio.devicePlayoutMs << " ms";
    EXPECT_EQ(audio.outputSampleRateHz, 48000);
    EXPECT_GE(audio.outputChannels, 2);
    EXPECT_FALSE(audio.outputRouteName.isEmpty());
    EXPECT_NE(lastRowValue(*model->rows(), QStringLiteral("Jitter buffer")), QStringLiteral("0 / 0 ms"));
    // The audio waits for the device in the playout buffer: at least a millisecond on average,
    // never the RTP jitter buffer's near-zero hold of in-order packets.
    EXPECT_GE(audio.jitterBufferCurrentMs, 1.0);
    // Counting the sound server's first-buffer wait as catching up read over a second per second;
    // a sound server held up on a loaded machine really drops a tenth of a second now and then.
    EXPECT_LT(mostAccelerated, 300.0) << "ms/s of audio dropped to catch up";
    std::fprintf(stderr,
                 "audio: jitter buffer %.1f/%.1f ms, device playout %.1f ms, output latency %.1f ms, concealed %.1f "
                 "ms/s, accelerated %.1f ms/s, output %s, conceal row \"%s\"\n",
                 audio.jitterBufferCurrentMs, audio.jitterBufferTargetMs, audio.devicePlayoutMs, audio.outputLatencyMs,
                 audio.concealedMsPerSecond, audio.acceleratedMsPerSecond,
                 qPrintable(rowValue(*model->rows(), QStringLiteral("Output"))),
                 qPrintable(rowValue(*model->rows(), QStringLiteral("Conceal / stretch"))));

    rtc::testing::settle(std::chrono::milliseconds(300));
    const QImage shot = game.streamWindow()->grab();
    ASSERT_FALSE(shot.isNull());
    ASSERT_TRUE(QDir().mkpath(screenshotFolder()));
    const QString path = screenshotFolder() + QStringLiteral("/stats-standard-over-stream.png");
    EXPECT_TRUE(shot.save(path)) << path.toStdString();
    std::fprintf(stderr, "screenshot: %s (stream %s fps, %lld kbit/s shown as %s)\n", qPrintable(path),
                 qPrintable(model->streamValue()), (long long)controller->stats().bitrateKbps, qPrintable(bitrate));

    // The panel is drawn: dark behind it, with light text in it, in the top right corner.
    const qreal dpr = shot.devicePixelRatio();
    const QRect panel(int((window->width() - 334) * dpr), 0, int(334 * dpr), int(overlay->height() * dpr));
    int light = 0, dark = 0;
    for (int y = panel.top(); y < std::min(panel.bottom(), shot.height()); y += 2)
        for (int x = panel.left(); x < std::min(panel.right(), shot.width()); x += 2) {
            const int v = qGray(shot.pixel(x, y));
            light += v > 170;
            dark += v < 40;
        }
    EXPECT_GT(dark, light) << "the panel's dark background is missing";
    EXPECT_GT(light, 50) << "no text on the panel";

    overlay.reset();
    ASSERT_NO_FATAL_FAILURE(game.leave());
}

SessionAdInfo advertAt(const QString &id, const QString &url)
{
    SessionAdInfo ad;
    ad.adId = id;
    ad.adMediaFiles = {SessionAdMediaFile{url, QStringLiteral("mp4")}};
    ad.adLengthInSeconds = 2;
    return ad;
}

// A queued session's advert, played by Qt Multimedia from the fake service over HTTPS, reports
// its start and its end once each; an advert whose media is a local file is never opened.
TEST(QueueAdvertPlayer, playsTheServicesClipAndRefusesALocalFile)
{
    qputenv("VELTRANA_LANGUAGE", QByteArray("en"));
    FakeGFNService service;
    QVideoSink sink;
    int pictures = 0;
    QObject::connect(&sink, &QVideoSink::videoFrameChanged, &sink, [&] { ++pictures; });

    // The app's TLS settings, trusting this run's certificate authority as the app trusts the
    // service's.
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setCaCertificates(tls.caCertificates() + service.trustStore());
    QueueAdPlayerModel player(std::make_unique<QtAdMediaBackend>(tls));
    player.setVideoOutput(&sink);
    QSignalSpy started(&player, &QueueAdPlayerModel::started);
    QSignalSpy paused(&player, &QueueAdPlayerModel::paused);
    QSignalSpy resumed(&player, &QueueAdPlayerModel::resumed);
    QSignalSpy finished(&player, &QueueAdPlayerModel::finished);

    const QString url = service.baseURL() + QString::fromLatin1(advertClipPath);
    player.setAd(advertAt(QStringLiteral("ad-1"), url));
    ASSERT_TRUE(player.mediaAvailable()) << url.toStdString();
    player.show();
    const bool ended = waitUntil([&] { return finished.count() > 0; }, std::chrono::seconds(15));
    std::fprintf(stderr, "advert: %d pictures, watched %lld ms\n", pictures, (long long)player.watchedTimeMs());
    EXPECT_TRUE(ended) << "the advert did not play to its end";
    EXPECT_EQ(started.count(), 1);
    EXPECT_EQ(paused.count(), 0);
    EXPECT_EQ(resumed.count(), 0);
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished[0][0].toString(), QStringLiteral("ad-1"));
    EXPECT_GT(finished[0][1].toLongLong(), 1000);
    EXPECT_GT(pictures, 10);
    // Ticks after the end report nothing more.
    rtc::testing::settle(std::chrono::milliseconds(600));
    EXPECT_EQ(paused.count(), 0);
    EXPECT_EQ(finished.count(), 1);
    player.hide();

    const auto requestsBefore = service.requests().size();
    QTemporaryDir folder;
    const QString local = folder.filePath(QStringLiteral("advert.mpg"));
    QFile file(local);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(encodeAdvertClip(1));
    file.close();
    player.setAd(advertAt(QStringLiteral("ad-2"), QUrl::fromLocalFile(local).toString()));
    player.show();
    EXPECT_FALSE(player.mediaAvailable());
    EXPECT_EQ(player.unavailableText(), QStringLiteral("Ad media unavailable"));
    rtc::testing::settle(std::chrono::milliseconds(600));
    EXPECT_EQ(started.count(), 1);
    EXPECT_EQ(service.requests().size(), requestsBefore);
    EXPECT_EQ(std::count_if(service.requests().cbegin(), service.requests().cend(),
                            [](const HTTPSRequest &r) { return r.path == advertClipPath; }),
              1);
}

} // namespace
} // namespace veltrana::e2e
