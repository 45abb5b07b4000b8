/*
 * Sets the wide replay window on an element made by the srtpdec factory, and leaves null,
 * factoryless and other elements untouched.
 */
#include "VeltranaPhone/rtc/SrtpReplayWindow.h"

namespace veltrana::rtc {

void widenSrtpReplayWindow(GstElement *element)
{
    GstElementFactory *factory = element ? gst_element_get_factory(element) : nullptr;
    if (factory && g_strcmp0(GST_OBJECT_NAME(factory), "srtpdec") == 0
        && g_object_class_find_property(G_OBJECT_GET_CLASS(element), "replay-window-size"))
        g_object_set(element, "replay-window-size", guint(srtpReplayWindow), nullptr);
}

} // namespace veltrana::rtc
