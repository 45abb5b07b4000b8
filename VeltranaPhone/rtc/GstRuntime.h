#pragma once

// GLib names struct fields after Qt's keyword macros; GStreamer code of ours never uses them.
#undef signals
#undef slots
#undef emit
#include <gst/gst.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace veltrana::rtc {

// gst_init once per process; throws RtcError(pipelineUnavailable) naming a missing element.
void ensureGstInitialised();
void requireGstElements(std::initializer_list<const char *> names);

struct GstObjectUnref
{
    void operator()(gpointer object) const
    {
        if (object)
            gst_object_unref(object);
    }
};
template <typename T>
using GstRef = std::unique_ptr<T, GstObjectUnref>;

[[nodiscard]] GstElement *makeElement(const char *factory, const char *name = nullptr);

// What a stopping pipeline still borrows from its owner, and what to give back early when the
// stop gets stuck.
struct PipelineRelease
{
    // Objects the pipeline's callbacks point at: kept until the pipeline is really gone, so a
    // pipeline left behind never calls into freed memory.
    std::shared_ptr<void> keepAlive;
    // Runs on the caller's thread when the stop has not finished in time: frees what the pipeline
    // holds outside itself (its sockets) while the rest stays behind.
    std::function<void()> whenStuck;
};

// Sets the pipeline to NULL and drops the caller's reference, waiting at most `limit`.
// GStreamer 1.22's sctpdec can deadlock while its source pads deactivate (a pad task blocked in
// its data queue holds the stream lock the state change waits for); the stop runs on a thread of
// its own, and when it has not finished in time the pipeline is left to finish (or not) in the
// background instead of freezing the caller. What it left behind then is its memory, its thread
// and whatever `release.keepAlive` holds.
void stopPipelineBounded(GstElement *pipeline, std::chrono::milliseconds limit = std::chrono::seconds(3),
                         PipelineRelease release = {});

} // namespace veltrana::rtc
