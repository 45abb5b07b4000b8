#include "VeltranaPhone/gfn/artwork/ArtworkImagePipeline.h"
#include "VeltranaPhone/gfn/artwork/SharedArtwork.h"
#include "VeltranaPhone/gfn/artwork/SharedArtworkImageLoader.h"
#include "VeltranaPhone/ui/artwork/ArtworkImageView.h"

#include "tests/e2e/FakeGFNCatalog.h"
#include "tests/e2e/FakeHTTPSServer.h"
#include "tests/e2e/TestCertificateAuthority.h"
#include "tests/gfn/artwork/ArtworkFixtures.h"
#include "tests/support/EventWaiting.h"

#include <QDir>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtQml/QQmlExtensionPlugin>

#include <gtest/gtest.h>

Q_IMPORT_QML_PLUGIN(Veltrana_ArtworkPlugin)

using namespace veltrana;
using namespace veltrana::testing;
using namespace std::chrono_literals;
using veltrana::e2e::FakeGFNCatalog;
using veltrana::e2e::FakeHTTPSServer;
using veltrana::e2e::HTTPSRequest;
using veltrana::e2e::HTTPSResponse;
using State = ArtworkImageView::LoadState;

namespace {

const QColor windowColor(16, 16, 20);

// Accepts connections and never answers: a load against it stays in flight until cancelled.
class SilentServer : public QTcpServer
{
public:
    SilentServer()
    {
        listen(QHostAddress::LocalHost);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection())
                socket->setParent(this);
        });
    }
    [[nodiscard]] QString url(const QString &path) const
    {
        return QStringLiteral("https://127.0.0.1:%1%2").arg(serverPort()).arg(path);
    }
};

// The shared pipeline is process-wide, as in the app, so the services behind it are too: the
// fake catalog's artwork CDN, a route that fails once per path before it serves, one that always
// fails, and a server that never answers.
struct ArtworkServices
{
    ArtworkServices()
        : server(authority.serverConfiguration(), QHostAddress::LocalHost),
          catalog({}, [this] { return server.baseURL(); }, [](const HTTPSRequest &) { return true; })
    {
        catalog.route(server);
        server.route("/flaky/", [this](const HTTPSRequest &request) {
            if (++flakyHits[request.path] == 1)
                return HTTPSResponse{503, "busy", "text/plain"};
            return HTTPSResponse{200, encoded(artworkPicture(400, 600), "PNG"), "image/png"};
        });
        server.route("/broken/", [](const HTTPSRequest &) { return HTTPSResponse{500, "down", "text/plain"}; });
        ArtworkImageFetcher::Configuration configuration;
        configuration.diskCacheDirectory = caches.path();
        configuration.trustedCertificates = authority.trustStore();
        configureSharedArtwork(configuration);
    }

    [[nodiscard]] QString url(const QString &path) const { return server.baseURL() + path; }
    [[nodiscard]] int requestsFor(const QByteArray &path) const
    {
        return int(std::count_if(server.requests().begin(), server.requests().end(),
                                 [&](const HTTPSRequest &request) { return request.path == path; }));
    }

    veltrana::e2e::TestCertificateAuthority authority;
    FakeHTTPSServer server;
    FakeGFNCatalog catalog;
    SilentServer silent;
    QTemporaryDir caches;
    std::map<QByteArray, int> flakyHits;
};

ArtworkServices &services()
{
    // Kept to the end of the process: the shared pipeline that uses them lives as long.
    static auto *instance = new ArtworkServices;
    return *instance;
}

QString screenshotFolder()
{
    const QString fromEnvironment = qEnvironmentVariable("VELTRANA_SCREENSHOT_DIR");
    return fromEnvironment.isEmpty() ? QStringLiteral(VELTRANA_ARTWORK_SCREENSHOT_DIR) : fromEnvironment;
}

// The mean colour of a small square, which evens out scaling and antialiasing.
QColor meanColor(const QImage &image, QPoint centre, int radius = 2)
{
    int r = 0, g = 0, b = 0, n = 0;
    for (int y = centre.y() - radius; y <= centre.y() + radius; ++y) {
        for (int x = centre.x() - radius; x <= centre.x() + radius; ++x) {
            const QColor c = image.pixelColor(x, y);
            r += c.red();
            g += c.green();
            b += c.blue();
            ++n;
        }
    }
    return QColor(r / n, g / n, b / n);
}

