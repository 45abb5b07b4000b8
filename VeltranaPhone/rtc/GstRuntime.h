#pragma once

// GLib names struct fields after Qt's keyword macros; GStreamer code of ours never uses them.
#undef signals
#undef slots
#undef emit
#include <gst/gst.h>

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

} // namespace veltrana::rtc
