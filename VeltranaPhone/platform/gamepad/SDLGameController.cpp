/*
 * Wraps one open SDL controller handle and translates its state into device-neutral readings. Each
 * read() asks SDL for the current values, which SDL refreshes in the hub's pump, so no reading is
 * cached here. Rumble takes two steps: setRumble() stores a request under a lock from any thread,
 * and applyPendingRumble() passes it to SDL when the hub pumps. The object owns the handle and
 * closes it when destroyed.
 */
#include "VeltranaPhone/platform/gamepad/SDLGameController.h"

#include <algorithm>
#include <cmath>

namespace veltrana {

namespace {

GameControllerKind kindOf(SDL_GameController *controller)
{
    switch (SDL_GameControllerGetType(controller)) {
    case SDL_CONTROLLER_TYPE_PS4: return GameControllerKind::dualShock;
    case SDL_CONTROLLER_TYPE_PS5: return GameControllerKind::dualSense;
    default: return GameControllerKind::standard;
    }
}

float stick(SDL_GameController *controller, SDL_GameControllerAxis axis, bool invert)
{
    // SDL gives -32768...32767 with down positive; ours is -1...1 with up positive.
    const float value = float(SDL_GameControllerGetAxis(controller, axis)) / 32767.0f;
    // Full up is raw -32768 and comes out as about 1.00003, so callers must tolerate a hair beyond
    // 1.
    return invert ? -value : value;
}

// SDL caps one rumble request at 65,535 ms; a held rumble is renewed well before that.
constexpr std::uint64_t rumbleRenewalMs = 30'000;
constexpr Uint32 rumbleDurationMs = 0xFFFF;

} // namespace

// Takes over an open, non-null handle. Id, name and kind are read once, so their getters need no
// SDL call afterwards.
SDLGameController::SDLGameController(SDL_GameController *controller)
    : m_controller(controller),
      m_instanceId(SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(controller))),
      m_name(QString::fromUtf8(SDL_GameControllerName(controller))),
      m_kind(kindOf(controller))
{
}

SDLGameController::~SDLGameController()
{
    // Runs when the last shared_ptr goes, which may be a copy held outside the hub.
    SDL_GameControllerClose(m_controller);
}

bool SDLGameController::hasOptionsButton() const
{
    return SDL_GameControllerHasButton(m_controller, SDL_CONTROLLER_BUTTON_BACK);
}

bool SDLGameController::hasStickButtons() const
{
    return SDL_GameControllerHasButton(m_controller, SDL_CONTROLLER_BUTTON_LEFTSTICK)
        && SDL_GameControllerHasButton(m_controller, SDL_CONTROLLER_BUTTON_RIGHTSTICK);
}

bool SDLGameController::hasTouchpad() const
{
    return SDL_GameControllerGetNumTouchpads(m_controller) > 0
        && SDL_GameControllerGetNumTouchpadFingers(m_controller, 0) > 0;
}

SDLGameController::TouchpadPosition SDLGameController::touchpadPosition(Uint8 state, float x, float y)
{
    // A lifted finger keeps its last position in SDL; for us it is the centre, as on a pad whose
    // touch ended. Odd device values are clamped so the pointer never jumps off the surface.
    if (state == 0 || !std::isfinite(x) || !std::isfinite(y))
        return {};
    // SDL's y grows downwards, hence the flip: x 0.25, y 0.25 becomes -0.5, 0.5, in the upper left
    // quarter.
    return {std::clamp(x, 0.0f, 1.0f) * 2.0f - 1.0f, 1.0f - std::clamp(y, 0.0f, 1.0f) * 2.0f};
}

