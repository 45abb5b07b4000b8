/*
 * Checks two decisions that depend only on the values handed in: which input candidate to prefer,
 * and whether trying to acquire an input is worthwhile at all.
 */
#include "VeltranaPhone/media/CloudMicrophoneRoutePolicy.h"

#include <gtest/gtest.h>

namespace veltrana {
namespace {

using Kind = CloudMicrophoneRoutePolicy::InputKind;
using Candidate = CloudMicrophoneRoutePolicy::InputCandidate;

TEST(CloudMicrophoneRoutePolicy, PrefersTheNamedDeviceThenContinuityThenHandsFree)
{
    struct Case
    {
        std::vector<Candidate> candidates;
        std::optional<std::size_t> expected;
    };
    // The result is a position in the list, empty when there are no candidates. In the third row
    // the continuity microphone wins from last place, in the fourth the flagged device beats it
    // despite its plain kind, and between equals the first one stays.
    const std::vector<Case> cases{
        {{}, std::nullopt},
        {{{Kind::other, false}}, 0},
        {{{Kind::other, false}, {Kind::bluetoothHandsFree, false}, {Kind::continuityMicrophone, false}}, 2},
        {{{Kind::other, true}, {Kind::bluetoothHandsFree, false}, {Kind::continuityMicrophone, false}}, 0},
        {{{Kind::other, false}, {Kind::bluetoothHandsFree, false}}, 1},
        {{{Kind::other, false}, {Kind::other, false}}, 0},
    };
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(CloudMicrophoneRoutePolicy::preferredCandidateIndex(cases[i].candidates), cases[i].expected) << "case " << i;
}

TEST(CloudMicrophoneRoutePolicy, AttemptsAcquisitionOnlyForAWantedMicrophoneWithoutRoute)
{
    CloudMicrophoneRoutePolicy policy;
    policy.hasCaptureIntent = true;
    EXPECT_FALSE(policy.shouldAttemptAcquisition()); // nothing suggests an input could appear
    // Each hint is set alone on a fresh copy, which shows that any one of the four is enough by
    // itself.
    for (bool CloudMicrophoneRoutePolicy::*hint :
         {&CloudMicrophoneRoutePolicy::hasDiscoverableInput, &CloudMicrophoneRoutePolicy::hasBluetoothOutput,
          &CloudMicrophoneRoutePolicy::requiresInputDiscovery, &CloudMicrophoneRoutePolicy::isAcquisitionInProgress}) {
        CloudMicrophoneRoutePolicy hinted = policy;
        hinted.*hint = true;
        EXPECT_TRUE(hinted.shouldAttemptAcquisition());
        hinted.hasUsableInputRoute = true;
        EXPECT_FALSE(hinted.shouldAttemptAcquisition());
        // The route is taken away again, so that only the missing intent can explain the refusal
        // that follows.
        hinted.hasUsableInputRoute = false;
        hinted.hasCaptureIntent = false;
        EXPECT_FALSE(hinted.shouldAttemptAcquisition());
    }
}

} // namespace
} // namespace veltrana
