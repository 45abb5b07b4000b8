#include "VeltranaPhone/platform/gamepad/ControllerGestureClaim.h"

#include <gtest/gtest.h>

namespace veltrana {
namespace {

TEST(ControllerGestureClaim, AControllerIsFreeOnlyOnceEveryClaimIsGivenBack)
{
    ControllerGestureClaim claims;
    int changes = 0;
    QObject::connect(&claims, &ControllerGestureClaim::claimsChanged, [&changes] { ++changes; });
    const auto *pad = reinterpret_cast<const GameController *>(0x10);
    const auto *other = reinterpret_cast<const GameController *>(0x20);

    claims.release(pad); // nothing to give back
    EXPECT_FALSE(claims.isClaimed());
    claims.claim(pad);
    claims.claim(pad); // two holders, say a capture page and a dialog
    EXPECT_TRUE(claims.isClaimed(pad));
    EXPECT_FALSE(claims.isClaimed(other));
    claims.release(pad);
    EXPECT_TRUE(claims.isClaimed(pad));
    claims.release(pad);
    EXPECT_FALSE(claims.isClaimed());
    EXPECT_EQ(changes, 2); // claimed, then free: the counts in between are nobody's business
}

} // namespace
} // namespace veltrana
