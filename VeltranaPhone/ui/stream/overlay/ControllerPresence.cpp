#include "VeltranaPhone/ui/stream/overlay/ControllerPresence.h"

#include <SDL.h>

namespace veltrana {

SDLControllerPresence::SDLControllerPresence(QObject *parent) : ControllerPresence(parent)
{
    // Reference-counted by SDL, so the input sender's hub and this share one subsystem.
    m_initialised = SDL_InitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER) == 0;
    m_timer.setInterval(pollIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &SDLControllerPresence::poll);
    if (m_initialised) {
        poll();
        m_timer.start();
    }
}

SDLControllerPresence::~SDLControllerPresence()
{
    if (m_initialised)
        SDL_QuitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER);
}

void SDLControllerPresence::poll()
{
    int count = 0;
    SDL_LockJoysticks();
    const int devices = SDL_NumJoysticks();
    for (int i = 0; i < devices; ++i) {
        // Only devices SDL maps as game controllers have the full button and stick layout.
        if (SDL_IsGameController(i))
            ++count;
    }
    SDL_UnlockJoysticks();
    const bool changed = (count > 0) != (m_count > 0);
    m_count = count;
    if (changed)
        Q_EMIT controllersChanged();
}

} // namespace veltrana