void expectNear(const QColor &actual, const QColor &expected, int tolerance, const char *what)
{
    EXPECT_NEAR(actual.red(), expected.red(), tolerance) << what;
    EXPECT_NEAR(actual.green(), expected.green(), tolerance) << what;
    EXPECT_NEAR(actual.blue(), expected.blue(), tolerance) << what;
}

// The placeholder grey at a fifth over the window colour.
QColor placeholderOverWindow()
{
    const auto mix = [](int grey, int under) { return int(std::lround(grey * 0.2 + under * 0.8)); };
    return QColor(mix(142, windowColor.red()), mix(142, windowColor.green()), mix(147, windowColor.blue()));
}

// Repeater delegates are not QObject children of the window: walk the visual tree.
QQuickItem *findItem(QQuickItem *root, const QString &name)
{
    if (!root)
        return nullptr;
    if (root->objectName() == name)
        return root;
    for (QQuickItem *child : root->childItems()) {
        if (QQuickItem *found = findItem(child, name))
            return found;
    }
    return nullptr;
}

// A window of box-art tiles, one per URL, laid out in a row, plus an optional hero banner.
class ArtworkOnScreen : public ::testing::Test
{
protected:
    static constexpr int tileWidth = 160;
    static constexpr int tileHeight = 240;
    static constexpr int gap = 16;

    void SetUp() override
    {
        (void)services();
        ArtworkImagePipeline::shared().applyMemoryEvent(ArtworkMemoryEvent::foreground);
    }

    // A load goes on without waiters, for the cache: one that the silent server never answers,
    // or the reply and reader that a finished load hands to deleteLater, would otherwise be left
    // to the end of the process, when no event loop runs the cancellation or the deferred
    // deletes any more. Every test ends them while the loop still turns.
    void TearDown() override
    {
        engine.reset();
        ArtworkImagePipeline::shared().applyMemoryEvent(ArtworkMemoryEvent::background);
        processEventsFor(50ms);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ArtworkImagePipeline::shared().applyMemoryEvent(ArtworkMemoryEvent::foreground);
    }

    void show(const QStringList &urls, const QString &heroURL = {})
    {
        engine = std::make_unique<QQmlApplicationEngine>();
        engine->setInitialProperties({{QStringLiteral("urls"), urls}, {QStringLiteral("heroURL"), heroURL}});
        engine->loadData(R"(
import QtQuick
import QtQuick.Window
import Veltrana.Artwork

Window {
    property var urls: []
    property string heroURL
    width: 16 + urls.length * 176
    height: heroURL ? 16 + 240 + 16 + 180 + 16 : 16 + 240 + 16
    visible: true
    color: "#101014"
    Row {
        x: 16; y: 16; spacing: 16
        Repeater {
            model: urls
            GameBoxArt { objectName: "tile" + index; width: 160; height: 240; url: modelData }
        }
    }
    SharedArtworkImage {
        objectName: "hero"
        visible: heroURL !== ""
        x: 16; y: 272; width: 4 * 176 - 16; height: 180
        urlString: heroURL
        maxPixelSize: 1920
        contentMode: ArtworkImageView.Fit
    }
}
)");
        ASSERT_EQ(engine->rootObjects().size(), 1);
        window = qobject_cast<QQuickWindow *>(engine->rootObjects().first());
        ASSERT_TRUE(window);
        ASSERT_TRUE(processEventsUntil([this] { return window->isExposed(); }, 5s, 20ms));
    }

    ArtworkImageView *tile(int index) const
    {
        return qobject_cast<ArtworkImageView *>(
            findItem(box(index), QStringLiteral("gameBoxArtImage")));
    }

    QQuickItem *box(int index) const { return findItem(window->contentItem(), QStringLiteral("tile%1").arg(index)); }

    [[nodiscard]] static QPoint tileOrigin(int index) { return {gap + index * (tileWidth + gap), gap}; }

