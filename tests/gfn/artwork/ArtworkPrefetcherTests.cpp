#include "VeltranaPhone/gfn/artwork/ArtworkImagePipeline.h"
#include "VeltranaPhone/gfn/artwork/ArtworkPrefetchers.h"

#include "tests/gfn/artwork/FakeArtworkLoader.h"
#include "tests/support/TaskTesting.h"

#include <gtest/gtest.h>

using namespace veltrana;
using namespace veltrana::testing;
using namespace std::chrono_literals;

namespace {

QUrl art(int n)
{
    return QUrl(QStringLiteral("https://img.example.test/prefetch/%1.png").arg(n));
}

QString key(int n)
{
    return QStringLiteral("game-%1").arg(n);
}

class ArtworkPrefetchers : public ::testing::Test
{
protected:
    ArtworkPrefetchers()
    {
        loader.side = 8;
        pipeline = std::make_unique<ArtworkImagePipeline>(
            ArtworkImagePipeline::Options{.imageLoader = loader.loader(), .ephemeralImageLoader = loader.loader()});
        hero = std::make_unique<HeroArtPrefetcher>(pipeline.get());
        box = std::make_unique<BoxArtPrefetcher>(pipeline.get());
    }

    // The pipeline cancels its loads as it goes, and their sleeps hear of it through posted
    // events: let those run while the clock they sleep on still exists.
    ~ArtworkPrefetchers() override
    {
        box.reset();
        hero.reset();
        pipeline.reset();
        drainEvents();
    }

    // One load time on the clock, then the hop back to the prefetcher.
    void step(std::chrono::milliseconds by = 100ms)
    {
        clock.advance(by);
        drainEvents();
    }

