#include "VeltranaPhone/platform/audio/PulseServerWatcher.h"

#include "VeltranaPhone/platform/audio/PulseContextThread.h"

#include <atomic>
#include <memory>

namespace veltrana {

struct PulseServerWatcher::State
{
    ChangeHandler handler;
    std::atomic<bool> connected{false};
    // Last: its thread stops before anything its callbacks reach goes.
    std::unique_ptr<PulseContextThread> pulse;

    static void onServerInfo(pa_context *, const pa_server_info *info, void *data)
    {
        auto *state = static_cast<State *>(data);
        if (!info)
            return;
        state->handler({QString::fromUtf8(info->default_sink_name ? info->default_sink_name : ""),
                        QString::fromUtf8(info->default_source_name ? info->default_source_name : "")});
    }
    // Called back with the context itself: the callbacks may run before `pulse` is set.
    void queryServer(pa_context *context)
    {
        if (pa_operation *operation = pa_context_get_server_info(context, &State::onServerInfo, this))
            pa_operation_unref(operation);
    }
    static void onEvent(pa_context *context, pa_subscription_event_type_t, uint32_t, void *data)
    {
        static_cast<State *>(data)->queryServer(context);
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
            state->queryServer(context);
            break;
        }
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            state->connected = false;
            break;
        default:
            break;
        }
    }
};

PulseServerWatcher::PulseServerWatcher(ChangeHandler handler) : m_state(std::make_unique<State>())
{
    m_state->handler = std::move(handler);
    m_state->pulse = std::make_unique<PulseContextThread>("Veltrana route watcher", &State::onContextState, m_state.get());
}

PulseServerWatcher::~PulseServerWatcher() { m_state->pulse.reset(); }

bool PulseServerWatcher::isConnected() const { return m_state->connected; }

} // namespace veltrana
