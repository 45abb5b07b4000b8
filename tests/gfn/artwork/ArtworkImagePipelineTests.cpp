#include "VeltranaPhone/gfn/artwork/ArtworkImagePipeline.h"

#include "tests/gfn/artwork/FakeArtworkLoader.h"
#include "tests/support/TaskTesting.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

using namespace veltrana;
using namespace veltrana::testing;
using namespace std::chrono_literals;

namespace {

using Kind = ArtworkKind;
using Event = ArtworkMemoryEvent;
constexpr auto shared = ArtworkNetworkCachePolicy::shared;

QUrl art(int n)
{
    return QUrl(QStringLiteral("https://img.example.test/art/%1.png").arg(n));
}

class ArtworkPipeline : public ::testing::Test
{
protected:
    void makePipeline(ArtworkImagePipeline::Options options = {})
    {
        options.imageLoader = loader.loader();
        options.ephemeralImageLoader = ephemeral.loader();
        pipeline = std::make_unique<ArtworkImagePipeline>(std::move(options));
    }
    void SetUp() override { makePipeline(); }

    Started<QImage> request(int n, qint64 size = 640, CancellationToken token = {})
    {
        return Started<QImage>(pipeline->image(art(n), size, shared, std::move(token)));
    }

    // Loads `n` to the end and returns its image.
    QImage load(int n, qint64 size = 640)
    {
        auto started = request(n, size);
        clock.advance(loader.delay);
        drainEvents();
        return started.take();
    }

    static bool cancelled(const Started<QImage> &started)
    {
        try {
            started.rethrow();
        } catch (const CancellationError &) {
            return started.isDone();
        } catch (...) {
        }
        return false;
    }

    // Cancelled sleeps resume through posted events: let them run while their clock exists.
    void TearDown() override
    {
        pipeline.reset();
        drainEvents();
    }