    bool waitFor(ArtworkImageView *view, State state, std::chrono::milliseconds timeout = 10s)
    {
        return view && processEventsUntil([&] { return view->loadState() == state; }, timeout, 20ms);
    }

    std::unique_ptr<QQmlApplicationEngine> engine;
    QQuickWindow *window = nullptr;
};

} // namespace

namespace {

QString boxArtURL(int game)
{
    return services().url(QStringLiteral("/img/%1/box.png").arg(services().catalog.games().at(game).id));
}

QString heroURL(int game)
{
    return services().url(QStringLiteral("/img/%1/hero.png").arg(services().catalog.games().at(game).id));
}

// The catalog's drawing of a game's artwork, the picture a tile must show.
QImage drawnArtwork(int game, const char *kind, int width)
{
    return QImage::fromData(FakeGFNCatalog::drawArtwork(services().catalog.games().at(game).id, QString::fromLatin1(kind),
                                                        width, "png"));
}

// Where a point of a frame falls in a picture drawn into it centred, filling or fitting it.
QPoint pictureAt(QSize picture, QRect frame, QPoint inFrame, bool fill)
{
    const double sx = double(frame.width()) / picture.width();
    const double sy = double(frame.height()) / picture.height();
    const double scale = fill ? std::max(sx, sy) : std::min(sx, sy);
    const QPointF offset = QPointF(inFrame - frame.center()) / scale;
    return (QPointF(picture.width() / 2.0, picture.height() / 2.0) + offset).toPoint();
}

TEST_F(ArtworkOnScreen, aGridShowsLoadedShimmeringAndFailedArtworkAndIsPhotographed)
{
    const QStringList urls{boxArtURL(0), services().silent.url(QStringLiteral("/box.png")),
                           services().url(QStringLiteral("/broken/grid.png")),
                           services().url(QStringLiteral("/flaky/grid.png")), QString()};
    show(urls, heroURL(1));
    auto *hero = qobject_cast<ArtworkImageView *>(findItem(window->contentItem(), QStringLiteral("hero")));
    ASSERT_TRUE(waitFor(tile(0), State::Loaded));
    ASSERT_TRUE(waitFor(tile(3), State::Loaded)); // after one retry
    ASSERT_TRUE(waitFor(tile(2), State::Failed)); // after two retries
    ASSERT_TRUE(waitFor(hero, State::Loaded));
    EXPECT_EQ(tile(4)->loadState(), State::Failed);
    EXPECT_EQ(tile(1)->loadState(), State::Loading);
    EXPECT_FALSE(tile(1)->hasImage());
    EXPECT_EQ(services().requestsFor("/broken/grid.png"), 3);
    EXPECT_EQ(services().requestsFor("/flaky/grid.png"), 2);
    EXPECT_EQ(tile(0)->imageSize(), QSize(480, 640)); // 600 × 800 drawn, 640 at most
    EXPECT_EQ(hero->imageSize(), QSize(1920, 1080));

    // The band really moves, and only on the tile that still loads.
    const qreal loadingBefore = tile(1)->shimmerPhase();
    const qreal failedBefore = tile(2)->shimmerPhase();
    processEventsFor(200ms);
    EXPECT_NE(tile(1)->shimmerPhase(), loadingBefore);
    EXPECT_EQ(tile(2)->shimmerPhase(), failedBefore);

    // At either end of its sweep the band lies wholly outside the tile.
    const QColor plain = placeholderOverWindow();
    const QPoint middle(tileWidth / 2, tileHeight / 2);
    for (const qreal phase : {-1.0, 1.0}) {
        tile(1)->setShimmerPhase(phase);
        const QImage atEnd = window->grabWindow(); // before the animation's next tick
        for (const int x : {3, tileWidth / 2, tileWidth - 4})
            expectNear(meanColor(atEnd, tileOrigin(1) + QPoint(x, tileHeight / 2)), plain, 3, "band outside the tile");
    }

    // Pinned where the band's brightest line crosses the tile's middle, for a stable picture.
    tile(1)->setShimmerPhase(-0.3);
    const QImage shot = window->grabWindow();
    ASSERT_FALSE(shot.isNull());
    ASSERT_TRUE(QDir().mkpath(screenshotFolder()));
    const QString path = screenshotFolder() + QStringLiteral("/artwork-grid.png");
    ASSERT_TRUE(shot.save(path)) << path.toStdString();

    const auto tileRect = [](int i) { return QRect(tileOrigin(i), QSize(tileWidth, tileHeight)); };
    const QImage box = drawnArtwork(0, "box", 600);
    for (const QPoint inTile : {QPoint(80, 120), QPoint(40, 60), QPoint(120, 200)}) {
        const QPoint at = tileRect(0).topLeft() + inTile;
        expectNear(meanColor(shot, at), meanColor(box, pictureAt(box.size(), tileRect(0), at, true), 6), 14, "box art");
    }
    // Rounded corners cut the picture away to the window; just inside the arc it is the picture.
    expectNear(shot.pixelColor(tileOrigin(0) + QPoint(1, 1)), windowColor, 4, "rounded corner");
    EXPECT_GT(std::abs(shot.pixelColor(tileOrigin(0) + QPoint(14, 2)).value() - windowColor.value()), 20);

    expectNear(meanColor(shot, tileOrigin(2) + middle), plain, 3, "failed tile");
    expectNear(meanColor(shot, tileOrigin(4) + middle), plain, 3, "tile without artwork");
    // The band is brightest in the tile's middle and fades evenly to both sides.
    const int brightest = meanColor(shot, tileOrigin(1) + middle).red();
    const int left = meanColor(shot, tileOrigin(1) + QPoint(20, tileHeight / 2)).red();
    const int right = meanColor(shot, tileOrigin(1) + QPoint(tileWidth - 21, tileHeight / 2)).red();
    EXPECT_GT(brightest, plain.red() + 40);
    EXPECT_GT(brightest, left + 10);
    EXPECT_NEAR(left, right, 3);
    EXPECT_GT(left, plain.red());

    // The hero banner fits: the picture in the middle, the window colour beside it.
    const QRect heroRect(16, 272, 4 * 176 - 16, 180);
    const QImage heroPicture = drawnArtwork(1, "hero", 1920);
    expectNear(meanColor(shot, heroRect.center()),
               meanColor(heroPicture, pictureAt(heroPicture.size(), heroRect, heroRect.center(), false), 12), 14,
               "hero banner");
    expectNear(meanColor(shot, heroRect.topLeft() + QPoint(20, 90)), windowColor, 3, "letterbox");
}

TEST_F(ArtworkOnScreen, aFailedLoadShimmersThenRetriesAfterAPauseAndShowsTheImage)
{
    show({services().url(QStringLiteral("/flaky/retry.png"))});
    ArtworkImageView *view = tile(0);
    ASSERT_TRUE(view);
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(view->loadState(), State::Loading);
    // Still shimmering once the first request has failed.
    ASSERT_TRUE(processEventsUntil([] { return services().requestsFor("/flaky/retry.png") == 1; }, 5s));
    processEventsFor(100ms);
    EXPECT_EQ(view->loadState(), State::Loading);
    EXPECT_NE(view->shimmerPhase(), -1.0);
    ASSERT_TRUE(waitFor(view, State::Loaded));
    EXPECT_GE(clock.elapsed(), 280); // 0.35 s, less a fifth at most
    EXPECT_TRUE(view->hasImage());
    EXPECT_EQ(view->imageSize(), QSize(400, 600));
    EXPECT_EQ(services().requestsFor("/flaky/retry.png"), 2);
}

TEST_F(ArtworkOnScreen, aTileThatLeavesReleasesItsWaiterAndLoadsAgainWhenItReturns)
{
    const QString url = services().silent.url(QStringLiteral("/leaving.png"));
    const QString key = artworkCacheKey(QUrl(url), 640, ArtworkNetworkCachePolicy::shared);
    show({url});
    ArtworkImagePipeline &pipeline = ArtworkImagePipeline::shared();
    ASSERT_TRUE(processEventsUntil([&] { return pipeline.waiterCount(key) == 1; }, 5s));
    QQuickItem *frame = box(0);
    ASSERT_TRUE(frame);
    frame->setVisible(false);
    EXPECT_TRUE(processEventsUntil([&] { return pipeline.waiterCount(key) == 0; }, 2s));
    frame->setVisible(true);
    EXPECT_TRUE(processEventsUntil([&] { return pipeline.waiterCount(key) == 1; }, 2s));
    EXPECT_EQ(tile(0)->loadState(), State::Loading);
    engine.reset(); // the window and its tiles go away
    EXPECT_TRUE(processEventsUntil([&] { return pipeline.waiterCount(key) == 0; }, 2s));
}

TEST_F(ArtworkOnScreen, changingHowTheImageFillsRedrawsButChangingItsSizeReloads)
{
    show({boxArtURL(2)});
    ArtworkImageView *view = tile(0);
    ASSERT_TRUE(waitFor(view, State::Loaded));
    const QString identity = view->loadIdentity();
    EXPECT_EQ(identity, QStringLiteral("shared#%1#640#0").arg(boxArtURL(2)));
    int imageChanges = 0;
    QObject::connect(view, &ArtworkImageView::imageChanged, [&] { ++imageChanges; });

    view->setContentMode(ArtworkImageView::ContentMode::Fit);
    processEventsFor(50ms);
    EXPECT_EQ(imageChanges, 0);
    EXPECT_EQ(view->loadIdentity(), identity);

    view->setMaxPixelSize(320);
    EXPECT_EQ(view->loadIdentity(), QStringLiteral("shared#%1#320#0").arg(boxArtURL(2)));
    ASSERT_TRUE(processEventsUntil([&] { return view->imageSize() == QSize(240, 320); }, 5s));
    EXPECT_EQ(view->loadState(), State::Loaded);
}

TEST_F(ArtworkOnScreen, aRefusedLoadShimmersUntilTheResumeNoticeButAShownImageStays)
{
    show({boxArtURL(3), QString()});
    ASSERT_TRUE(waitFor(tile(0), State::Loaded));
    ASSERT_TRUE(waitFor(tile(1), State::Failed));
    ArtworkImagePipeline::shared().applyMemoryEvent(ArtworkMemoryEvent::background);
    // A tile that appears in the background is refused: no request, no failure, shimmer on.
    tile(1)->setUrlString(boxArtURL(4));
    processEventsFor(300ms);
    EXPECT_EQ(tile(1)->loadState(), State::Loading);
    EXPECT_EQ(services().requestsFor(QStringLiteral("/img/%1/box.png").arg(services().catalog.games().at(4).id).toUtf8()), 0);

    ArtworkImagePipeline::shared().applyMemoryEvent(ArtworkMemoryEvent::foreground);
    ArtworkLoadingNotifier::shared().postArtworkLoadingDidResume();
    ASSERT_TRUE(waitFor(tile(1), State::Loaded));
    EXPECT_TRUE(tile(1)->loadIdentity().endsWith(QLatin1String("#640#1")));
    EXPECT_TRUE(tile(0)->hasImage());
    EXPECT_TRUE(tile(0)->loadIdentity().endsWith(QLatin1String("#640#0")));
}

TEST_F(ArtworkOnScreen, boxArtIsTwoByThreeAndCentredInAnyFrame)
{
    show({QString()});
    QQuickItem *frame = box(0);
    ASSERT_TRUE(frame);
    struct Case
    {
        QSizeF frame;
        QRectF artwork;
    };
    for (const Case &c : {Case{{160, 240}, {0, 0, 160, 240}}, Case{{300, 240}, {70, 0, 160, 240}},
                          Case{{160, 400}, {0, 80, 160, 240}}}) {
        frame->setSize(c.frame);
        ArtworkImageView *view = tile(0);
        EXPECT_EQ(QRectF(view->position(), view->size()), c.artwork) << c.frame.width() << "x" << c.frame.height();
    }
    EXPECT_EQ(tile(0)->cornerRadius(), 12);
    EXPECT_EQ(tile(0)->maxPixelSize(), 640);
    EXPECT_EQ(tile(0)->contentMode(), ArtworkImageView::ContentMode::Fill);
}

} // namespace
