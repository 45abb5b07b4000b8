#include "VeltranaPhone/ui/stream/WaylandPointerLock.h"

#include "VeltranaPhone/core/Logging.h"

#include <pointer-constraints-unstable-v1-client-protocol.h>
#include <relative-pointer-unstable-v1-client-protocol.h>
#include <wayland-client.h>

#include <QGuiApplication>
#include <QStringList>
#include <QWindow>
#include <qpa/qplatformnativeinterface.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>

namespace veltrana {

namespace {

WaylandPointerLock *self(void *data)
{
    return static_cast<WaylandPointerLock *>(data);
}

const wl_registry_listener registryListener = {
    .global = [](void *data, wl_registry *registry, std::uint32_t name, const char *interface,
                 std::uint32_t version) { self(data)->announced(registry, name, interface, version); },
    .global_remove = [](void *, wl_registry *, std::uint32_t) {},
};

const wl_seat_listener seatListener = {
    .capabilities = [](void *data, wl_seat *, std::uint32_t capabilities) { self(data)->seatCapabilities(capabilities); },
    .name = [](void *, wl_seat *, const char *) {},
};

const zwp_locked_pointer_v1_listener lockedListener = {
    .locked = [](void *data, zwp_locked_pointer_v1 *) { self(data)->lockedByCompositor(); },
    .unlocked = [](void *data, zwp_locked_pointer_v1 *) { self(data)->unlockedByCompositor(); },
};

const zwp_relative_pointer_v1_listener relativeListener = {
    .relative_motion = [](void *data, zwp_relative_pointer_v1 *, std::uint32_t, std::uint32_t, wl_fixed_t,
                          wl_fixed_t, wl_fixed_t dxUnaccelerated, wl_fixed_t dyUnaccelerated) {
        // A game aims with the mouse's own motion: the desktop's acceleration curve is not its.
        self(data)->relativeMotion(wl_fixed_to_double(dxUnaccelerated), wl_fixed_to_double(dyUnaccelerated));
    },
};

// wl_seat 5 is the newest whose events the seat listener covers; the pointer gets no listener.
constexpr std::uint32_t newestSeat = 5;

template <typename T>
T *bind(wl_registry *registry, std::uint32_t name, const wl_interface &interface, std::uint32_t version)
{
    return static_cast<T *>(wl_registry_bind(registry, name, &interface, version));
}

} // namespace

std::unique_ptr<WaylandPointerLock> WaylandPointerLock::forApplication()
{
    if (!QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        return nullptr;
    QPlatformNativeInterface *native = QGuiApplication::platformNativeInterface();
    auto *display = native ? static_cast<wl_display *>(native->nativeResourceForIntegration("wl_display")) : nullptr;
    if (!display) {
        qCWarning(lcInput, "[PointerLock] Qt's Wayland platform gave no display: the pointer is not locked");
        return nullptr;
    }
    return std::unique_ptr<WaylandPointerLock>(new WaylandPointerLock(display));
}

WaylandPointerLock::~WaylandPointerLock()
{
    // After the application, Qt's connection is gone, and with it every object on it.
    if (!QCoreApplication::instance())
        return;
    unlock();
    destroyGlobals();
}

void WaylandPointerLock::announced(wl_registry *registry, std::uint32_t name, const char *interface,
                                   std::uint32_t version)
{
    // The first seat is the one Qt's windows get their pointer from.
    if (!m_seat && std::strcmp(interface, wl_seat_interface.name) == 0) {
        m_seatVersion = std::min(version, newestSeat);
        m_seat = bind<wl_seat>(registry, name, wl_seat_interface, m_seatVersion);
    } else if (!m_constraints && std::strcmp(interface, zwp_pointer_constraints_v1_interface.name) == 0) {
        m_constraints = bind<zwp_pointer_constraints_v1>(registry, name, zwp_pointer_constraints_v1_interface, 1);
    } else if (!m_relativeManager && std::strcmp(interface, zwp_relative_pointer_manager_v1_interface.name) == 0) {
        m_relativeManager =
            bind<zwp_relative_pointer_manager_v1>(registry, name, zwp_relative_pointer_manager_v1_interface, 1);
    }
}

bool WaylandPointerLock::findGlobals()
{
    if (m_globals != Globals::unknown)
        return m_globals == Globals::present;
    m_globals = Globals::missing;
    // A queue of our own for the look-up, so waiting for the answers dispatches none of Qt's events.
    wl_event_queue *queue = wl_display_create_queue(m_display);
    auto *display = static_cast<wl_display *>(wl_proxy_create_wrapper(m_display));
    wl_proxy_set_queue(reinterpret_cast<wl_proxy *>(display), queue);
    wl_registry *registry = wl_display_get_registry(display);
    wl_proxy_wrapper_destroy(display);
    wl_registry_add_listener(registry, &registryListener, this);
    bool answered = wl_display_roundtrip_queue(m_display, queue) >= 0;
    if (answered && m_seat) {
        wl_seat_add_listener(m_seat, &seatListener, this);
        answered = wl_display_roundtrip_queue(m_display, queue) >= 0; // its capabilities
    }
    wl_registry_destroy(registry);
    // From here on Qt's reading of the display dispatches their events.
    for (void *proxy : {static_cast<void *>(m_seat), static_cast<void *>(m_constraints),
                        static_cast<void *>(m_relativeManager)})
        if (proxy)
            wl_proxy_set_queue(static_cast<wl_proxy *>(proxy), nullptr);
    wl_event_queue_destroy(queue);

    const bool hasPointer = m_seat && (m_seatCapabilities & WL_SEAT_CAPABILITY_POINTER);
    if (!answered || !m_constraints || !m_relativeManager || !hasPointer) {
        QStringList missing;
        if (!m_constraints)
            missing << QStringLiteral("pointer constraints");
        if (!m_relativeManager)
            missing << QStringLiteral("relative pointer");
        if (!hasPointer)
            missing << QStringLiteral("seat with a pointer");
        qCWarning(lcInput, "[PointerLock] The compositor %s: the pointer is followed over the window only",
                  answered ? qPrintable(QStringLiteral("offers no ") + missing.join(QStringLiteral(", ")))
                           : "did not answer");
        destroyGlobals();
        return false;
    }
    // Asked for only once the seat is known to have one: asking a seat without is a protocol
    // error, which would end Qt's connection.
    m_pointer = wl_seat_get_pointer(m_seat);
    m_globals = Globals::present;
    qCInfo(lcInput, "[PointerLock] The compositor offers pointer constraints and relative pointer");
    return true;
}

void WaylandPointerLock::destroyGlobals()
{
    if (m_pointer) {
        if (m_seatVersion >= WL_POINTER_RELEASE_SINCE_VERSION)
            wl_pointer_release(m_pointer);
        else
            wl_pointer_destroy(m_pointer);
    }
    if (m_relativeManager)
        zwp_relative_pointer_manager_v1_destroy(m_relativeManager);
    if (m_constraints)
        zwp_pointer_constraints_v1_destroy(m_constraints);
    if (m_seat) {
        if (m_seatVersion >= WL_SEAT_RELEASE_SINCE_VERSION)
            wl_seat_release(m_seat);
        else
            wl_seat_destroy(m_seat);
    }
    m_pointer = nullptr;
    m_relativeManager = nullptr;
    m_constraints = nullptr;
    m_seat = nullptr;
    wl_display_flush(m_display);
}

bool WaylandPointerLock::lock(QWindow &window, Events events)
{
    unlock(); // a surface holds one lock at a time: a second is a protocol error
    if (!findGlobals())
        return false;
    QPlatformNativeInterface *native = QGuiApplication::platformNativeInterface();
    auto *surface = window.handle() && native
                        ? static_cast<wl_surface *>(native->nativeResourceForWindow("surface", &window))
                        : nullptr;
    if (!surface) {
        qCWarning(lcInput, "[PointerLock] The window has no Wayland surface yet: the pointer is not locked");
        return false;
    }
    m_events = std::move(events);
    // One shot: once the compositor takes the pointer away, the capture is over, as on X11 when
    // the window loses focus; the next click locks again.
    m_locked = zwp_pointer_constraints_v1_lock_pointer(m_constraints, surface, m_pointer, nullptr,
                                                       ZWP_POINTER_CONSTRAINTS_V1_LIFETIME_ONESHOT);
    zwp_locked_pointer_v1_add_listener(m_locked, &lockedListener, this);
    m_relative = zwp_relative_pointer_manager_v1_get_relative_pointer(m_relativeManager, m_pointer);
    zwp_relative_pointer_v1_add_listener(m_relative, &relativeListener, this);
    wl_display_flush(m_display);
    return true;
}

void WaylandPointerLock::unlock()
{
    if (!m_locked)
        return;
    zwp_relative_pointer_v1_destroy(std::exchange(m_relative, nullptr));
    zwp_locked_pointer_v1_destroy(std::exchange(m_locked, nullptr));
    wl_display_flush(m_display);
}

void WaylandPointerLock::lockedByCompositor()
{
    qCInfo(lcInput, "[PointerLock] The compositor locked the pointer");
    if (const auto locked = m_events.locked)
        locked();
}

void WaylandPointerLock::unlockedByCompositor()
{
    qCInfo(lcInput, "[PointerLock] The compositor unlocked the pointer");
    // A copy: the handler may unlock, which ends these events.
    if (const auto unlocked = m_events.unlocked)
        unlocked();
}

void WaylandPointerLock::relativeMotion(double dx, double dy)
{
    if (m_locked && m_events.moved)
        m_events.moved(dx, dy);
}

} // namespace veltrana
