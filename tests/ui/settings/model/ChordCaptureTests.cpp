/*
 * Checks how a chord of controller buttons is captured, first through the bare state step with
 * hand-built readings, then through the settings page model fed by an SDL virtual controller. In
 * the page tests a virtual clock paces the listening loop: starting polls at once, and each later
 * poll needs the clock to move on by one interval. A button set on the virtual pad therefore
 * reaches the page only with the next tick. The fixture records committed chords and dismissals
 * from the page's signals, and the shared claims object shows which pads the page holds.
 */
#include "VeltranaPhone/core/VirtualClock.h"
#include "VeltranaPhone/localization/Localization.h"
#include "VeltranaPhone/platform/gamepad/ControllerGestureClaim.h"
#include "VeltranaPhone/platform/gamepad/SDLGameControllerHub.h"
#include "VeltranaPhone/ui/settings/model/TextInputTriggerSequenceCapture.h"

#include "tests/platform/gamepad/VirtualSDLPad.h"
#include "tests/support/TaskTesting.h"

#include <gtest/gtest.h>

using namespace veltrana;

namespace {

using B = ControllerSequenceButton;
using Phase = ControllerShortcutCaptureState::Phase;
using Kind = ControllerShortcutCaptureOutcome::Kind;

QString text(const char *key)
{
    return localizedString(QString::fromLatin1(key));
}

// ---- The step function, over hand-made readings ----

const auto padA = reinterpret_cast<ControllerIdentity>(0x10);
// Both values are distinct, made-up addresses that serve only as identities to compare; nothing in
// these tests dereferences them.
const auto padB = reinterpret_cast<ControllerIdentity>(0x20);

ControllerShortcutCaptureReading reading(ControllerIdentity pad, ControllerButtonSet pressed = {})
{
    return {pad, std::move(pressed)};
}

TEST(CaptureStep, CollectsEveryButtonOfThePinnedPadUntilAllAreUp)
{
    // Arming with nothing pinned is the state in which buttons may still be down from before
    // listening began.
    ControllerShortcutCaptureState state{Phase::arming, std::nullopt, {}};
    // A held from pressing Start Listening: nothing starts until every pad is quiet.
    EXPECT_EQ(state.advance({reading(padA, {B::buttonA}), reading(padB)}).kind, Kind::none);
    EXPECT_EQ(state.phase, Phase::arming);
    state.advance({reading(padA), reading(padB)});
    EXPECT_EQ(state.phase, Phase::waiting);

    // The second pad in the list shows the first press: it is pinned, the other is ignored.
    state.advance({reading(padA), reading(padB, {B::buttonY})});
    EXPECT_EQ(state.phase, Phase::collecting);
    EXPECT_EQ(state.pinnedControllerID, padB);
    // Menu joins the chord while Y is still down; X on padA is left out because padB is pinned.
    state.advance({reading(padA, {B::buttonX}), reading(padB, {B::buttonY, B::menu})});
    state.advance({reading(padA, {B::buttonX}), reading(padB, {B::menu})}); // Y let go early stays
    // The chord ends when the pinned pad has every button up. X is still down on padA and does not
    // hold the capture back.
    const auto outcome = state.advance({reading(padA, {B::buttonX}), reading(padB)});
    EXPECT_EQ(outcome.kind, Kind::captured);
    EXPECT_EQ(outcome.sequence.buttons, (QList<B>{B::buttonY, B::menu}));
    // Waiting again on the same pad, for a next chord.
    EXPECT_EQ(state, (ControllerShortcutCaptureState{Phase::waiting, padB, {}}));
}

TEST(CaptureStep, ALostPadClearsTheStateInEveryListeningPhase)
{
    // A pad counts as lost when the reading list is empty, when the pinned pad is not in it
    // although another pad is, or when the state is collecting with no pin at all.
    const struct
    {
        const char *name;
        ControllerShortcutCaptureState state;
        std::vector<ControllerShortcutCaptureReading> readings;
    } cases[] = {
        {"arming, no pad left", {Phase::arming, std::nullopt, {}}, {}},
        {"waiting, no pad left", {Phase::waiting, std::nullopt, {}}, {}},
        {"waiting, pinned pad gone", {Phase::waiting, padA, {}}, {reading(padB, {B::buttonA})}},
        {"collecting, pinned pad gone", {Phase::collecting, padA, {B::buttonA}}, {reading(padB)}},
        {"collecting, nothing pinned", {Phase::collecting, std::nullopt, {B::buttonA}}, {reading(padA)}},
    };
    // Each case is copied because advance changes the state it is called on and the table is
    // const.
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.state.advance(c.readings).kind, Kind::controllerDisconnected);
        EXPECT_EQ(c.state, ControllerShortcutCaptureState{});
    }
    // An empty reading list is a disconnection only while listening; the default, idle state
    // reports nothing for it.
    ControllerShortcutCaptureState idle;
    EXPECT_EQ(idle.advance({}).kind, Kind::none);
}

