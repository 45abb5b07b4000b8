#include "VeltranaPhone/VirtualControllerKit/TrackpadGestures.h"

#include <gtest/gtest.h>

using namespace veltrana;

namespace {

using Events = std::vector<TrackpadEvent>;

const TrackpadEvent leftDown = TrackpadButton{MouseButton::left, true};
const TrackpadEvent leftUp = TrackpadButton{MouseButton::left, false};
const TrackpadEvent rightDown = TrackpadButton{MouseButton::right, true};
const TrackpadEvent rightUp = TrackpadButton{MouseButton::right, false};

Events operator+(Events a, const Events &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace

TEST(TrackpadGestures, OneFingerTapsClickAndLongerOrFartherTouchesOnlyMove)
{
    struct Case
    {
        const char *what;
        double moveBy;   // points along x, in one move
        double liftAt;   // seconds after landing
        Events expected; // everything emitted, in order
    };
    const Case cases[] = {
        {"quick small tap", 4, 0.2, {TrackpadMove{10, 0}, leftDown, leftUp}},
        {"tap on the time limit", 0, 0.3, {leftDown, leftUp}},
        {"held too long", 4, 0.31, {TrackpadMove{10, 0}}},
        {"moved too far", 12, 0.1, {TrackpadMove{30, 0}}},
        {"moved exactly the limit", 10, 0.1, {TrackpadMove{25, 0}, leftDown, leftUp}},
    };
    for (const Case &c : cases) {
        TrackpadGestures<int> pad;
        Events all = pad.touchBegan(1, {100, 100}, 0.0);
        if (c.moveBy != 0)
            all = all + pad.touchMoved(1, {100 + c.moveBy, 100}, 0.05);
        all = all + pad.touchEnded(1, c.liftAt);
        EXPECT_EQ(all, c.expected) << c.what;
    }
}

TEST(TrackpadGestures, SeveralFingersScrollAndRightClick)
{
    TrackpadGestures<int> pad;
    EXPECT_TRUE(pad.touchBegan(1, {100, 100}, 1.0).empty());
    EXPECT_TRUE(pad.touchBegan(2, {150, 100}, 1.01).empty());
    EXPECT_TRUE(pad.touchEnded(1, 1.1).empty()); // one finger still down
    EXPECT_EQ(pad.touchEnded(2, 1.2), (Events{rightDown, rightUp}));

    // Two fingers moving down 10 points each scroll 20 per move; their sideways motion is ignored.
    pad.touchBegan(1, {100, 100}, 2.0);
    pad.touchBegan(2, {150, 100}, 2.0);
    EXPECT_EQ(pad.touchMoved(1, {130, 110}, 2.1), (Events{TrackpadScroll{20}}));
    EXPECT_EQ(pad.touchMoved(2, {150, 110}, 2.1), (Events{TrackpadScroll{20}}));
    EXPECT_TRUE(pad.touchEnded(1, 2.2).empty());
    // Back to one finger: it moves the pointer again; the gesture travelled too far for a click.
    EXPECT_EQ(pad.touchMoved(2, {151, 110}, 2.25), (Events{TrackpadMove{2.5, 0}}));
    EXPECT_TRUE(pad.touchEnded(2, 2.3).empty());

    // A second finger that lands and lifts while the first stays makes a right click of the whole gesture.
    pad.touchBegan(1, {100, 100}, 3.0);
    pad.touchBegan(2, {120, 100}, 3.05);
    pad.touchEnded(2, 3.1);
    EXPECT_EQ(pad.gestureFingerCount(), 2);
    EXPECT_EQ(pad.touchEnded(1, 3.2), (Events{rightDown, rightUp}));
}

TEST(TrackpadGestures, TapThenLandAgainQuicklyDrags)
{
    TrackpadGestures<int> pad;
    pad.touchBegan(1, {100, 100}, 1.0);
    EXPECT_EQ(pad.touchEnded(1, 1.1), (Events{leftDown, leftUp}));

    EXPECT_EQ(pad.touchBegan(2, {100, 100}, 1.35), (Events{leftDown})); // 0.25 s after the tap
    EXPECT_TRUE(pad.isDragging());
    EXPECT_EQ(pad.touchMoved(2, {140, 100}, 1.5), (Events{TrackpadMove{100, 0}}));
    EXPECT_EQ(pad.touchEnded(2, 1.6), (Events{leftUp})); // no further click
    EXPECT_FALSE(pad.isDragging());

    // The drag's end opens no new window: a quick landing now is no drag.
    EXPECT_TRUE(pad.touchBegan(3, {100, 100}, 1.7).empty());
    EXPECT_EQ(pad.touchEnded(3, 1.75), (Events{leftDown, leftUp})); // a plain tap again

    // Too late for a drag.
    EXPECT_TRUE(pad.touchBegan(4, {100, 100}, 1.75 + 0.35).empty());
    EXPECT_FALSE(pad.isDragging());

    // A right-click tap opens no drag window.
    TrackpadGestures<int> two;
    two.touchBegan(1, {0, 0}, 1.0);
    two.touchBegan(2, {9, 0}, 1.0);
    two.touchEnded(1, 1.1);
    two.touchEnded(2, 1.1);
    EXPECT_TRUE(two.touchBegan(3, {0, 0}, 1.2).empty());
}

TEST(TrackpadGestures, ResetReleasesADragAndClosesTheWindow)
{
    TrackpadGestures<int> pad;
    EXPECT_TRUE(pad.reset().empty());
    pad.touchBegan(1, {0, 0}, 1.0);
    pad.touchEnded(1, 1.05);
    pad.touchBegan(2, {0, 0}, 1.1);
    ASSERT_TRUE(pad.isDragging());
    EXPECT_EQ(pad.reset(), (Events{leftUp}));
    EXPECT_EQ(pad.fingerCount(), 0u);
    EXPECT_TRUE(pad.touchEnded(2, 1.2).empty()); // forgotten by the reset

    pad.touchBegan(3, {0, 0}, 2.0);
    pad.touchEnded(3, 2.05); // a tap: window open
    EXPECT_TRUE(pad.reset().empty());
    EXPECT_TRUE(pad.touchBegan(4, {0, 0}, 2.1).empty()); // no drag after a reset
    EXPECT_TRUE(pad.touchMoved(9, {5, 5}, 2.2).empty()); // unknown finger
}