    VirtualClock clock;
    FakeArtworkLoader loader{clock};
    std::unique_ptr<ArtworkImagePipeline> pipeline;
    std::unique_ptr<HeroArtPrefetcher> hero;
    std::unique_ptr<BoxArtPrefetcher> box;
};

TEST_F(ArtworkPrefetchers, heroArtRunsTwoAtATimeOldestFirst)
{
    for (int n = 0; n < 5; ++n)
        hero->prefetch(key(n), art(n));
    hero->prefetch(key(0), art(0)); // already requested: ignored
    EXPECT_EQ(hero->activeCount(), 2);
    EXPECT_EQ(hero->waitingCount(), 3);
    ASSERT_EQ(loader.calls.size(), 2);
    EXPECT_EQ(loader.calls[0].url, art(0));
    EXPECT_EQ(loader.calls[0].maxPixelSize, 1920);

    step();
    EXPECT_EQ(hero->activeCount(), 2);
    ASSERT_EQ(loader.calls.size(), 4);
    EXPECT_EQ(loader.calls[2].url, art(2));
    EXPECT_EQ(loader.calls[3].url, art(3));
    step();
    step();
    EXPECT_EQ(hero->activeCount(), 0);
    EXPECT_EQ(loader.calls.size(), 5);
    EXPECT_EQ(hero->requestedCount(), 5); // successful keys stay
    EXPECT_TRUE(pipeline->isCached(artworkCacheKey(art(4), 1920, ArtworkNetworkCachePolicy::shared)));
    hero->prefetch(key(4), art(4));
    EXPECT_EQ(loader.calls.size(), 5);
}

TEST_F(ArtworkPrefetchers, boxArtRunsSixAtATimeAndEmptiesItsQueueOnceAllStarted)
{
    for (int n = 0; n < 10; ++n)
        box->prefetch(key(n), art(n));
    EXPECT_EQ(box->activeCount(), 6);
    // Each of the first six started as it came, so only the last four wait, from index 0.
    EXPECT_EQ(box->waitingCount(), 4);
    EXPECT_EQ(box->nextPendingIndex(), 0);
    EXPECT_EQ(loader.calls.back().maxPixelSize, 640);
    step();
    EXPECT_EQ(box->activeCount(), 4);
    EXPECT_EQ(box->pendingCount(), 0);
    EXPECT_EQ(box->nextPendingIndex(), 0);
    step();
    EXPECT_EQ(box->activeCount(), 0);
    EXPECT_EQ(pipeline->cachedCount(ArtworkKind::boxArt), 10);
}

TEST_F(ArtworkPrefetchers, aFailedOrRefusedPrefetchFreesItsKey)
{
    loader.failures[art(1)] = std::make_exception_ptr(ArtworkPipelineError(ArtworkPipelineError::Kind::decodeFailed));
    box->prefetch(key(0), art(0));
    box->prefetch(key(1), art(1));
    step();
    EXPECT_TRUE(box->isRequested(key(0)));
    EXPECT_FALSE(box->isRequested(key(1)));

    pipeline->applyMemoryEvent(ArtworkMemoryEvent::streaming);
    hero->prefetch(key(2), art(2));
    drainEvents();
    EXPECT_FALSE(hero->isRequested(key(2)));
    EXPECT_EQ(hero->activeCount(), 0);

    pipeline->applyMemoryEvent(ArtworkMemoryEvent::streamOpening);
    box->prefetch(key(3), art(3)); // 640 pixels while a stream screen opens
    drainEvents();
    EXPECT_FALSE(box->isRequested(key(3)));
}

TEST_F(ArtworkPrefetchers, heroSuspensionWithoutCancellingLetsTheRunningOnesFinish)
{
    for (int n = 0; n < 5; ++n)
        hero->prefetch(key(n), art(n));
    hero->suspend(false);
    EXPECT_TRUE(hero->isSuspended());
    EXPECT_EQ(hero->waitingCount(), 0);
    EXPECT_FALSE(hero->isRequested(key(2)));
    EXPECT_TRUE(hero->isRequested(key(0)));
    step();
    EXPECT_EQ(hero->activeCount(), 0);
    EXPECT_TRUE(pipeline->isCached(artworkCacheKey(art(0), 1920, ArtworkNetworkCachePolicy::shared)));
    EXPECT_TRUE(hero->isRequested(key(1)));
    EXPECT_EQ(loader.calls.size(), 2);

    // Nothing dropped comes back, and a suspended prefetcher queues without starting.
    hero->resume();
    EXPECT_EQ(loader.calls.size(), 2);
    hero->suspend(false);
    hero->prefetch(key(7), art(7));
    EXPECT_EQ(hero->activeCount(), 0);
    hero->resume();
    EXPECT_EQ(hero->activeCount(), 1);
    // Run the resumed load out: left asleep on the clock it would outlive the test.
    step();
    EXPECT_EQ(hero->activeCount(), 0);
}

TEST_F(ArtworkPrefetchers, suspendingWithCancellationStopsTheRunningPrefetches)
{
    for (int n = 0; n < 3; ++n) {
        hero->prefetch(key(n), art(n));
        box->prefetch(key(n), art(n));
    }
    hero->suspend(true);
    box->suspend();
    EXPECT_EQ(hero->activeCount() + box->activeCount(), 0);
    EXPECT_EQ(hero->requestedCount() + box->requestedCount(), 0);
    step();
    // Only the prefetchers' waits end: the loads themselves go on for the pipeline's cache.
    EXPECT_EQ(hero->requestedCount() + box->requestedCount(), 0);
    EXPECT_EQ(loader.calls.size(), 5);

    // cancelAll leaves the suspension as it was.
    box->cancelAll();
    EXPECT_TRUE(box->isSuspended());
    box->resume();
    EXPECT_FALSE(box->isSuspended());
    EXPECT_EQ(box->activeCount(), 0);
}

TEST_F(ArtworkPrefetchers, aLateEndOfACancelledPrefetchLeavesANewerOneOfTheKeyAlone)
{
    box->prefetch(key(0), art(0));
    box->cancelAll();
    box->prefetch(key(0), art(0)); // a fresh prefetch of the same key, before the old one has ended
    drainEvents(); // the cancelled one reports back now
    EXPECT_EQ(box->activeCount(), 1);
    EXPECT_TRUE(box->isRequested(key(0)));
    step();
    EXPECT_EQ(box->activeCount(), 0);
    EXPECT_TRUE(box->isRequested(key(0)));
    EXPECT_EQ(loader.calls.size(), 1); // both shared the pipeline's one load
}

} // namespace