// ---- The page over a real SDL virtual controller, on a virtual clock ----

class ChordCapture : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { test::prepareSDLForTests(); }

    void SetUp() override
    {
        // The hub exists before the pad is attached, and the pump afterwards lets it take the pad
        // in, so the page starts with one known controller.
        hub = std::make_unique<SDLGameControllerHub>();
        pad = std::make_unique<test::VirtualSDLPad>();
        ASSERT_TRUE(pad->attached()) << SDL_GetError();
        hub->pump();
        makePage(OverlayTriggerButton::start, true);
    }

    // The page goes first and the events are drained after it, so whatever it left pending
    // finishes while the clock, claims and hub still exist.
    void TearDown() override
    {
        page.reset();
        veltrana::testing::drainEvents();
    }

    void makePage(OverlayTriggerButton overlay, bool steamGesture)
    {
        TextInputTriggerSequenceCapture::Parts parts;
        // Each poll of the page comes through this hook. It pumps the hub before reading, so
        // button changes made since the last poll are seen, and counts the call for startAndArm.
        parts.controllers = [this] {
            ++polls;
            hub->pump();
            return hub->controllers();
        };
        // Both the time and the sleeping come from the virtual clock, so the listening loop wakes
        // only when a test advances it and time-outs cost no real waiting.
        const TimeSource time = clock.timeSource();
        parts.now = time.now;
        parts.sleep = time.sleep;
        parts.claims = &claims;
        // The new page is fully built before the assignment destroys the old one, so for a moment
        // both exist with the same claims object. A test that replaces a page should stop the old
        // one from listening first.
        page = std::make_unique<TextInputTriggerSequenceCapture>(std::move(parts), ControllerButtonSequence::defaultChord(),
                                                                 overlay, steamGesture);
        // The page is also the context object of both connections, so they end with it and a
        // replaced page can no longer add to the counts.
        QObject::connect(page.get(), &TextInputTriggerSequenceCapture::sequenceCommitted, page.get(),
                         [this](const ControllerButtonSequence &chord) { committed.push_back(chord); });
        QObject::connect(page.get(), &TextInputTriggerSequenceCapture::dismissRequested, page.get(),
                         [this] { ++dismissals; });
    }

    // One poll of the listening loop (none once it has timed out).
    void tick() { clock.advance(TextInputTriggerSequenceCapture::pollInterval); }

    // All buttons of one call change before the single tick, so the page sees them in the same
    // poll. Separate calls give separate polls, which is how a test presses buttons one after the
    // other.
    void press(std::initializer_list<SDL_GameControllerButton> buttons, bool down = true)
    {
        for (const auto button : buttons)
            pad->setButton(button, down);
        tick();
    }
    void release(std::initializer_list<SDL_GameControllerButton> buttons) { press(buttons, false); }

    // Leaves the page in the waiting phase without moving the clock. Two controller reads are
    // expected inside startListening itself, so a test can press its first button right away.
    void startAndArm()
    {
        const int before = polls;
        page->startListening();
        // The first poll runs at once and finds every button up.
        ASSERT_EQ(polls, before + 2);
        ASSERT_EQ(page->phaseName(), QStringLiteral("waiting"));
    }

    // Members are destroyed in reverse order, so the page goes before the pad, hub, claims and
    // clock that it uses. Keep it declared after them.
    VirtualClock clock;
    ControllerGestureClaim claims;
    std::unique_ptr<SDLGameControllerHub> hub;
    std::unique_ptr<test::VirtualSDLPad> pad;
    std::unique_ptr<TextInputTriggerSequenceCapture> page;
    std::vector<ControllerButtonSequence> committed;
    int polls = 0;
    int dismissals = 0;
};

