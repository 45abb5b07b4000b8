#pragma once

#include "VeltranaPhone/ui/stream/overlay/TouchGamepadBridge.h"

#include <utility>
#include <vector>

namespace veltrana::test {

// A stream that records what reaches its input sender; the sender comes when the test says.
class FakeStreamPadTarget : public StreamPadTarget
{
public:
    struct Sender : StreamPadInput
    {
        std::vector<std::optional<VirtualGamepadState>> padStates;
        std::vector<std::pair<std::int16_t, std::int16_t>> moves;
        std::vector<std::int16_t> wheel;
        std::vector<std::pair<bool, std::uint8_t>> buttons;

        void handleMouseMove(std::int16_t dx, std::int16_t dy) override { moves.emplace_back(dx, dy); }
        void handleMouseWheel(std::int16_t delta) override { wheel.push_back(delta); }
        void handleMouseButton(bool isDown, std::uint8_t button) override { buttons.emplace_back(isDown, button); }
    };

    // Like the stream controller: a new sender starts from the kept pad state.
    void connectSender()
    {
        sender = std::make_shared<Sender>();
        if (stored)
            sender->padStates.push_back(stored);
    }

    void setVirtualGamepadState(std::optional<VirtualGamepadState> state) override
    {
        stored = state;
        history.push_back(state);
        if (sender)
            sender->padStates.push_back(state);
    }
    std::shared_ptr<StreamPadInput> input() override { return sender; }

    std::optional<VirtualGamepadState> stored;
    std::vector<std::optional<VirtualGamepadState>> history;
    std::shared_ptr<Sender> sender;
};

} // namespace veltrana::test
