#pragma once

#include <pulse/pulseaudio.h>

namespace veltrana {

// A libpulse context on a threaded main loop of its own: connected when made (never spawning a
// sound server: without one there is nothing to follow or measure), stopped and freed when it
// goes. `onState` runs on the loop's thread for every state of the context.
class PulseContextThread
{
public:
    PulseContextThread(const char *name, pa_context_notify_cb_t onState, void *userdata);
    ~PulseContextThread();
    PulseContextThread(const PulseContextThread &) = delete;
    PulseContextThread &operator=(const PulseContextThread &) = delete;

    // Null when libpulse could not make them.
    [[nodiscard]] pa_threaded_mainloop *loop() const { return m_loop; }
    [[nodiscard]] pa_context *context() const { return m_context; }

private:
    pa_threaded_mainloop *m_loop = nullptr;
    pa_context *m_context = nullptr;
};

} // namespace veltrana
