/*
 * Checks that stopping a pipeline returns within its bound even when a streaming thread is stuck,
 * and what happens meanwhile to the objects the pipeline borrows. One test blocks a pad probe on a
 * gate, stops the pipeline, then opens the gate; the other stops a pipeline that nothing holds up.
 * A weak pointer shows when the last owner of the borrowed object has let go.
 */
#include "VeltranaPhone/rtc/GstRuntime.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

using namespace veltrana::rtc;

namespace {

// Holds the streaming thread inside an element, as sctpdec's blocked pad task does, until the
// test opens it; never longer than a few seconds.
struct Gate
{
    // Guards both flags; the test and the streaming thread share them.
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool open = false;
};

GstPadProbeReturn holdAtGate(GstPad *, GstPadProbeInfo *, gpointer data)
{
    auto &gate = **static_cast<std::shared_ptr<Gate> *>(data);
    std::unique_lock lock(gate.mutex);
    gate.entered = true;
    gate.changed.notify_all();
    // Waiting frees the mutex, so the test can see entered and later set open. Once open is true,
    // later buffers pass without waiting.
    gate.changed.wait_for(lock, std::chrono::seconds(5), [&] { return gate.open; });
    return GST_PAD_PROBE_OK;
}

} // namespace

TEST(StopPipelineBounded, aStuckStopReturnsReleasesEarlyAndKeepsBorrowedObjectsUntilItEnds)
{
    ensureGstInitialised();
    GstElement *pipeline = gst_parse_launch("fakesrc num-buffers=1000 ! identity name=held ! fakesink", nullptr);
    ASSERT_NE(pipeline, nullptr);
    auto gate = std::make_shared<Gate>();
    GstElement *held = gst_bin_get_by_name(GST_BIN(pipeline), "held");
    GstPad *pad = gst_element_get_static_pad(held, "src");
    // The probe owns a heap copy of the shared pointer, deleted by the destroy callback, so the
    // gate lives as long as the probe may use it, even if the test returns first.
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, holdAtGate, std::make_unique<std::shared_ptr<Gate>>(gate).release(),
                      [](gpointer data) { std::unique_ptr<std::shared_ptr<Gate>>(static_cast<std::shared_ptr<Gate> *>(data)); });
    gst_object_unref(pad);
    gst_object_unref(held);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    {
        std::unique_lock lock(gate->mutex);
        // The stop must not begin before the thread is inside the probe, or it could finish
        // promptly and test nothing.
        ASSERT_TRUE(gate->changed.wait_for(lock, std::chrono::seconds(5), [&] { return gate->entered; }));
    }

    auto borrowed = std::make_shared<int>(1);
    const std::weak_ptr<int> watch = borrowed;
    bool releasedEarly = false;
    const auto started = std::chrono::steady_clock::now();
    stopPipelineBounded(pipeline, std::chrono::milliseconds(200), {borrowed, [&] { releasedEarly = true; }});
    // From here on only the stop can keep the object alive.
    borrowed.reset();
    // 2 s leaves slack over the 200 ms bound but stays below the gate's 5 s, so a stop that merely
    // waited for the gate to time out would fail.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2)) << "the caller froze with the pipeline";
    EXPECT_TRUE(releasedEarly);
    EXPECT_FALSE(watch.expired()) << "what the stuck pipeline borrows went while it still runs";

    {
        std::lock_guard lock(gate->mutex);
        gate->open = true;
        gate->changed.notify_all();
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The stop finishes on its own time after the gate opens, so its end is polled for, up to 5 s.
    while (!watch.expired() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(watch.expired()) << "the finished stop kept its borrowed objects";
}

TEST(StopPipelineBounded, aPromptStopNeverCallsTheStuckRelease)
{
    ensureGstInitialised();
    GstElement *pipeline = gst_parse_launch("fakesrc num-buffers=10 ! fakesink", nullptr);
    ASSERT_NE(pipeline, nullptr);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    auto borrowed = std::make_shared<int>(1);
    const std::weak_ptr<int> watch = borrowed;
    bool releasedEarly = false;
    // The exchange hands over the only strong reference, so the watch expires as soon as the stop
    // lets go; here that must have happened by the time the call returns.
    stopPipelineBounded(pipeline, std::chrono::seconds(3), {std::exchange(borrowed, nullptr), [&] { releasedEarly = true; }});
    EXPECT_FALSE(releasedEarly);
    EXPECT_TRUE(watch.expired());
}
