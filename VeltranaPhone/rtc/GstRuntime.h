#pragma once

// GLib names struct fields after Qt's keyword macros; GStreamer code of ours never uses them.
#undef signals
#undef slots
#undef emit
#include <gst/gst.h>

#include <chrono>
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

// Sets the pipeline to NULL and drops the caller's reference, waiting at most `limit`.
// GStreamer 1.22's sctpdec can deadlock while its source pads deactivate (a pad task blocked in
// its data queue holds the stream lock the state change waits for); the stop runs on a thread of
// its own, and when it has not finished in time the pipeline is left to finish (or not) in the
// background instead of freezing the caller.
void stopPipelineBounded(GstElement *pipeline, std::chrono::milliseconds limit = std::chrono::seconds(3));

} // namespace veltrana::rtc
