/*
 * Taps the first open controller that has motors, going straight to SDL rather than through a hub.
 */
#include "VeltranaPhone/platform/haptics/SDLControllerImpactFeedback.h"

#include "VeltranaPhone/platform/haptics/RumbleImpactFeedback.h"

#include <SDL.h>

namespace veltrana {

SDLControllerImpactFeedback::SDLControllerImpactFeedback(std::chrono::milliseconds duration) : m_duration(duration) {}

void SDLControllerImpactFeedback::impactOccurred()
{
    // Without SDL's controller support nobody holds a pad to tap with.
    if (SDL_WasInit(SDL_INIT_GAMECONTROLLER) == 0)
        return;
    // The lock keeps the device list from changing between the count and the index lookups.
    SDL_LockJoysticks();
    for (int i = 0; i < SDL_NumJoysticks(); ++i) {
        SDL_GameController *pad = SDL_GameControllerFromInstanceID(SDL_JoystickGetDeviceInstanceID(i));
        // Null means that nobody has this device open as a controller.
        if (!pad || !SDL_GameControllerHasRumble(pad))
            continue;
        SDL_GameControllerRumble(pad, 0, RumbleImpactFeedback::strength, Uint32(m_duration.count()));
        break;
    }
    SDL_UnlockJoysticks();
}

} // namespace veltrana
