/*
 * Pairs each buffer entering a decoder's sink pad with the picture of equal PTS leaving its source
 * pad, and adds the time between to one total. The two probes of a decoder share one list of entry
 * times behind a mutex, since its pads may run on different threads. Each decoder has its own
 * list, while the total is atomic and common to them.
 */
#include "VeltranaPhone/rtc/StackDecodeTiming.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>

namespace veltrana::rtc {

namespace {

std::atomic<std::int64_t> &totalNanoseconds()
{
    static std::atomic<std::int64_t> total{0};
    return total;
}

struct Entries
{
    std::mutex mutex;
    std::deque<std::pair<GstClockTime, std::chrono::steady_clock::time_point>> entered;
};

GstPadProbeReturn onEnter(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    auto &entries = **static_cast<std::shared_ptr<Entries> *>(data);
    const GstClockTime pts = GST_BUFFER_PTS(GST_PAD_PROBE_INFO_BUFFER(info));
    const std::lock_guard lock(entries.mutex);
    entries.entered.emplace_back(pts, std::chrono::steady_clock::now());
    // Bounds the list when pictures never come out: the 65th entry pushes out the oldest.
    if (entries.entered.size() > 64)
        entries.entered.pop_front();
    return GST_PAD_PROBE_OK;
}

GstPadProbeReturn onLeave(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    auto &entries = **static_cast<std::shared_ptr<Entries> *>(data);
    const GstClockTime pts = GST_BUFFER_PTS(GST_PAD_PROBE_INFO_BUFFER(info));
    const auto now = std::chrono::steady_clock::now();
    const std::lock_guard lock(entries.mutex);
    // Searches from the newest entry, so of two with an equal PTS the later one counts.
    const auto found = std::find_if(entries.entered.rbegin(), entries.entered.rend(),
                                    [pts](const auto &entry) { return entry.first == pts; });
    if (found == entries.entered.rend())
        return GST_PAD_PROBE_OK;
    totalNanoseconds() += std::chrono::duration_cast<std::chrono::nanoseconds>(now - found->second).count();
    // `found.base()` points one past the match, so the match and all entries before it go: with 1,
    // 2, 3 waiting, picture 2 leaves only 3.
    entries.entered.erase(entries.entered.begin(), found.base());
    return GST_PAD_PROBE_OK;
}

} // namespace

void timeStackDecoder(GstElement *decoder)
{
    GstPad *sink = gst_element_get_static_pad(decoder, "sink");
    GstPad *source = gst_element_get_static_pad(decoder, "src");
    if (sink && source) {
        const auto entries = std::make_shared<Entries>();
        const auto release = [](gpointer data) { delete static_cast<std::shared_ptr<Entries> *>(data); };
        // Each probe owns a heap-held shared_ptr that `release` deletes with the probe.
        gst_pad_add_probe(sink, GST_PAD_PROBE_TYPE_BUFFER, onEnter, new std::shared_ptr<Entries>(entries), release);
        gst_pad_add_probe(source, GST_PAD_PROBE_TYPE_BUFFER, onLeave, new std::shared_ptr<Entries>(entries), release);
    }
    if (sink)
        gst_object_unref(sink);
    if (source)
        gst_object_unref(source);
}

double stackDecodeSeconds() { return double(totalNanoseconds().load()) / 1e9; }

} // namespace veltrana::rtc
