/*
 * Feeds timed button states to ControllerKeyboardShortcutResolver and checks what it forwards,
 * withholds and hands back. Chord buttons are withheld while the chord may still form. Holding it
 * for 150 ms triggers it once, while giving up returns the withheld states in order through the
 * transitions. A scenario keeps one resolver for all its steps, because each result depends on the
 * steps before it.
 */
#include "VeltranaPhone/gfn/input/ControllerKeyboardShortcutResolver.h"
#include "VeltranaPhone/gfn/input/GamepadSnapshot.h"

#include <gtest/gtest.h>

#include <vector>

namespace veltrana {
namespace {

using namespace gamepadButton;
constexpr std::uint64_t ms = 1'000'000;
constexpr std::uint16_t L3 = leftThumb;
constexpr std::uint16_t R3 = rightThumb;

// Fields left out of a row are still checked, so a short row also asserts that nothing engaged,
// fired or was handed back.
struct Step
{
    std::uint64_t atMs;
    std::uint16_t buttons;
    std::uint16_t forwarded;
    bool engaged = false;
    bool triggered = false;
    std::vector<std::uint16_t> handedBack = {};
    bool wasComplete = false;
};

struct Scenario
{
    const char *name;
    std::uint16_t chord;
    std::vector<Step> steps;
};

std::vector<std::uint16_t> valuesOf(const ShortcutTransitionBuffer &b)
{
    // Only the first count entries belong to the result, so the rest of the buffer is not
    // compared.
    return {b.values.begin(), b.values.begin() + b.count};
}

TEST(ControllerKeyboardShortcutResolver, StepsThroughTheChordScenarios)
{
    // The hold is timed from the step that completes the chord: complete at 100, it fires at 100 +
    // 150 = 250 and not yet at 249. After giving up, buttons pass straight through until all are
    // released, and the next press starts afresh.
    const std::vector<Scenario> scenarios = {
        {"HeldChordFiresOnceAndStaysHidden", L3 | R3,
         {{0, L3, 0},
          {100, L3 | R3, 0, true},
          {249, L3 | R3, 0, true},
          {250, L3 | R3, 0, true, true},
          {300, L3 | R3 | a, a, true}, // consumed: only the chord is hidden, nothing fires again
          {310, R3, 0, true},
          {320, 0, 0, true}, // the release step still belongs to the chord
          {330, a, a}}},
        {"TooSlowToAssembleIsHandedBackAndPassedThrough", L3 | R3,
         {{0, L3, 0}, {251, L3, L3, false, false, {L3}}, {300, L3 | R3, L3 | R3}, {310, 0, 0}, {320, R3, 0}}},
        {"AnotherButtonAbandonsAtOnce", L3 | R3,
         {{0, L3, 0}, {50, L3 | a, L3 | a, false, false, {L3}}, {60, L3, L3}}},
        {"LetGoBeforeTheHoldTimeHandsBackACompleteChord", L3 | R3,
         {{0, L3 | R3, 0, true}, {100, L3, L3, false, false, {L3 | R3, L3}, true}, {110, L3, L3, false, false, {}, true},
          {120, 0, 0, false, false, {}, true},
          {130, L3, 0}}},
        {"ReleasedBeforeCompleteGoesBackToIdle", L3 | R3,
         {{0, R3, 0}, {40, 0, 0, false, false, {R3, 0}}, {50, R3, 0}}},
        {"NoChordHoldsNothingBack", 0, {{0, L3 | R3, L3 | R3}, {200, 0, 0}}},
        {"IneligibleBitsNeitherBreakNorCount", L3 | R3,
         {{0, L3 | guide, guide}, {10, L3 | R3 | guide, guide, true}}},
    };
    for (const Scenario &scenario : scenarios) {
        SCOPED_TRACE(scenario.name);
        ControllerKeyboardShortcutResolver resolver(scenario.chord, 150 * ms);
        for (const Step &step : scenario.steps) {
            SCOPED_TRACE(step.atMs);
            // Time starts at 1'000 ms, so a step at 0 does not pass a zero timestamp.
            const ShortcutResolution r = resolver.update(step.buttons, 1'000 * ms + step.atMs * ms);
            EXPECT_EQ(r.forwardedButtons, step.forwarded);
            EXPECT_EQ(r.chordEngaged, step.engaged);
            EXPECT_EQ(r.triggered, step.triggered);
            EXPECT_EQ(valuesOf(r.transitions), step.handedBack);
            EXPECT_EQ(r.chordWasComplete, step.wasComplete);
        }
    }
}

TEST(ControllerKeyboardShortcutResolver, ANinthHeldBackStateAbandonsWithTheEightBuffered)
{
    ControllerKeyboardShortcutResolver resolver(L3 | R3 | leftShoulder, 150 * ms);
    // Each state differs from the one before, and no state holds all three buttons, so the chord
    // never completes. At 1 ms apart, the buffer fills long before time runs out.
    const std::uint16_t cycle[] = {L3, L3 | R3, R3, leftShoulder, L3, R3, leftShoulder, L3};
    std::uint64_t t = 0;
    for (std::uint16_t b : cycle)
        EXPECT_EQ(resolver.update(b, t += ms).transitions.count, 0);
    // This ninth state is forwarded directly and does not join the eight handed back.
    const ShortcutResolution r = resolver.update(R3, t += ms);
    EXPECT_EQ(valuesOf(r.transitions), std::vector<std::uint16_t>(std::begin(cycle), std::end(cycle)));
    EXPECT_EQ(r.forwardedButtons, R3);
    EXPECT_TRUE(std::holds_alternative<ControllerKeyboardShortcutResolver::PassthroughUntilRelease>(resolver.phase()));
}

} // namespace
} // namespace veltrana