TEST_F(ChordCapture, SavesChordsOfOneToFourButtonsAndClosesThePage)
{
    const struct
    {
        // Buttons are listed in the order they go down, the chord in the order it is stored. The
        // two differ: Start then Y is saved as Y, menu, so the press order does not matter.
        std::vector<SDL_GameControllerButton> held;
        QList<B> chord;
    } cases[] = {
        {{SDL_CONTROLLER_BUTTON_A}, {B::buttonA}},
        {{SDL_CONTROLLER_BUTTON_START, SDL_CONTROLLER_BUTTON_Y}, {B::buttonY, B::menu}},
        {{SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, SDL_CONTROLLER_BUTTON_LEFTSHOULDER, SDL_CONTROLLER_BUTTON_DPAD_UP,
          SDL_CONTROLLER_BUTTON_LEFTSTICK},
         {B::dpadUp, B::leftShoulder, B::rightShoulder, B::leftThumbstick}},
    };
    // The same page listens again for every case, which also shows that a finished capture leaves
    // it ready for another one.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.chord.size());
        committed.clear();
        dismissals = 0;
        startAndArm();
        EXPECT_EQ(page->focusedControlName(), QStringLiteral("capture"));
        EXPECT_TRUE(claims.isClaimed());
        // One button after the other, each held while the next goes down.
        for (const auto button : c.held)
            press({button});
        EXPECT_EQ(page->phaseName(), QStringLiteral("collecting"));
        EXPECT_EQ(page->statusText(), text("release_buttons_to_save"));
        for (const auto button : c.held)
            release({button});

        // With four buttons there are four polls going down and four coming up, yet only the last
        // release commits, and it does so once.
        ASSERT_EQ(committed.size(), 1u);
        EXPECT_EQ(committed[0].buttons, c.chord);
        EXPECT_EQ(page->sequence().buttons, c.chord);
        EXPECT_EQ(dismissals, 1);
        EXPECT_EQ(page->phaseName(), QStringLiteral("idle"));
        EXPECT_FALSE(claims.isClaimed()); // the app's navigation has its pad back
        EXPECT_EQ(page->focusedControlName(), QStringLiteral("startListening"));
    }
}

TEST_F(ChordCapture, RejectsAChordThatClashesWithTheOverlayButtonAndTakesTheNextOne)
{
    // The fixture's page has start as its overlay button, which the capture reports as menu, so
    // this single press is the clash.
    startAndArm();
    press({SDL_CONTROLLER_BUTTON_START});
    release({SDL_CONTROLLER_BUTTON_START});
    EXPECT_TRUE(committed.empty());
    EXPECT_EQ(page->validationMessage(), text("button_sequence_conflicts_overlay"));
    EXPECT_EQ(page->detectedSequenceText(), (ControllerButtonSequence{{B::menu}}.localizedLabel()));
    EXPECT_EQ(page->phaseName(), QStringLiteral("waiting")); // still listening, same pad
    // A rejected chord is shown as detected but does not replace the stored sequence.
    EXPECT_EQ(page->sequence(), ControllerButtonSequence::defaultChord());

    press({SDL_CONTROLLER_BUTTON_X});
    EXPECT_EQ(page->validationMessage(), std::nullopt); // the next chord's first press clears it
    release({SDL_CONTROLLER_BUTTON_X});
    ASSERT_EQ(committed.size(), 1u);
    EXPECT_EQ(committed[0].buttons, QList<B>{B::buttonX});
}

TEST_F(ChordCapture, TheBackButtonAloneClashesWithTheSteamGestureOnlyWhileItIsOn)
{
    for (const bool steamGesture : {true, false}) {
        SCOPED_TRACE(steamGesture);
        committed.clear();
        makePage(OverlayTriggerButton::start, steamGesture);
        startAndArm();
        press({SDL_CONTROLLER_BUTTON_BACK});
        release({SDL_CONTROLLER_BUTTON_BACK});
        if (steamGesture) {
            EXPECT_TRUE(committed.empty());
            EXPECT_EQ(page->validationMessage(), text("button_sequence_conflicts_steam"));
        } else {
            ASSERT_EQ(committed.size(), 1u);
            EXPECT_EQ(committed[0].buttons, QList<B>{B::options});
        }
        // After the rejected chord the page is still listening, so it is stopped before the next
        // pass builds another page over the same claims.
        page->stopListening();
    }
}

TEST_F(ChordCapture, FiveButtonsAreTooMany)
{
    startAndArm();
    press({SDL_CONTROLLER_BUTTON_A, SDL_CONTROLLER_BUTTON_B, SDL_CONTROLLER_BUTTON_X, SDL_CONTROLLER_BUTTON_Y,
           SDL_CONTROLLER_BUTTON_LEFTSHOULDER});
    release({SDL_CONTROLLER_BUTTON_A, SDL_CONTROLLER_BUTTON_B, SDL_CONTROLLER_BUTTON_X, SDL_CONTROLLER_BUTTON_Y,
             SDL_CONTROLLER_BUTTON_LEFTSHOULDER});
    EXPECT_TRUE(committed.empty());
    EXPECT_EQ(page->validationMessage(), text("button_sequence_too_long"));
    // The rejected chord is kept whole, all five buttons, so it can still be shown next to the
    // message.
    EXPECT_EQ(page->lastDetectedSequence()->buttons.size(), 5);
}

