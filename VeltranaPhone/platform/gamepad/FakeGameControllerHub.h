#pragma once

#include "VeltranaPhone/platform/gamepad/FakeGameController.h"
#include "VeltranaPhone/platform/gamepad/GameControllerHub.h"

#include <functional>
#include <memory>
#include <vector>

namespace veltrana {

// A hub that tests fill by hand. Like a device hub, it reports connects, disconnects and value
// changes only when pumped, in the order they were made.
class FakeGameControllerHub : public GameControllerHub
{
public:
    void connect(std::shared_ptr<GameController> controller);
    void disconnect(const std::shared_ptr<GameController> &controller);
    void noteValueChanged(const std::shared_ptr<GameController> &controller);

    [[nodiscard]] std::vector<std::shared_ptr<GameController>> controllers() const override
    {
        return m_present;
    }
    void setHandlers(Handlers handlers) override { m_handlers = std::move(handlers); }
    void pump() override;

    [[nodiscard]] int pumpCount() const { return m_pumpCount; }

private:
    Handlers m_handlers;
    std::vector<std::shared_ptr<GameController>> m_present;
    std::vector<std::function<void()>> m_pending;
    int m_pumpCount = 0;
};

} // namespace veltrana
