/*
 * Takes the tab bar state through teardown twice over: once fresh, where nothing is announced,
 * then with an observer, a sampling source and an item view in place.
 */
#include "VeltranaPhone/ui/shell/TabShellState.h"

#include <gtest/gtest.h>

namespace veltrana {
namespace {

TEST(TabShellState, TeardownLeavesTheBarInertAndVisible)
{
    VeltranaNativeTabBarState state;
    int changes = 0;
    QObject::connect(&state, &VeltranaNativeTabBarState::isVisibleChanged, [&changes] { ++changes; });
    state.teardown(); // fresh: nothing to end, already visible, nothing announced
    EXPECT_TRUE(state.isVisible());
    EXPECT_EQ(changes, 0);

    QObject sender;
    int focusEvents = 0;
    state.setFocusObserver(QObject::connect(&sender, &QObject::objectNameChanged, [&focusEvents] { ++focusEvents; }));
    CancellationSource sampling;
    state.setVisibilitySampling(sampling);
    QObject view;
    state.setNativeTabItemView(&view);
    state.setVisible(false);
    state.setVisible(false); // same value: no second notice
    EXPECT_EQ(changes, 1);

    // Going from hidden to visible is the one notice here, so changes goes from 1 to 2 and the
    // repeated call adds nothing.
    state.teardown();
    state.teardown();
    EXPECT_TRUE(state.isVisible());
    EXPECT_EQ(changes, 2);
    EXPECT_TRUE(sampling.isCancelled());
    EXPECT_FALSE(state.hasFocusObserver());
    EXPECT_FALSE(state.hasVisibilitySampling());
    EXPECT_EQ(state.nativeTabItemView(), nullptr);
    // sender is still alive, so only a cut connection keeps focusEvents at 0.
    sender.setObjectName(QStringLiteral("focus moved"));
    EXPECT_EQ(focusEvents, 0);
}

} // namespace
} // namespace veltrana