    VirtualClock clock;
    FakeArtworkLoader loader{clock};
    FakeArtworkLoader ephemeral{clock};
    std::unique_ptr<ArtworkImagePipeline> pipeline;
};

TEST_F(ArtworkPipeline, sharesOneLoadPerKeyAmongItsWaiters)
{
    auto first = request(1);
    auto second = request(1);
    auto hero = request(1, 1920);
    auto ephemeralOne = Started<QImage>(pipeline->image(art(1), 640, ArtworkNetworkCachePolicy::ephemeral));
    EXPECT_EQ(pipeline->inFlightCount(), 3);
    EXPECT_EQ(pipeline->waiterCount(artworkCacheKey(art(1), 640, shared)), 2);

    clock.advance(100ms);
    ASSERT_TRUE(first.isDone() && second.isDone() && hero.isDone() && ephemeralOne.isDone());
    EXPECT_EQ(first.value(), second.value());
    EXPECT_EQ(first.value().width(), 640);
    EXPECT_EQ(hero.value().width(), 1920);
    EXPECT_EQ(loader.callCount(art(1)), 2); // 640 and 1920: two keys, two loads
    EXPECT_EQ(ephemeral.callCount(art(1)), 1);
    EXPECT_EQ(pipeline->cachedCount(Kind::boxArt), 2);
    EXPECT_EQ(pipeline->cachedCount(Kind::heroArt), 1);
    EXPECT_EQ(pipeline->totalCost(Kind::heroArt), 1920LL * 4 * 1920);

    // Cached now: answered at once, without the loader.
    auto again = request(1);
    EXPECT_TRUE(again.isDone());
    EXPECT_EQ(loader.calls.size(), 2);
}

TEST_F(ArtworkPipeline, refusesAnAddressWithoutHTTPSBeforeAnyLoaderSeesIt)
{
    for (const ArtworkNetworkCachePolicy policy : {shared, ArtworkNetworkCachePolicy::ephemeral}) {
        try {
            runSync(pipeline->image(QUrl(QStringLiteral("http://img.example.test/1.png")), 640, policy));
            ADD_FAILURE() << "an HTTP address was loaded";
        } catch (const ArtworkPipelineError &error) {
            EXPECT_EQ(error.kind(), ArtworkPipelineError::Kind::insecureURL);
        }
    }
    EXPECT_TRUE(loader.calls.isEmpty());
    EXPECT_TRUE(ephemeral.calls.isEmpty());
    EXPECT_EQ(pipeline->inFlightCount(), 0);
}

TEST_F(ArtworkPipeline, splitsBoxAndHeroArtAt640Pixels)
{
    EXPECT_EQ(artworkKind(640), Kind::boxArt);
    EXPECT_EQ(artworkKind(641), Kind::heroArt);
    EXPECT_EQ(artworkCacheKey(QUrl("https://a.test/U"), 640, shared), QStringLiteral("shared#https://a.test/U#640"));
    load(1, 641);
    EXPECT_EQ(pipeline->cachedCount(Kind::heroArt), 1);
    EXPECT_EQ(pipeline->cachedCount(Kind::boxArt), 0);
}

TEST_F(ArtworkPipeline, aCancelledWaiterLeavesWhileTheLoadGoesOnForTheCache)
{
    CancellationSource leaving;
    auto first = request(1, 640, leaving.token());
    auto second = request(1);
    leaving.cancel();
    drainEvents();
    EXPECT_TRUE(cancelled(first));
    EXPECT_FALSE(second.isDone());
    EXPECT_EQ(pipeline->waiterCount(artworkCacheKey(art(1), 640, shared)), 1);

    // Every caller gone: the load still finishes and is cached.
    CancellationSource alone;
    auto lonely = request(2, 640, alone.token());
    alone.cancel();
    drainEvents();
    EXPECT_TRUE(cancelled(lonely));
    EXPECT_EQ(pipeline->inFlightCount(), 2);

    clock.advance(100ms);
    EXPECT_FALSE(second.failed());
    EXPECT_TRUE(pipeline->isCached(artworkCacheKey(art(1), 640, shared)));
    EXPECT_TRUE(pipeline->isCached(artworkCacheKey(art(2), 640, shared)));
    EXPECT_EQ(loader.calls.size(), 2);

    // A caller already cancelled does not even reach the cache.
    CancellationSource before;
    before.cancel();
    auto refused = request(1, 640, before.token());
    EXPECT_TRUE(cancelled(refused));
}

TEST_F(ArtworkPipeline, handsALoaderErrorToEveryWaiterAndCachesNothing)
{
    loader.failures[art(1)] = std::make_exception_ptr(ArtworkPipelineError(ArtworkPipelineError::Kind::invalidResponse));
    auto first = request(1);
    auto second = request(1);
    clock.advance(100ms);
    for (auto *started : {&first, &second}) {
        ASSERT_TRUE(started->isDone());
        try {
            started->rethrow();
            ADD_FAILURE() << "expected the loader's error";
        } catch (const ArtworkPipelineError &error) {
            EXPECT_EQ(error.kind(), ArtworkPipelineError::Kind::invalidResponse);
        }
    }
    EXPECT_EQ(pipeline->cachedCount(Kind::boxArt), 0);
    EXPECT_EQ(pipeline->inFlightCount(), 0);

    loader.failures.clear();
    EXPECT_EQ(load(1).width(), 640); // nothing retried inside; the next request loads again
    EXPECT_EQ(loader.callCount(art(1)), 2);
}

TEST_F(ArtworkPipeline, evictsTheLeastRecentlyUsedBoxArtBeyondNinetySixImages)
{
    loader.side = 8;
    for (int n = 0; n < 96; ++n)
        load(n);
    EXPECT_EQ(pipeline->cachedCount(Kind::boxArt), 96);
    load(0, 640); // a hit protects image 0
    EXPECT_EQ(loader.callCount(art(0)), 1);

    load(96);
    EXPECT_EQ(pipeline->cachedCount(Kind::boxArt), 96);
    EXPECT_TRUE(pipeline->isCached(artworkCacheKey(art(0), 640, shared)));
    EXPECT_FALSE(pipeline->isCached(artworkCacheKey(art(1), 640, shared)));
    EXPECT_TRUE(pipeline->isCached(artworkCacheKey(art(2), 640, shared)));
    EXPECT_EQ(pipeline->totalCost(Kind::boxArt), 96 * 8 * 4 * 8);
}

// A card that scrolled away leaves its load running for the caches; when it ends after the cards
// now shown had their art cached, it must not push theirs out.
TEST_F(ArtworkPipeline, artWhoseCallersAllLeftPushesNoAskedForArtOut)
{
    loader.side = 8;
    const auto key = [](int n) { return artworkCacheKey(art(n), 640, shared); };
    CancellationSource scrolledAway;
    loader.delay = 10s;
    auto away = request(200, 640, scrolledAway.token());
    loader.delay = 100ms;
    scrolledAway.cancel();
    drainEvents();
    ASSERT_TRUE(cancelled(away));
    for (int n = 0; n < 96; ++n)
        load(n); // 9.6 s: the page now shown, a full cache
    clock.advance(400ms);
    EXPECT_EQ(pipeline->inFlightCount(), 0);
    EXPECT_FALSE(loader.calls.front().token.isCancelled()); // it ran to its end
    EXPECT_FALSE(pipeline->isCached(key(200)));
    for (int n = 0; n < 96; ++n)
        EXPECT_TRUE(pipeline->isCached(key(n))) << n;
    EXPECT_EQ(pipeline->totalCost(Kind::boxArt), 96 * 8 * 4 * 8);
}

// With room to spare such art stays, but at the cold end: it is the first to go, unless somebody
// asks for it meanwhile. A caller that waits to the end keeps the usual rank.
TEST_F(ArtworkPipeline, artNobodyWaitedForGoesFirstUntilAskedFor)
{
    loader.side = 8;
    const auto key = [](int n) { return artworkCacheKey(art(n), 640, shared); };
    for (int n = 0; n < 90; ++n)
        load(n);
    for (int n : {200, 201}) {
        CancellationSource scrolledAway;
        auto away = request(n, 640, scrolledAway.token());
        scrolledAway.cancel();
        drainEvents();
        clock.advance(100ms);
    }
    ASSERT_TRUE(pipeline->isCached(key(200)) && pipeline->isCached(key(201)));
    load(201); // a hit: asked for now
    EXPECT_EQ(loader.callCount(art(201)), 1);

    for (int n = 90; n < 96; ++n)
        load(n); // 98 images for 96 places
    EXPECT_FALSE(pipeline->isCached(key(200)));
    EXPECT_TRUE(pipeline->isCached(key(201)));
    EXPECT_FALSE(pipeline->isCached(key(0))); // the oldest asked-for art goes next
    EXPECT_TRUE(pipeline->isCached(key(1)));
}

TEST_F(ArtworkPipeline, keepsEachKindWithinItsByteBudget)
{
    // 100 × 100 ARGB images cost 40,000 bytes each.
    makePipeline({.foregroundBoxArtBudget = ArtworkImagePipeline::CacheBudget{100'000, 96},
                  .heroArtBudget = ArtworkImagePipeline::CacheBudget{150'000, 4}});
    loader.side = 100;
    load(1);
    load(2);
    load(3);
    EXPECT_EQ(pipeline->cachedCount(Kind::boxArt), 2);
    EXPECT_EQ(pipeline->totalCost(Kind::boxArt), 80'000);
    EXPECT_FALSE(pipeline->isCached(artworkCacheKey(art(1), 640, shared)));

    // Hero art: five images under a count limit of four and a byte limit of 150,000.
    for (int n = 10; n < 15; ++n)
        load(n, 1920);
    EXPECT_EQ(pipeline->cachedCount(Kind::heroArt), 3);
    EXPECT_TRUE(pipeline->isCached(artworkCacheKey(art(14), 1920, shared)));
    EXPECT_EQ(pipeline->cachedCount(Kind::boxArt), 2); // untouched by hero art

    // An image dearer than the whole budget is handed out but not kept.
    loader.side = 200;
    EXPECT_EQ(load(20).width(), 200);
    EXPECT_FALSE(pipeline->isCached(artworkCacheKey(art(20), 640, shared)));
    load(20);
    EXPECT_EQ(loader.callCount(art(20)), 2);
}

TEST_F(ArtworkPipeline, aFifthHeroImageEvictsTheLeastRecentlyUsedOne)
{
    loader.side = 16;
    for (int n = 0; n < 4; ++n)
        load(n, 1920);
    load(0, 1920); // hit
    load(4, 1920);
    EXPECT_EQ(pipeline->cachedCount(Kind::heroArt), 4);
    EXPECT_TRUE(pipeline->isCached(artworkCacheKey(art(0), 1920, shared)));
    EXPECT_FALSE(pipeline->isCached(artworkCacheKey(art(1), 1920, shared)));
}

TEST_F(ArtworkPipeline, refusesEveryRequestWhileStreamingOrInTheBackground)
{
    loader.side = 8;
    load(1);
    load(2, 1920);
    for (Event event : {Event::streaming, Event::background}) {
        pipeline->applyMemoryEvent(Event::foreground);
        load(1);
        pipeline->applyMemoryEvent(event);
        EXPECT_TRUE(cancelled(request(1))) << int(event); // even though it is cached
        EXPECT_TRUE(cancelled(request(3, 1920))) << int(event);
        EXPECT_EQ(pipeline->cachedCount(Kind::heroArt), 0);
        EXPECT_TRUE(pipeline->isCached(artworkCacheKey(art(1), 640, shared))); // box art stays
    }
}

TEST_F(ArtworkPipeline, admitsOnlyHeroArtAt1920WhileAStreamScreenOpens)
{
    loader.side = 8;
    auto box = request(1);
    auto earlyHero = request(2, 1920);
    auto otherHero = request(3, 1280);
    pipeline->applyMemoryEvent(Event::streamOpening);
    drainEvents();
    EXPECT_TRUE(cancelled(box)); // running box-art loads are cancelled at once
    EXPECT_TRUE(loader.calls.front().token.isCancelled());
    EXPECT_FALSE(earlyHero.isDone());

    EXPECT_TRUE(cancelled(request(4)));
    EXPECT_TRUE(cancelled(request(5, 1280)));
    auto hero = request(6, 1920);
    clock.advance(100ms);
    EXPECT_EQ(earlyHero.value().width(), 8); // started before, finished after: kept
    EXPECT_TRUE(pipeline->isCached(artworkCacheKey(art(2), 1920, shared)));
    EXPECT_TRUE(cancelled(otherHero)); // hero art, but not at 1920
    EXPECT_FALSE(pipeline->isCached(artworkCacheKey(art(3), 1280, shared)));
    EXPECT_FALSE(hero.failed());
    EXPECT_TRUE(pipeline->isCached(artworkCacheKey(art(6), 1920, shared)));
}

TEST_F(ArtworkPipeline, theBackgroundKeepsAtMost32BoxArtImagesAndNoHeroArt)
{
    loader.side = 8;
    for (int n = 0; n < 40; ++n)
        load(n);
    load(100, 1920);
    auto running = request(200);
    pipeline->applyMemoryEvent(Event::background);
    drainEvents();
    EXPECT_TRUE(cancelled(running));
    EXPECT_EQ(pipeline->cachedCount(Kind::boxArt), 32);
    EXPECT_EQ(pipeline->cachedCount(Kind::heroArt), 0);
    EXPECT_FALSE(pipeline->isCached(artworkCacheKey(art(7), 640, shared)));
    EXPECT_TRUE(pipeline->isCached(artworkCacheKey(art(8), 640, shared)));

    // Coming back brings nothing back; loads start afresh.
    pipeline->applyMemoryEvent(Event::foreground);
    EXPECT_EQ(pipeline->cachedCount(Kind::boxArt), 32);
    load(7);
    EXPECT_EQ(loader.callCount(art(7)), 2);
}

TEST_F(ArtworkPipeline, aMemoryWarningEmptiesBothKindsAndCancelsEveryLoad)
{
    loader.side = 8;
    load(1);
    load(2, 1920);
    auto box = request(3);
    auto hero = request(4, 1920);
    const quint64 boxGeneration = pipeline->generation(Kind::boxArt);
    pipeline->applyMemoryEvent(Event::memoryWarning);
    drainEvents();
    EXPECT_TRUE(cancelled(box));
    EXPECT_TRUE(cancelled(hero));
    EXPECT_EQ(pipeline->cachedCount(Kind::boxArt) + pipeline->cachedCount(Kind::heroArt), 0);
    EXPECT_EQ(pipeline->totalCost(Kind::boxArt) + pipeline->totalCost(Kind::heroArt), 0);
    EXPECT_EQ(pipeline->generation(Kind::boxArt), boxGeneration + 1);
    EXPECT_EQ(pipeline->memoryEvent(), Event::foreground); // not stored
    EXPECT_EQ(load(1).width(), 8); // admitted again at once
    EXPECT_EQ(loader.callCount(art(1)), 2);
}

TEST_F(ArtworkPipeline, aLateResultOfACancelledLoadTouchesNoNewerLoad)
{
    loader.side = 8;
    loader.ignoresCancellation = true;
    auto old = request(1);
    clock.advance(50ms);
    pipeline->applyMemoryEvent(Event::memoryWarning);
    drainEvents();
    EXPECT_TRUE(cancelled(old));

    loader.delay = 200ms;
    auto fresh = request(1); // a new load of the same key, due at 250 ms
    clock.advance(50ms); // the old load ends now, with its old generation
    EXPECT_FALSE(fresh.isDone());
    EXPECT_FALSE(pipeline->isCached(artworkCacheKey(art(1), 640, shared)));
    EXPECT_EQ(pipeline->waiterCount(artworkCacheKey(art(1), 640, shared)), 1);
    clock.advance(150ms);
    EXPECT_FALSE(fresh.failed());
    EXPECT_TRUE(pipeline->isCached(artworkCacheKey(art(1), 640, shared)));
}

} // namespace
