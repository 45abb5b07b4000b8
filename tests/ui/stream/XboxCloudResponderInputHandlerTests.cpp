/*
 * Checks which keyboard and mouse calls the handler passes on to its two callbacks and which it
 * swallows. Recorder collects both kinds of output, and the tests compare the complete lists, so
 * an extra report fails as well.
 */
#include "VeltranaPhone/ui/stream/XboxCloudResponderInputHandler.h"

#include <gtest/gtest.h>

namespace veltrana::xbox {
namespace {

struct Recorder
{
    // The callbacks hold this object's address, so a Recorder must stay where it was built while
    // the handler is in use.
    explicit Recorder(XboxCloudResponderInputHandler &handler)
    {
        handler.onKeyboardEvent = [this](bool down, std::uint8_t usage) { keys.emplace_back(down, usage); };
        handler.onMouseReport = [this](const XboxMouseReport &report) { mouse.push_back(report); };
    }
    std::vector<std::pair<bool, std::uint8_t>> keys;
    std::vector<XboxMouseReport> mouse;
};

TEST(XboxCloudResponderInputHandler, KeysReportOnlyReleasesOfForwardedKeys)
{
    XboxCloudResponderInputHandler handler;
    Recorder recorder(handler);
    handler.keyboardState().escapeIsPressed = true;
    handler.handleKeyEvent(true, 0x29, 0);
    handler.handleKeyEvent(false, 0x29, 0);
    EXPECT_FALSE(handler.keyboardState().escapeIsPressed);
    handler.handleKeyEvent(false, 0x04, 0); // never forwarded
    // Membership in forwardedKeys decides: the press of 0x05 is silent, the first release is
    // reported and removes the key, and the second finds nothing. Escape (0x29) only clears its
    // flag.
    handler.keyboardState().forwardedKeys.insert(0x05);
    handler.handleKeyEvent(true, 0x05, 0);
    handler.handleKeyEvent(false, 0x05, 0);
    handler.handleKeyEvent(false, 0x05, 0);
    EXPECT_EQ(recorder.keys, (std::vector<std::pair<bool, std::uint8_t>>{{false, 0x05}}));
}

TEST(XboxCloudResponderInputHandler, MouseReportsCarryTheHeldButtons)
{
    XboxCloudResponderInputHandler handler;
    Recorder recorder(handler);
    handler.handleMouseMove(0, 0);
    handler.handleMouseButton(true, 3);
    handler.handleMouseButton(true, 2);
    handler.handleMouseButton(true, 6);
    handler.handleMouseMove(-1, 2);
    handler.handleMouseButton(false, 3);
    handler.handleMouseButton(false, 5); // not held: still reported
    // Button 3 sets 0x02 and button 2 sets 0x04, together 0x06. The empty move and button 6
    // produce no report at all.
    const std::vector<XboxMouseReport> expected = {
        {0, 0, 0, 0, 0x02, true}, {0, 0, 0, 0, 0x06, true}, {-1, 2, 0, 0, 0x06, true},
        {0, 0, 0, 0, 0x04, true}, {0, 0, 0, 0, 0x04, true},
    };
    EXPECT_EQ(recorder.mouse, expected);
}

} // namespace
} // namespace veltrana::xbox
