#include "VeltranaPhone/platform/audio/PulseContextThread.h"

namespace veltrana {

PulseContextThread::PulseContextThread(const char *name, pa_context_notify_cb_t onState, void *userdata)
{
    m_loop = pa_threaded_mainloop_new();
    if (!m_loop)
        return;
    m_context = pa_context_new(pa_threaded_mainloop_get_api(m_loop), name);
    if (!m_context)
        return;
    pa_context_set_state_callback(m_context, onState, userdata);
    if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return;
    pa_threaded_mainloop_start(m_loop);
}

PulseContextThread::~PulseContextThread()
{
    if (m_loop)
        pa_threaded_mainloop_stop(m_loop);
    if (m_context) {
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
    }
    if (m_loop)
        pa_threaded_mainloop_free(m_loop);
}

} // namespace veltrana
