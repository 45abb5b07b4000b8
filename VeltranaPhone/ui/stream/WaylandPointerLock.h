#pragma once

#include "VeltranaPhone/ui/stream/PointerLock.h"

#include <cstdint>
#include <memory>

struct wl_display;
struct wl_registry;
struct wl_pointer;
struct wl_seat;
struct zwp_locked_pointer_v1;
struct zwp_pointer_constraints_v1;
struct zwp_relative_pointer_manager_v1;
struct zwp_relative_pointer_v1;

namespace veltrana {

// Locks the pointer to a window of Qt's Wayland platform and reports the mouse's unaccelerated
// motion, through the compositor's pointer-constraints and relative-pointer protocols. It shares
// Qt's connection: its objects sit on Qt's default event queue, so their events arrive on the main
// thread whenever Qt reads the display. The compositor's globals are looked up on the first lock;
// a compositor without them, or a seat without a pointer, makes every lock fail (logged once).
class WaylandPointerLock final : public PointerLock
{
public:
    // None unless the application runs on Qt's Wayland platform.
    [[nodiscard]] static std::unique_ptr<WaylandPointerLock> forApplication();
    ~WaylandPointerLock() override;

    [[nodiscard]] bool lock(QWindow &window, Events events) override;
    void unlock() override;

    // For the listeners, which are plain functions.
    void lockedByCompositor();
    void unlockedByCompositor();
    void relativeMotion(double dx, double dy);
    void announced(wl_registry *registry, std::uint32_t name, const char *interface, std::uint32_t version);
    void seatCapabilities(std::uint32_t capabilities) { m_seatCapabilities = capabilities; }

private:
    explicit WaylandPointerLock(wl_display *display) : m_display(display) {}
    // Once: true when everything a lock needs is there.
    bool findGlobals();
    void destroyGlobals();

    wl_display *m_display;
    enum class Globals { unknown, present, missing } m_globals = Globals::unknown;
    wl_seat *m_seat = nullptr;
    std::uint32_t m_seatVersion = 0;
    std::uint32_t m_seatCapabilities = 0;
    wl_pointer *m_pointer = nullptr;
    zwp_pointer_constraints_v1 *m_constraints = nullptr;
    zwp_relative_pointer_manager_v1 *m_relativeManager = nullptr;
    zwp_locked_pointer_v1 *m_locked = nullptr;
    zwp_relative_pointer_v1 *m_relative = nullptr;
    Events m_events;
};

} // namespace veltrana
