#include "VeltranaPhone/platform/audio/PulseServerWatcher.h"

#include <pulse/pulseaudio.h>

#include <atomic>

namespace veltrana {

struct PulseServerWatcher::State
{
    ChangeHandler handler;
    pa_threaded_mainloop *loop = nullptr;
    pa_context *context = nullptr;
    std::atomic<bool> connected{false};

    static void onServerInfo(pa_context *, const pa_server_info *info, void *data)
    {
        auto *state = static_cast<State *>(data);
        if (!info)
            return;
        state->handler({QString::fromUtf8(info->default_sink_name ? info->default_sink_name : ""),
                        QString::fromUtf8(info->default_source_name ? info->default_source_name : "")});
    }
    void queryServer()
    {
        if (pa_operation *operation = pa_context_get_server_info(context, &State::onServerInfo, this))
            pa_operation_unref(operation);
    }
    static void onEvent(pa_context *, pa_subscription_event_type_t, uint32_t, void *data)
    {
        static_cast<State *>(data)->queryServer();
    }
    static void onContextState(pa_context *context, void *data)
    {
        auto *state = static_cast<State *>(data);
        switch (pa_context_get_state(context)) {
        case PA_CONTEXT_READY: {
            state->connected = true;
            pa_context_set_subscribe_callback(context, &State::onEvent, state);
            const auto mask = pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE
                                                     | PA_SUBSCRIPTION_MASK_SERVER);
            if (pa_operation *operation = pa_context_subscribe(context, mask, nullptr, nullptr))
                pa_operation_unref(operation);
            state->queryServer();
            pa_threaded_mainloop_signal(state->loop, 0);
            break;
        }
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            state->connected = false;
            pa_threaded_mainloop_signal(state->loop, 0);
            break;
        default:
            break;
        }
    }
};

PulseServerWatcher::PulseServerWatcher(ChangeHandler handler) : m_state(std::make_unique<State>())
{
    m_state->handler = std::move(handler);
    m_state->loop = pa_threaded_mainloop_new();
    if (!m_state->loop)
        return;
    pa_mainloop_api *api = pa_threaded_mainloop_get_api(m_state->loop);
    m_state->context = pa_context_new(api, "Veltrana route watcher");
    if (!m_state->context)
        return;
    pa_context_set_state_callback(m_state->context, &State::onContextState, m_state.get());
    // Never spawn a server of our own: no server means no routes to follow.
    if (pa_context_connect(m_state->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return;
    pa_threaded_mainloop_start(m_state->loop);
}

PulseServerWatcher::~PulseServerWatcher()
{
    if (m_state->loop)
        pa_threaded_mainloop_stop(m_state->loop);
    if (m_state->context) {
        pa_context_disconnect(m_state->context);
        pa_context_unref(m_state->context);
    }
    if (m_state->loop)
        pa_threaded_mainloop_free(m_state->loop);
}

bool PulseServerWatcher::isConnected() const { return m_state->connected; }

} // namespace veltrana
