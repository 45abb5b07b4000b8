#include "VeltranaPhone/rtc/GstRuntime.h"

#include "VeltranaPhone/rtc/RtcError.h"

#include <mutex>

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
        gst_object_unref(factory);
    }
}

GstElement *makeElement(const char *factory, const char *name)
{
    GstElement *element = gst_element_factory_make(factory, name);
    if (!element)
        throw RtcError(RtcError::Kind::pipelineUnavailable, factory);
    return element;
}

} // namespace veltrana::rtc
