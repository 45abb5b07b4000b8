/*
 * Drives SDLGameControllerHub with virtual SDL pads in place of hardware. A test changes a pad,
 * calls pump(), and then looks at what the handlers collected or at the controller's reading,
 * since changes are reported by pumping. Rumble runs the other way: it is set on the controller
 * and handed to the pad by a later pump. The touchpad mapping is a static function and is checked
 * without a hub.
 */
#include "VirtualSDLPad.h"

#include "VeltranaPhone/platform/gamepad/SDLGameControllerHub.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>

namespace veltrana {
namespace {

using test::VirtualSDLPad;

class SDLHub : public ::testing::Test
{
protected:
    // Runs before the first hub exists, because SDL reads these settings when it initialises.
    static void SetUpTestSuite() { test::prepareSDLForTests(); }

    void SetUp() override
    {
        // The handlers are attached after construction, so they cannot hear about pads the
        // constructor finds.
        hub = std::make_unique<SDLGameControllerHub>();
        hub->setHandlers({
            .connected = [this](const auto &c) { connected.push_back(c); },
            .disconnected = [this](const auto &c) { disconnected.push_back(c); },
            .valueChanged = [this](const auto &c) { changed.push_back(c); },
        });
    }

    // Pads are locals of the test bodies, so they are unplugged while the hub still exists.
    std::unique_ptr<SDLGameControllerHub> hub;
    std::vector<std::shared_ptr<GameController>> connected, disconnected, changed;
};

TEST_F(SDLHub, ReportsPlugAndUnplugOfAVirtualPad)
{
    auto pad = std::make_unique<VirtualSDLPad>();
    ASSERT_TRUE(pad->attached()) << SDL_GetError();
    hub->pump();
    ASSERT_EQ(connected.size(), 1u);
    EXPECT_EQ(hub->controllers().size(), 1u);
    EXPECT_EQ(connected[0]->kind(), GameControllerKind::standard);
    EXPECT_TRUE(connected[0]->hasOptionsButton());

    hub->pump(); // nothing new
    EXPECT_EQ(connected.size(), 1u);

    pad->unplug();
    hub->pump();
    ASSERT_EQ(disconnected.size(), 1u);
    // The same object is reported on both occasions, so an owner can match a lost controller by
    // pointer.
    EXPECT_EQ(disconnected[0], connected[0]);
    EXPECT_TRUE(hub->controllers().empty());
}

TEST_F(SDLHub, PadsPresentBeforeTheHubAreListedOnceAndNotAnnouncedAgain)
{
    // The fixture has already built a hub; it is dropped so that the pad exists before the next
    // one, which SetUp() builds by hand.
    hub.reset();
    VirtualSDLPad pad;
    SetUp();
    // Listed before any pump. As no connected call follows, an owner has to read controllers() for
    // pads that were already there.
    EXPECT_EQ(hub->controllers().size(), 1u);
    hub->pump();
    EXPECT_TRUE(connected.empty());
}

TEST_F(SDLHub, ReadsButtonsAndAxesWithUpPositive)
{
    VirtualSDLPad pad;
    hub->pump();
    ASSERT_EQ(connected.size(), 1u);
    const auto controller = connected[0];

    pad.setButton(SDL_CONTROLLER_BUTTON_A, true);
    pad.setButton(SDL_CONTROLLER_BUTTON_START, true);
    pad.setButton(SDL_CONTROLLER_BUTTON_BACK, true);
    pad.setButton(SDL_CONTROLLER_BUTTON_DPAD_LEFT, true);
    pad.setButton(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, true);
    pad.setAxis(SDL_CONTROLLER_AXIS_LEFTX, 32767);
    pad.setAxis(SDL_CONTROLLER_AXIS_LEFTY, -32768); // SDL: pushed up
    pad.setAxis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767);
    hub->pump();
    EXPECT_EQ(changed.size(), 1u); // one call per pump, however many elements moved

