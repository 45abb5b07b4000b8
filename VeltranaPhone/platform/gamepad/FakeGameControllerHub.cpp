/*
 * Plays attached controllers for tests: the present list changes at once, while the matching
 * handler call is queued as a closure until pump(). Handlers are looked up when the closure runs,
 * so setHandlers() may come after connect().
 */
#include "VeltranaPhone/platform/gamepad/FakeGameControllerHub.h"

#include <algorithm>

namespace veltrana {

void FakeGameControllerHub::connect(std::shared_ptr<GameController> controller)
{
    m_present.push_back(controller);
    m_pending.push_back([this, controller] {
        if (m_handlers.connected)
            m_handlers.connected(controller);
    });
}

void FakeGameControllerHub::disconnect(const std::shared_ptr<GameController> &controller)
{
    std::erase(m_present, controller);
    m_pending.push_back([this, controller] {
        if (m_handlers.disconnected)
            m_handlers.disconnected(controller);
    });
}

void FakeGameControllerHub::noteValueChanged(const std::shared_ptr<GameController> &controller)
{
    m_pending.push_back([this, controller] {
        if (m_handlers.valueChanged)
            m_handlers.valueChanged(controller);
    });
}

void FakeGameControllerHub::pump()
{
    ++m_pumpCount;
    // The queue is taken over first, so an event that a handler adds waits for the next pump.
    std::vector<std::function<void()>> pending = std::move(m_pending);
    m_pending.clear();
    for (auto &event : pending)
        event();
}

} // namespace veltrana
