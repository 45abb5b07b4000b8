/*
 * Keeps one set of totals behind one mutex. Both are function-local statics, so they are built on
 * first use, whichever thread comes first. An increment and a snapshot each hold the mutex for
 * their whole work, so a snapshot is one consistent set of values, with no update half done.
 */
#include "VeltranaPhone/media/StreamHealthCounters.h"

#include <mutex>

namespace veltrana {

namespace {

std::mutex &countersLock()
{
    static std::mutex lock;
    return lock;
}

StreamHealthCounterValues &counters()
{
    static StreamHealthCounterValues values;
    return values;
}

// The reference points into the shared totals, so the caller must hold the lock until it has
// finished with it.
std::int64_t &field(StreamHealthCounterValues &values, StreamHealthCounter counter)
{
    switch (counter) {
    case StreamHealthCounter::decoderOutputErrors: return values.decoderOutputErrors;
    case StreamHealthCounter::decoderSessionRebuilds: return values.decoderSessionRebuilds;
    case StreamHealthCounter::decoderFormatReuses: return values.decoderFormatReuses;
    case StreamHealthCounter::decoderMalfunctions: return values.decoderMalfunctions;
    case StreamHealthCounter::rendererFailures: return values.rendererFailures;
    case StreamHealthCounter::rendererFlushes: return values.rendererFlushes;
    case StreamHealthCounter::softwareDecodedFrames: return values.softwareDecodedFrames;
    }
    return values.decoderOutputErrors;
}

} // namespace

void StreamHealthCounters::increment(StreamHealthCounter counter)
{
    const std::lock_guard guard(countersLock());
    ++field(counters(), counter);
}

StreamHealthCounterValues StreamHealthCounters::snapshot()
{
    const std::lock_guard guard(countersLock());
    return counters();
}

} // namespace veltrana
