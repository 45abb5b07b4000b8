#include "VeltranaPhone/platform/audio/PulseStreamLatency.h"

#include "VeltranaPhone/platform/audio/PulseContextThread.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>

namespace veltrana {

namespace {
constexpr std::int64_t none = -1;

// Whether a stream's client is this process.
bool ours(pa_proplist *properties)
{
    const char *pid = properties ? pa_proplist_gets(properties, PA_PROP_APPLICATION_PROCESS_ID) : nullptr;
    return pid && std::to_string(::getpid()) == pid;
}

std::optional<double> seconds(const std::atomic<std::int64_t> &microseconds)
{
    const std::int64_t value = microseconds.load(std::memory_order_relaxed);
    return value < 0 ? std::nullopt : std::optional<double>(double(value) / 1e6);
}
} // namespace

struct PulseStreamLatency::State
{
    std::atomic<bool> ready{false};
    std::atomic<bool> asking{false};
    std::atomic<std::int64_t> playbackUs{none};
    std::atomic<std::int64_t> captureUs{none};
    // Gathered while one answer's list comes in; the server's thread only.
    std::int64_t playbackFound = none;
    std::int64_t captureFound = none;
    std::string defaultSink;
    int pendingLists = 0;
    // Last: its thread stops before anything its callbacks reach goes.
    std::unique_ptr<PulseContextThread> pulse;

    void finishList()
    {
        if (--pendingLists > 0)
            return;
        playbackUs.store(playbackFound, std::memory_order_relaxed);
        captureUs.store(captureFound, std::memory_order_relaxed);
        asking.store(false, std::memory_order_release);
    }

    static void onSinkInput(pa_context *, const pa_sink_input_info *info, int eol, void *data)
    {
        auto *state = static_cast<State *>(data);
        if (eol) {
            state->finishList();
            return;
        }
        // The longest of our playing streams: the game's audio is the one that is heard.
        if (info && !info->corked && ours(info->proplist))
            state->playbackFound = std::max<std::int64_t>(state->playbackFound, info->buffer_usec + info->sink_usec);
    }
    static void onSourceOutput(pa_context *, const pa_source_output_info *info, int eol, void *data)
    {
        auto *state = static_cast<State *>(data);
        if (eol) {
            state->finishList();
            return;
        }
        if (info && !info->corked && ours(info->proplist))
            state->captureFound = std::max<std::int64_t>(state->captureFound, info->buffer_usec + info->source_usec);
    }
    static void onDefaultSink(pa_context *, const pa_sink_info *info, int eol, void *data)
    {
        auto *state = static_cast<State *>(data);
        if (eol) {
            state->finishList();
            return;
        }
        // Before any stream plays, the output device's own delay is what a stream would meet.
        if (info && state->playbackFound == none)
            state->playbackFound = std::int64_t(info->latency ? info->latency : info->configured_latency);
    }
    static void onServerInfo(pa_context *context, const pa_server_info *info, void *data)
    {
        auto *state = static_cast<State *>(data);
        state->defaultSink = info && info->default_sink_name ? info->default_sink_name : "";
        state->ask(context);
    }
    // Runs on the server's thread (or under its lock).
    void ask(pa_context *on)
    {
        playbackFound = captureFound = none;
        pendingLists = 2;
        if (pa_operation *o = pa_context_get_sink_input_info_list(on, &State::onSinkInput, this))
            pa_operation_unref(o);
        else
            --pendingLists;
        if (pa_operation *o = pa_context_get_source_output_info_list(on, &State::onSourceOutput, this))
            pa_operation_unref(o);
        else
            --pendingLists;
        // Asked last, so it answers after both lists and only fills in for a missing stream.
        if (!defaultSink.empty()) {
            ++pendingLists;
            if (pa_operation *o = pa_context_get_sink_info_by_name(on, defaultSink.c_str(), &State::onDefaultSink, this))
                pa_operation_unref(o);
            else
                --pendingLists;
        }
        if (pendingLists == 0) {
            ++pendingLists;
            finishList();
        }
    }
    static void onContextState(pa_context *context, void *data)
    {
        auto *state = static_cast<State *>(data);
        switch (pa_context_get_state(context)) {
        case PA_CONTEXT_READY:
            state->ready = true;
            // A first answer at once, so the first reader already has one.
            if (!state->asking.exchange(true)) {
                if (pa_operation *o = pa_context_get_server_info(context, &State::onServerInfo, state))
                    pa_operation_unref(o);
                else
                    state->asking = false;
            }
            break;
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            state->ready = false;
            state->asking = false;
            break;
        default:
            break;
        }
    }
};

PulseStreamLatency::PulseStreamLatency() : m_state(std::make_unique<State>())
{
    m_state->pulse = std::make_unique<PulseContextThread>("Veltrana stream latency", &State::onContextState, m_state.get());
}

PulseStreamLatency::~PulseStreamLatency() { m_state->pulse.reset(); }

void PulseStreamLatency::refresh()
{
    pa_threaded_mainloop *loop = m_state->pulse->loop();
    if (!m_state->ready || !loop)
        return;
    // One question at a time: a reader polling faster than the server answers asks nothing more.
    if (m_state->asking.exchange(true, std::memory_order_acq_rel))
        return;
    pa_threaded_mainloop_lock(loop);
    // The default sink may have moved since the last answer.
    if (pa_operation *o = pa_context_get_server_info(m_state->pulse->context(), &State::onServerInfo, m_state.get()))
        pa_operation_unref(o);
    else
        m_state->asking = false;
    pa_threaded_mainloop_unlock(loop);
}

std::optional<double> PulseStreamLatency::playbackSeconds() const { return seconds(m_state->playbackUs); }

std::optional<double> PulseStreamLatency::captureSeconds() const { return seconds(m_state->captureUs); }

} // namespace veltrana
