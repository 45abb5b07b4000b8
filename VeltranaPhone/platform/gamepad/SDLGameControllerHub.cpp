/*
 * Keeps a list of open SDL controllers in step with SDL's event queue and reports what changed.
 * Each pump() refreshes SDL, drains the controller events, opening or dropping devices as it goes,
 * then sends value changes and rumble. A wake handler adds device watching between pumps, and each
 * pump renews that watch for the devices now present. Controllers are looked up by SDL instance
 * id, since device indices shift as pads come and go.
 */
#include "VeltranaPhone/platform/gamepad/SDLGameControllerHub.h"

#include "VeltranaPhone/core/Logging.h"
#include "VeltranaPhone/platform/gamepad/ControllerDeviceWatch.h"
#include "VeltranaPhone/platform/gamepad/GamepadError.h"
#include "VeltranaPhone/platform/gamepad/VirtualControllerInput.h"

#include <algorithm>

namespace veltrana {

namespace {
constexpr Uint32 subsystems = SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER;
}

SDLGameControllerHub::SDLGameControllerHub()
{
    // The stream window has focus, not SDL; without this SDL would drop pad events.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    if (SDL_InitSubSystem(subsystems) != 0)
        throw GamepadError(GamepadError::Kind::subsystemUnavailable, QString::fromUtf8(SDL_GetError()));
    // Pads opened here cause no connected call, and their later added events are dropped in
    // open(); the owner finds them through controllers().
    for (int i = 0; i < SDL_NumJoysticks(); ++i)
        open(i);
}

SDLGameControllerHub::~SDLGameControllerHub()
{
    // Wakes stop first, then the hub lets go of its pads, so handles nobody else holds close while
    // SDL still runs.
    setWakeHandler({});
    m_controllers.clear();
    SDL_QuitSubSystem(subsystems);
}

std::vector<std::shared_ptr<GameController>> SDLGameControllerHub::controllers() const
{
    return {m_controllers.begin(), m_controllers.end()};
}

std::shared_ptr<SDLGameController> SDLGameControllerHub::open(int deviceIndex)
{
    if (!SDL_IsGameController(deviceIndex))
        return nullptr;
    if (find(SDL_JoystickGetDeviceInstanceID(deviceIndex)))
        return nullptr; // already open: SDL announces present devices once more after init
    SDL_GameController *raw = SDL_GameControllerOpen(deviceIndex);
    if (!raw) {
        qCWarning(lcInput).noquote() << "[Input] could not open controller:" << SDL_GetError();
        return nullptr;
    }
    auto controller = std::make_shared<SDLGameController>(raw);
    m_controllers.push_back(controller);
    // A virtual controller's owner announces its changes; every other one has a device to watch.
    if (!SDL_JoystickIsVirtual(deviceIndex)) {
        const char *path = SDL_GameControllerPath(raw);
        // A pad without a path still gets an entry, so the watch is told of every non-virtual
        // controller.
        m_devicePaths[controller->instanceId()] = path ? QString::fromUtf8(path) : QString();
    }
    return controller;
}

std::shared_ptr<SDLGameController> SDLGameControllerHub::find(SDL_JoystickID instanceId) const
{
    const auto it = std::find_if(m_controllers.begin(), m_controllers.end(),
                                 [&](const auto &c) { return c->instanceId() == instanceId; });
    return it == m_controllers.end() ? nullptr : *it;
}

void SDLGameControllerHub::pump()
{
    SDL_GameControllerUpdate();
    SDL_Event event;
    std::vector<std::shared_ptr<GameController>> changed;
    const auto noteChange = [&](SDL_JoystickID id) {
        // Ids without an open controller are ignored, and repeats collapse: ten stick events from
        // one pad leave one entry.
        if (auto controller = find(id); controller
            && std::find(changed.begin(), changed.end(), controller) == changed.end())
            changed.push_back(controller);
    };
    while (SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_CONTROLLERAXISMOTION, SDL_CONTROLLERTOUCHPADUP) > 0) {
        switch (event.type) {
        // Here the event's which is a device index; in the other cases below it is an instance id.
        case SDL_CONTROLLERDEVICEADDED:
            if (auto controller = open(event.cdevice.which); controller && m_handlers.connected)
                m_handlers.connected(controller);
            break;
        case SDL_CONTROLLERDEVICEREMOVED:
            if (auto controller = find(event.cdevice.which)) {
                std::erase(m_controllers, controller);
                m_devicePaths.erase(controller->instanceId());
                // A pad that moved and was unplugged within one pump reports only the disconnect;
                // the local pointer keeps it alive until that handler returns.
                std::erase(changed, controller);
                if (m_handlers.disconnected)
                    m_handlers.disconnected(controller);
            }
            break;
        case SDL_CONTROLLERAXISMOTION:
            noteChange(event.caxis.which);
            break;
        case SDL_CONTROLLERBUTTONDOWN:
        case SDL_CONTROLLERBUTTONUP:
            noteChange(event.cbutton.which);
            break;
        case SDL_CONTROLLERTOUCHPADDOWN:
        case SDL_CONTROLLERTOUCHPADMOTION:
        case SDL_CONTROLLERTOUCHPADUP:
            noteChange(event.ctouchpad.which);
            break;
        default:
            break;
        }
    }
    // Joystick-level events are not ours to read; left in the queue they would pile up.
    SDL_FlushEvents(SDL_JOYAXISMOTION, SDL_FINGERDOWN - 1);
    // One value-changed call per controller and pump: a read sees every element at once.
    if (m_handlers.valueChanged) {
        for (const auto &controller : changed)
            m_handlers.valueChanged(controller);
    }
    // Comes after the handlers, so rumble they request goes out in this same pump.
    for (const auto &controller : m_controllers)
        controller->applyPendingRumble();
    if (m_deviceWatch) {
        watchDevices();
        m_deviceWatch->rearm();
    }
}

void SDLGameControllerHub::setWakeHandler(WakeHandler wake)
{
    // The old connection and watch go before m_wake is replaced, because their callbacks call
    // m_wake unchecked and an empty std::function would throw. Call this on the pumping thread:
    // the new watch belongs to the thread that creates it.
    QObject::disconnect(m_virtualInput);
    m_deviceWatch.reset();
    m_everyOneWatched = false;
    m_wake = std::move(wake);
    if (!m_wake)
        return;
    m_deviceWatch = std::make_unique<ControllerDeviceWatch>([this] { m_wake(); });
    // Announced from whichever thread sets the values; delivered on ours.
    m_virtualInput = QObject::connect(&VirtualControllerInput::shared(), &VirtualControllerInput::changed,
                                      m_deviceWatch.get(), [this] { m_wake(); });
    watchDevices();
}

void SDLGameControllerHub::watchDevices()
{
    // The answer feeds wakesOnInput(), so it is refreshed at each pump, when the set of devices
    // may have changed.
    m_everyOneWatched = m_deviceWatch->watch(m_devicePaths);
}

} // namespace veltrana