    const GameControllerReading r = controller->read();
    EXPECT_TRUE(r.a);
    EXPECT_FALSE(r.b);
    EXPECT_TRUE(r.menu);
    EXPECT_TRUE(r.options);
    EXPECT_TRUE(r.dpadLeft);
    EXPECT_TRUE(r.rightShoulder);
    EXPECT_FLOAT_EQ(r.leftStickX, 1.0f);
    // The raw range is uneven: -32768 divided by 32767 is slightly above 1, so an exact comparison
    // with 1 could fail.
    EXPECT_GE(r.leftStickY, 1.0f);
    EXPECT_FLOAT_EQ(r.rightTrigger, 1.0f);
    EXPECT_FLOAT_EQ(r.leftTrigger, 0.0f);
}

TEST_F(SDLHub, TellsSonyPadsAndMissingButtonsApart)
{
    VirtualSDLPad dualSense({.vendor = 0x054C, .product = 0x0CE6, .name = "DualSense Wireless Controller"});
    VirtualSDLPad dualShock({.vendor = 0x054C, .product = 0x05C4, .name = "PS4 Controller"});
    VirtualSDLPad noBack({.withBackButton = false});
    hub->pump();
    // One pump reports all three, and the indices below rely on them arriving in the order they
    // were attached.
    ASSERT_EQ(connected.size(), 3u);
    EXPECT_EQ(connected[0]->kind(), GameControllerKind::dualSense);
    EXPECT_EQ(connected[1]->kind(), GameControllerKind::dualShock);
    EXPECT_EQ(connected[2]->kind(), GameControllerKind::standard);
    EXPECT_FALSE(connected[2]->hasOptionsButton());
}

TEST_F(SDLHub, ASonyPadWithoutATouchSurfaceReadsAsUntouched)
{
    // SDL's virtual pads map neither the touchpad click nor its surface: the reading must still
    // come back whole, with nothing touched.
    VirtualSDLPad dualSense({.vendor = 0x054C, .product = 0x0CE6, .name = "DualSense Wireless Controller"});
    hub->pump();
    ASSERT_EQ(connected.size(), 1u);
    const auto controller = connected[0];
    dualSense.setButton(SDL_CONTROLLER_BUTTON_A, true);
    hub->pump();
    const GameControllerReading r = controller->read();
    EXPECT_TRUE(r.a);
    // The kind comes from the vendor and product ids, but the touchpad depends on what the device
    // offers, so a dualSense can lack one.
    EXPECT_FALSE(controller->hasTouchpad());
    EXPECT_FALSE(r.touchpadButton);
    EXPECT_EQ(r.touchpadX, 0.0f);
    EXPECT_EQ(r.touchpadY, 0.0f);
}

TEST(SDLTouchpadPosition, MapsSDLFingersToCentredUpPositiveUnits)
{
    struct Case
    {
        Uint8 state;
        float x, y;
        float expectedX, expectedY;
    };
    // SDL's 0 to 1 with y downwards becomes -1 to 1 with y upwards, as 2x - 1 and 1 - 2y: (0.75,
    // 0.25) gives (0.5, 0.5), and (1.7, -0.4) gives (2.4, 1.8), clamped to (1, 1). NaN passes
    // through an ordinary clamp, so it needs handling of its own.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {1, 0.5f, 0.5f, 0.0f, 0.0f},    // centre
        {1, 0.0f, 0.0f, -1.0f, 1.0f},   // top left
        {1, 1.0f, 1.0f, 1.0f, -1.0f},   // bottom right
        {1, 0.75f, 0.25f, 0.5f, 0.5f},  // up and right of centre
        {0, 0.9f, 0.1f, 0.0f, 0.0f},    // lifted: SDL keeps the last spot, we do not
        {1, 1.7f, -0.4f, 1.0f, 1.0f},   // beyond the surface: clamped to its edge
        {1, nan, 0.5f, 0.0f, 0.0f},     // a broken report moves nothing
    };
    for (const Case &c : cases) {
        const auto p = SDLGameController::touchpadPosition(c.state, c.x, c.y);
        EXPECT_FLOAT_EQ(p.x, c.expectedX) << c.x << "," << c.y;
        EXPECT_FLOAT_EQ(p.y, c.expectedY) << c.x << "," << c.y;
    }
}

TEST_F(SDLHub, RumbleReachesTheDeviceOnThePumpingThreadOnlyWhenItChanges)
{
    VirtualSDLPad pad;
    hub->pump();
    ASSERT_EQ(connected.size(), 1u);
    // SDL offers rumble here because the virtual pad supplies a Rumble callback.
    EXPECT_TRUE(connected[0]->hasRumble());

    connected[0]->setRumble(0x8000, 0x1000);
    EXPECT_TRUE(pad.rumble().empty()); // not before the owning thread pumps
    hub->pump();
    // The second pump has no new value to send; a repeat would show up as an extra entry in the
    // exact list compared below.
    hub->pump();
    // Zero is a change like any other and has to reach the device, or the motors would keep
    // running.
    connected[0]->setRumble(0, 0);
    hub->pump();
    EXPECT_EQ(pad.rumble(), (std::vector<std::pair<Uint16, Uint16>>{{0x8000, 0x1000}, {0, 0}}));
}

} // namespace
} // namespace veltrana
