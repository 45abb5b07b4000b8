/*
 * Wraps GStreamer start-up, element creation and pipeline shutdown; missing elements surface as
 * RtcError, and a stop that may block runs on a detached thread.
 */
#include "VeltranaPhone/rtc/GstRuntime.h"

#include "VeltranaPhone/rtc/RtcError.h"

#include <QtGlobal>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace veltrana::rtc {

void ensureGstInitialised()
{
    static std::once_flag once;
    std::call_once(once, [] { gst_init(nullptr, nullptr); });
}

void requireGstElements(std::initializer_list<const char *> names)
{
    ensureGstInitialised();
    for (const char *name : names) {
        GstElementFactory *factory = gst_element_factory_find(name);
        if (!factory)
            throw RtcError(RtcError::Kind::pipelineUnavailable, name);
        // The lookup returned a reference of its own; only the factory's existence matters here.
        gst_object_unref(factory);
    }
}

// Does not initialise GStreamer itself, so ensureGstInitialised must have run first.
GstElement *makeElement(const char *factory, const char *name)
{
    GstElement *element = gst_element_factory_make(factory, name);
    if (!element)
        throw RtcError(RtcError::Kind::pipelineUnavailable, factory);
    return element;
}

void stopPipelineBounded(GstElement *pipeline, std::chrono::milliseconds limit, PipelineRelease release)
{
    struct Stop
    {
        std::mutex mutex;
        std::condition_variable finished;
        bool done = false;
    };
    // Shared ownership, because the detached thread may still lock and signal this after the
    // caller has timed out and returned.
    auto stop = std::make_shared<Stop>();
    std::thread([pipeline, stop, keepAlive = std::move(release.keepAlive)]() mutable {
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
        // Must follow the unref, since callbacks can use these objects until then.
        keepAlive.reset();
        std::lock_guard lock(stop->mutex);
        stop->done = true;
        stop->finished.notify_all();
    }).detach();
    std::unique_lock lock(stop->mutex);
    // The predicate also catches a stop that finished before the wait began.
    if (stop->finished.wait_for(lock, limit, [&] { return stop->done; }))
        return;
    lock.unlock();
    qWarning("[WebRTC] pipeline stop is stuck inside GStreamer; leaving it to finish in the background");
    if (release.whenStuck)
        release.whenStuck();
}

} // namespace veltrana::rtc
