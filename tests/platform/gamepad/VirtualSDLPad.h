#pragma once

#include "VeltranaPhone/platform/gamepad/VirtualControllerInput.h"

#include <SDL.h>

#include <QByteArray>
#include <QtGlobal>

#include <bit>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace veltrana::test {

// SDL must not look for real devices or a display while tests run.
inline void prepareSDLForTests()
{
    qputenv("SDL_VIDEODRIVER", "dummy");
    qputenv("SDL_JOYSTICK_DISABLE_UDEV", "1");
    SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI, "0");
}

// A real SDL virtual game controller: it shows up through SDL's GameController API like a
// plugged-in pad, takes button and axis values, and records the rumble SDL hands it. Like any owner
// of a virtual joystick it announces each change, as a device node would by becoming readable.
class VirtualSDLPad
{
public:
    struct Options
    {
        std::uint16_t vendor = 0x045E; // an Xbox 360 pad
        std::uint16_t product = 0x028E;
        const char *name = "Veltrana Test Pad";
        bool withBackButton = true;
    };

    VirtualSDLPad() : VirtualSDLPad(Options{}) {}
    explicit VirtualSDLPad(Options options)
    {
        m_buttonMask = (1u << SDL_CONTROLLER_BUTTON_MAX) - 1;
        // Only the classic buttons: the rest (paddles, touchpad) have no place in our reading.
        m_buttonMask &= (1u << (SDL_CONTROLLER_BUTTON_DPAD_RIGHT + 1)) - 1;
        if (!options.withBackButton)
            m_buttonMask &= ~(1u << SDL_CONTROLLER_BUTTON_BACK);
        SDL_VirtualJoystickDesc desc;
        SDL_zero(desc);
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        desc.naxes = SDL_CONTROLLER_AXIS_MAX;
        desc.nbuttons = Uint16(std::popcount(m_buttonMask));
        desc.vendor_id = options.vendor;
        desc.product_id = options.product;
        desc.button_mask = m_buttonMask;
        desc.axis_mask = (1u << SDL_CONTROLLER_AXIS_MAX) - 1;
        desc.name = options.name;
        desc.userdata = this;
        desc.Rumble = &VirtualSDLPad::onRumble;
        const int index = SDL_JoystickAttachVirtualEx(&desc);
        m_instanceId = SDL_JoystickGetDeviceInstanceID(index);
        m_joystick = SDL_JoystickOpen(index);
        VirtualControllerInput::shared().announce();
    }

    ~VirtualSDLPad()
    {
        unplug();
        closeHandle();
    }
    VirtualSDLPad(const VirtualSDLPad &) = delete;
    VirtualSDLPad &operator=(const VirtualSDLPad &) = delete;

    [[nodiscard]] bool attached() const { return m_joystick != nullptr; }

    void unplug()
    {
        for (int i = 0; i < SDL_NumJoysticks(); ++i) {
            if (SDL_JoystickGetDeviceInstanceID(i) == m_instanceId) {
                closeHandle();
                SDL_JoystickDetachVirtual(i);
                VirtualControllerInput::shared().announce();
                return;
            }
        }
    }

    void setButton(SDL_GameControllerButton button, bool pressed)
    {
        // Joystick buttons are numbered over the buttons the mask declares.
        const int index = std::popcount(m_buttonMask & ((1u << button) - 1));
        SDL_JoystickSetVirtualButton(m_joystick, index, pressed ? 1 : 0);
        VirtualControllerInput::shared().announce();
    }
    void setAxis(SDL_GameControllerAxis axis, Sint16 value)
    {
        SDL_JoystickSetVirtualAxis(m_joystick, axis, value);
        VirtualControllerInput::shared().announce();
    }

    [[nodiscard]] std::vector<std::pair<Uint16, Uint16>> rumble() const
    {
        std::lock_guard lock(m_lock);
        return m_rumble;
    }

private:
    // Closed once, and only while SDL still holds it: SDL frees every joystick when its subsystem
    // quits, which a test may do before its pad goes out of scope.
    void closeHandle()
    {
        if (m_joystick && SDL_JoystickFromInstanceID(m_instanceId) == m_joystick)
            SDL_JoystickClose(m_joystick);
        m_joystick = nullptr;
    }

    static int SDLCALL onRumble(void *userdata, Uint16 low, Uint16 high)
    {
        auto *self = static_cast<VirtualSDLPad *>(userdata);
        std::lock_guard lock(self->m_lock);
        self->m_rumble.emplace_back(low, high);
        return 0;
    }

    Uint32 m_buttonMask = 0;
    SDL_JoystickID m_instanceId = -1;
    SDL_Joystick *m_joystick = nullptr;
    mutable std::mutex m_lock;
    std::vector<std::pair<Uint16, Uint16>> m_rumble;
};

} // namespace veltrana::test
