/*
 * Drives the view's image loader through a real pipeline over a fake download and a virtual clock.
 * Loads and retry pauses pass only when a test steps the clock; each step also drains the event
 * loop, so that posted work has run before the checks. The recorded calls tell a shared, retried
 * or refused load apart.
 */
#include "VeltranaPhone/gfn/artwork/ArtworkImagePipeline.h"
#include "VeltranaPhone/gfn/artwork/SharedArtworkImageLoader.h"

#include "tests/gfn/artwork/FakeArtworkLoader.h"
#include "tests/support/TaskTesting.h"

#include <gtest/gtest.h>

using namespace veltrana;
using namespace veltrana::testing;
using namespace std::chrono_literals;

namespace {

using State = SharedArtworkImageLoader::LoadState;
const QString url = QStringLiteral("https://img.example.test/view/1.png");

class ArtworkView : public ::testing::Test
{
protected:
    ArtworkView()
    {
        loader.side = 8;
        loader.delay = 10ms;
        // Both loaders lead to the one fake, so its calls count ordinary and ephemeral requests
        // together, and changes to its fields after this point still take effect.
        pipeline = std::make_unique<ArtworkImagePipeline>(
            ArtworkImagePipeline::Options{.imageLoader = loader.loader(), .ephemeralImageLoader = loader.loader()});
    }

    std::unique_ptr<SharedArtworkImageLoader> makeView(const QString &urlString)
    {
        auto view = std::make_unique<SharedArtworkImageLoader>(SharedArtworkImageLoader::Dependencies{
            pipeline.get(), [this](std::chrono::milliseconds d, CancellationToken t) { return clock.sleep(d, t); },
            [] { return 1.0; }, &notifier});
        view->setUrlString(urlString);
        view->setActive(true);
        return view;
    }

    void step(std::chrono::milliseconds by)
    {
        clock.advance(by);
        drainEvents();
    }

    // Cancelled sleeps resume through posted events: let them run while their clock exists.
    void TearDown() override
    {
        pipeline.reset();
        drainEvents();
    }

    // Declared first so that it is destroyed last: the loader keeps a reference to it.
    VirtualClock clock;
    FakeArtworkLoader loader{clock};
    ArtworkLoadingNotifier notifier;
    std::unique_ptr<ArtworkImagePipeline> pipeline;
};

TEST_F(ArtworkView, withoutAUrlFailsAtOnceWithoutARequest)
{
    auto view = makeView({});
    EXPECT_EQ(view->loadState(), State::failed);
    EXPECT_EQ(view->loadIdentity(), QStringLiteral("shared##640#0"));
    auto notURL = makeView(QStringLiteral("not a url"));
    EXPECT_EQ(notURL->loadState(), State::failed);
    // Box art, hero art, screenshots and the loading screen all show through this view: an
    // address the service gave without HTTPS fails without a request and without retries.
    for (const char *insecure : {"http://img.example.test/box.png", "ftp://img.example.test/box.png", "https:///box.png"}) {
        // The last address has the right scheme but no host, which is refused as well.
        auto plain = makeView(QString::fromLatin1(insecure));
        EXPECT_EQ(plain->loadState(), State::failed) << insecure;
    }
    EXPECT_TRUE(loader.calls.isEmpty());
}

TEST_F(ArtworkView, twoViewsOfOneImageShareOneLoad)
{
    auto first = makeView(url);
    auto second = makeView(url);
    EXPECT_EQ(first->loadState(), State::loading);
    step(10ms);
    EXPECT_EQ(first->loadState(), State::loaded);
    EXPECT_EQ(second->image().size(), QSize(8, 8));
    // The first load was still running when the second view asked, so a single call means that the
    // second view joined it.
    EXPECT_EQ(loader.calls.size(), 1);
}

TEST_F(ArtworkView, retriesTwiceAfterGrowingPausesThenFails)
{
    loader.failures[QUrl(url)] = std::make_exception_ptr(ArtworkPipelineError(ArtworkPipelineError::Kind::decodeFailed));
    auto view = makeView(url);
    step(10ms);
    EXPECT_EQ(loader.calls.size(), 1);
    // The pause starts when the first load fails, so 349 ms stops one short of the 350 ms needed.
    step(349ms);
    EXPECT_EQ(loader.calls.size(), 1);
    step(1ms); // 0.35 s pause
    EXPECT_EQ(loader.calls.size(), 2);
    step(10ms);
    // The fake looks up failures after its delay, so clearing them before the third load ends is
    // enough.
    loader.failures.clear(); // the third request succeeds
    step(700ms);
    step(10ms);
    EXPECT_EQ(loader.calls.size(), 3);
    EXPECT_EQ(view->loadState(), State::loaded);

    loader.failures[QUrl("https://img.example.test/view/2.png")] =
        std::make_exception_ptr(ArtworkPipelineError(ArtworkPipelineError::Kind::invalidResponse));
    auto failing = makeView(QStringLiteral("https://img.example.test/view/2.png"));
    // Ten steps give 2000 ms. Even if each wake counts only at the end of a step, the loads end by
    // 200, 800 and 1800 ms, with pauses of 350 and at most 700 ms between them.
    for (int i = 0; i < 10; ++i)
        step(200ms);
    EXPECT_EQ(failing->loadState(), State::failed);
    EXPECT_EQ(loader.callCount(QUrl("https://img.example.test/view/2.png")), 3);
}

TEST_F(ArtworkView, aRefusedViewShimmersUntilTheResumeNoticeReloadsIt)
{
    pipeline->applyMemoryEvent(ArtworkMemoryEvent::background);
    auto view = makeView(url);
    step(1s);
    EXPECT_EQ(view->loadState(), State::loading); // no retry, no failure
    EXPECT_TRUE(loader.calls.isEmpty());

    pipeline->applyMemoryEvent(ArtworkMemoryEvent::foreground);
    // The pipeline has to accept loads again before the notice goes out, since the notice is what
    // makes the view ask again.
    notifier.postArtworkLoadingDidResume();
    step(10ms);
    EXPECT_EQ(view->loadState(), State::loaded);
    EXPECT_EQ(view->reloadGeneration(), 1);

    // Showing an image, it ignores the notice even after a purge.
    pipeline->applyMemoryEvent(ArtworkMemoryEvent::memoryWarning);
    notifier.postArtworkLoadingDidResume();
    step(10ms);
    EXPECT_EQ(view->reloadGeneration(), 1);
    EXPECT_EQ(loader.calls.size(), 1);

    // A new size is a new identity and a new load.
    view->setMaxPixelSize(1920);
    step(10ms);
    EXPECT_EQ(loader.calls.size(), 2);
}

} // namespace