GameControllerReading SDLGameController::read() const
{
    const auto pressed = [this](SDL_GameControllerButton button) {
        return SDL_GameControllerGetButton(m_controller, button) != 0;
    };
    GameControllerReading r;
    r.dpadUp = pressed(SDL_CONTROLLER_BUTTON_DPAD_UP);
    r.dpadDown = pressed(SDL_CONTROLLER_BUTTON_DPAD_DOWN);
    r.dpadLeft = pressed(SDL_CONTROLLER_BUTTON_DPAD_LEFT);
    r.dpadRight = pressed(SDL_CONTROLLER_BUTTON_DPAD_RIGHT);
    r.a = pressed(SDL_CONTROLLER_BUTTON_A);
    r.b = pressed(SDL_CONTROLLER_BUTTON_B);
    r.x = pressed(SDL_CONTROLLER_BUTTON_X);
    r.y = pressed(SDL_CONTROLLER_BUTTON_Y);
    r.menu = pressed(SDL_CONTROLLER_BUTTON_START);
    r.options = pressed(SDL_CONTROLLER_BUTTON_BACK);
    r.leftShoulder = pressed(SDL_CONTROLLER_BUTTON_LEFTSHOULDER);
    r.rightShoulder = pressed(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER);
    r.leftThumb = pressed(SDL_CONTROLLER_BUTTON_LEFTSTICK);
    r.rightThumb = pressed(SDL_CONTROLLER_BUTTON_RIGHTSTICK);
    r.leftStickX = stick(m_controller, SDL_CONTROLLER_AXIS_LEFTX, false);
    r.leftStickY = stick(m_controller, SDL_CONTROLLER_AXIS_LEFTY, true);
    r.rightStickX = stick(m_controller, SDL_CONTROLLER_AXIS_RIGHTX, false);
    r.rightStickY = stick(m_controller, SDL_CONTROLLER_AXIS_RIGHTY, true);
    r.leftTrigger = float(SDL_GameControllerGetAxis(m_controller, SDL_CONTROLLER_AXIS_TRIGGERLEFT)) / 32767.0f;
    r.rightTrigger = float(SDL_GameControllerGetAxis(m_controller, SDL_CONTROLLER_AXIS_TRIGGERRIGHT)) / 32767.0f;
    r.touchpadButton = pressed(SDL_CONTROLLER_BUTTON_TOUCHPAD);
    Uint8 state = 0;
    float x = 0;
    float y = 0;
    float pressure = 0;
    // The finger call returns 0 on success; without a touchpad or on failure, the reading keeps
    // its 0, 0 centre.
    if (SDL_GameControllerGetNumTouchpads(m_controller) > 0
        && SDL_GameControllerGetTouchpadFinger(m_controller, 0, 0, &state, &x, &y, &pressure) == 0) {
        const TouchpadPosition p = touchpadPosition(state, x, y);
        r.touchpadX = p.x;
        r.touchpadY = p.y;
    }
    return r;
}

bool SDLGameController::hasRumble() const
{
    return SDL_GameControllerHasRumble(m_controller);
}

void SDLGameController::setRumble(std::uint16_t lowFrequency, std::uint16_t highFrequency)
{
    // Only the newest pair is kept: on an idle pad, a rumble set and cleared again between two
    // pumps never reaches the motors.
    std::lock_guard lock(m_rumbleLock);
    m_requested = {lowFrequency, highFrequency};
}

void SDLGameController::setPlayerIndex(std::optional<int> index)
{
    // SDL takes -1 as no player, which currentPlayerIndex() turns back into none.
    SDL_GameControllerSetPlayerIndex(m_controller, index.value_or(-1));
}

std::optional<int> SDLGameController::currentPlayerIndex() const
{
    const int index = SDL_GameControllerGetPlayerIndex(m_controller);
    if (index < 0)
        return std::nullopt;
    return index;
}

void SDLGameController::applyPendingRumble()
{
    Rumble requested;
    {
        // Copying under the lock keeps both strengths from the same request, and releasing it
        // before the SDL call keeps setRumble() callers from waiting on the device.
        std::lock_guard lock(m_rumbleLock);
        requested = m_requested;
    }
    const std::uint64_t now = SDL_GetTicks64();
    const bool running = m_applied != Rumble{};
    // An unchanged request is skipped unless a running one is due for renewal: a rumble applied at
    // 1,000 ms goes out again at the first pump from 31,000 ms on. A stopped rumble is not
    // renewed, since silence has no duration to run out.
    if (requested == m_applied && !(running && now - m_appliedAtMs >= rumbleRenewalMs))
        return;
    SDL_GameControllerRumble(m_controller, requested.low, requested.high, rumbleDurationMs);
    m_applied = requested;
    m_appliedAtMs = now;
}

} // namespace veltrana