TEST_F(ChordCapture, TriggersAndTheHomeButtonNeverStartAChord)
{
    startAndArm();
    // 32767 is the top of SDL's axis range, a fully pulled trigger. The press below supplies the
    // poll that reads both the trigger and the home button.
    pad->setAxis(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 32767);
    press({SDL_CONTROLLER_BUTTON_GUIDE});
    EXPECT_EQ(page->phaseName(), QStringLiteral("waiting"));
    EXPECT_EQ(page->statusText(), text("press_buttons_now"));
}

TEST_F(ChordCapture, GivesUpFifteenSecondsAfterStartListening)
{
    startAndArm();
    press({SDL_CONTROLLER_BUTTON_START}); // a rejected chord's message is replaced by the time-out's
    release({SDL_CONTROLLER_BUTTON_START});
    ASSERT_TRUE(page->validationMessage());

    // Arming does not move the clock, while the press and the release took one interval each. Two
    // intervals back is thus the moment listening started, and the rejected chord must not have
    // restarted the time limit.
    const auto started = clock.now().addMSecs(-2 * TextInputTriggerSequenceCapture::pollInterval.count());
    // The 16-second bound ends the loop even if the page never gives up, so a failure shows in the
    // checks below and not as a hang.
    while (page->isListening() && clock.now() < started.addSecs(16))
        tick();
    EXPECT_FALSE(page->isListening());
    EXPECT_GE(clock.now(), started.addSecs(15));
    EXPECT_LT(clock.now(), started.addSecs(15).addMSecs(100));
    EXPECT_EQ(page->validationMessage(), text("capture_text_input_buttons_timed_out"));
    EXPECT_EQ(page->lastDetectedSequence(), std::nullopt);
    EXPECT_TRUE(committed.empty());
    EXPECT_FALSE(claims.isClaimed());
    // No sleeper left on the clock means that the polling loop has really ended and is not just
    // waiting for its next turn.
    EXPECT_EQ(clock.sleeperCount(), 0u);
}

TEST_F(ChordCapture, ReportsAPadUnpluggedWhileItsButtonsAreHeld)
{
    startAndArm();
    press({SDL_CONTROLLER_BUTTON_Y});
    ASSERT_TRUE(claims.isClaimed());
    pad->unplug();
    // The loss is noticed by the next poll, not at the moment of unplugging.
    tick();
    EXPECT_EQ(page->phaseName(), QStringLiteral("idle"));
    EXPECT_EQ(page->validationMessage(), text("capture_text_input_buttons_controller_disconnected"));
    EXPECT_EQ(page->detectedSequenceText(), QString());
    EXPECT_FALSE(claims.isClaimed());
}

TEST_F(ChordCapture, StartingWithoutAControllerSaysSo)
{
    pad.reset();
    hub->pump();
    page->startListening();
    EXPECT_EQ(page->phaseName(), QStringLiteral("idle"));
    EXPECT_EQ(page->validationMessage(), text("capture_text_input_buttons_no_controller"));
    // The page refuses before any loop starts, so nothing is left sleeping on the clock.
    EXPECT_EQ(clock.sleeperCount(), 0u);
}

TEST_F(ChordCapture, LeavingThePageWhileListeningGivesThePadBackAndWritesNothing)
{
    startAndArm();
    press({SDL_CONTROLLER_BUTTON_A});
    ASSERT_TRUE(claims.isClaimed());
    // The page is destroyed in the middle of a chord, with A still down. Draining the events lets
    // the listening end, after which the claim must be gone although no release was ever polled.
    page.reset();
    veltrana::testing::drainEvents();
    EXPECT_FALSE(claims.isClaimed());
    EXPECT_TRUE(committed.empty());
}

TEST_F(ChordCapture, OnlyThePinnedOfTwoPadsStaysClaimed)
{
    test::VirtualSDLPad second;
    ASSERT_TRUE(second.attached());
    hub->pump();
    const auto controllers = hub->controllers();
    ASSERT_EQ(controllers.size(), 2u);
    startAndArm();
    // Until a first press decides between them, both pads are claimed, since either could start
    // the chord.
    EXPECT_TRUE(claims.isClaimed(controllers[0].get()));
    EXPECT_TRUE(claims.isClaimed(controllers[1].get()));

    second.setButton(SDL_CONTROLLER_BUTTON_B, true);
    tick();
    EXPECT_FALSE(claims.isClaimed(controllers[0].get()));
    EXPECT_TRUE(claims.isClaimed(controllers[1].get()));
    press({SDL_CONTROLLER_BUTTON_A}); // the other pad is ignored now
    second.setButton(SDL_CONTROLLER_BUTTON_B, false);
    tick();
    // B is committed although A is still held on the other pad, because only the pinned pad has to
    // be quiet.
    ASSERT_EQ(committed.size(), 1u);
    EXPECT_EQ(committed[0].buttons, QList<B>{B::buttonB});
    release({SDL_CONTROLLER_BUTTON_A});
}

} // namespace
