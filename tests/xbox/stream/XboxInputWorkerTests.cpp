/*
 * Checks how the input worker places controllers, tells the service about them over the control
 * channel and undoes both on detach or reset. The worker runs on its own queue, so tests reach
 * much of its state through performSync, which returns after the given work has run, and a
 * ControlChannel records under a lock what the queue sends. attach supplies that channel as a
 * sink, opening it lets announcements go out, and detach takes back what was announced.
 * Controllers are virtual SDL pads in one fixture and fakes elsewhere.
 */
#include "VeltranaPhone/xbox/stream/XboxCloudInputDriver.h"

#include "VeltranaPhone/platform/gamepad/FakeGameController.h"
#include "VeltranaPhone/platform/gamepad/SDLGameControllerHub.h"

#include "tests/platform/gamepad/VirtualSDLPad.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/TaskTesting.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <mutex>

using namespace veltrana;
using namespace veltrana::xbox;
using namespace veltrana::testing;
using namespace std::chrono_literals;

namespace {

// Spells out the expected bytes by hand, so key order and spacing are checked too. changed(1,
// false) gives {"message":"gamepadChanged","gamepadIndex":1,"wasAdded":false}.
QByteArray changed(int index, bool added)
{
    return QStringLiteral("{\"message\":\"gamepadChanged\",\"gamepadIndex\":%1,\"wasAdded\":%2}")
        .arg(index)
        .arg(added ? QStringLiteral("true") : QStringLiteral("false"))
        .toUtf8();
}

// The control channel as the worker sees it: records what is sent, from the input queue.
struct ControlChannel
{
    // Returns a copy made under the lock, so a test can compare it while the input queue goes on
    // sending.
    std::vector<QByteArray> sent() const
    {
        std::lock_guard lock(mutex);
        return messages;
    }

    XboxCloudInputDataSink sink()
    {
        XboxCloudInputDataSink sink;
        // Records the message before it answers, so a refused message shows up in the list as
        // well. The closure points back at this object, which must outlive the attachment.
        sink.sendControl = [this](const QByteArray &bytes) {
            std::lock_guard lock(mutex);
            messages.push_back(bytes);
            return disposition;
        };
        return sink;
    }

    mutable std::mutex mutex;
    std::vector<QByteArray> messages;
    // What the next send answers. The test that changes it does so on the input queue, where the
    // sends happen, so the two cannot overlap.
    XboxCloudDataSendDisposition disposition = XboxCloudDataSendDisposition::accepted;
};

std::unique_ptr<XboxCloudInputDriver> makeDriver(XboxCloudInputWorker::Settings settings = {})
{
    return std::make_unique<XboxCloudInputDriver>(std::make_unique<XboxCloudInputWorker>(settings),
                                                  [] { return std::optional<XboxCloudDisplayDimensions>(); });
}

} // namespace

TEST(XboxInputMessages, GamepadChangedAndDisplayDimensions)
{
    EXPECT_EQ(gamepadChangedMessage(2, false), changed(2, false));
    EXPECT_EQ(gamepadChangedMessage(255, true), changed(255, true));
    for (const auto key : {XboxCloudGamepadChangedKey::message, XboxCloudGamepadChangedKey::gamepadIndex,
                           XboxCloudGamepadChangedKey::wasAdded})
        EXPECT_EQ(gamepadChangedKeyFromRawValue(rawValue(key)), key);
    // Keys match by case, so a wrong capital gives nullopt.
    EXPECT_EQ(gamepadChangedKeyFromRawValue(QStringLiteral("GamepadIndex")), std::nullopt);

    // The bounds themselves are accepted: 1 and 16384 pixels, and densities of 0.1 and 16. NaN has
    // its own row because it compares false with both bounds, so a check that merely looks for
    // values outside them would let it through.
    const std::vector<std::pair<XboxCloudDisplayDimensions, bool>> dimensions{
        {{1920, 1080, 2.0}, true},      {{16384, 16384, 16.0}, true},  {{1, 1, 0.1}, true},
        {{0, 1080, 1.0}, false},        {{16385, 1080, 1.0}, false},   {{1920, 0, 1.0}, false},
        {{1920, 1080, 0.05}, false},    {{1920, 1080, 17.0}, false},   {{1920, 1080, std::nan("")}, false},
    };
    for (const auto &[value, accepted] : dimensions)
        EXPECT_EQ(value.isAccepted(), accepted) << value.preferredWidth << "x" << value.preferredHeight << "@"
                                                << value.pixelDensity;
}

class XboxInputWithVirtualPads : public ::testing::Test
{
protected:
    // Runs once before the first test of the fixture, since SDL has to be prepared before a pad is
    // made.
    static void SetUpTestSuite() { test::prepareSDLForTests(); }
};

TEST_F(XboxInputWithVirtualPads, DetachAnnouncesEveryRegisteredPositionSilencesRumbleAndEndsReadiness)
{
    auto driver = makeDriver();
    XboxCloudInputWorker &worker = driver->worker();
    ControlChannel control;
    driver->attach(control.sink());
    // Opened before the pads exist, so they are announced as soon as a pump places them.
    driver->setControlChannelOpen(true);
    // The hub belongs to the input queue: it is made, pumped and dropped there.
    worker.performSync([&] { worker.useControllerHub([] { return std::make_unique<SDLGameControllerHub>(); }); });
    ASSERT_TRUE(processEventsUntil([&] { return driver->isReady(); }, 2s));

    std::vector<std::unique_ptr<test::VirtualSDLPad>> pads;
    for (int i = 0; i < 3; ++i) {
        pads.push_back(std::make_unique<test::VirtualSDLPad>());
        ASSERT_TRUE(pads.back()->attached()) << SDL_GetError();
    }
    worker.performSync([&] { worker.pumpControllers(); });
    EXPECT_EQ(control.sent(), (std::vector<QByteArray>{changed(0, true), changed(1, true), changed(2, true)}));

    worker.performSync([&] {
        worker.setRumble(0, 40000, 20000);
        worker.pumpControllers();
    });
    // An ASSERT, because back() on an empty list is undefined.
    ASSERT_FALSE(pads[0]->rumble().empty());
    EXPECT_NE(pads[0]->rumble().back(), (std::pair<Uint16, Uint16>(0, 0)));

    // The middle pad goes: its position is vacated at once, the others keep theirs.
    pads[1]->unplug();
    worker.performSync([&] { worker.pumpControllers(); });
    EXPECT_EQ(control.sent().back(), changed(1, false));
    // Positions do not close up: the third pad stays at 2 and leaves a gap at 1, since the
    // messages name pads by these numbers.
    worker.performSync([&] { EXPECT_EQ(worker.registeredControllerPresence(), (std::vector<bool>{true, false, true, false})); });

    // Marks the end of the messages so far, so that the comparison below sees just those that
    // detach sends. Position 1 has had its goodbye already and gets no second one.
    const std::size_t before = control.sent().size();
    const std::uint64_t generation = driver->attachmentGeneration();
    driver->detach();
    // Detach returns with the worker quiet: the goodbyes are already out, in position order.
    const auto sent = control.sent();
    EXPECT_EQ(std::vector<QByteArray>(sent.begin() + qsizetype(before), sent.end()),
              (std::vector<QByteArray>{changed(0, false), changed(2, false)}));
    for (const QByteArray &message : sent)
        EXPECT_EQ(QJsonDocument::fromJson(message).object().keys().size(), 3);
    EXPECT_EQ(pads[0]->rumble().back(), (std::pair<Uint16, Uint16>(0, 0)));
    EXPECT_FALSE(driver->isReady());
    EXPECT_EQ(driver->attachmentGeneration(), generation + 1);
    // Detach leaves the worker empty, with generation 0, while the driver's own count goes on
    // rising.
    worker.performSync([&] {
        EXPECT_EQ(worker.controller(0), nullptr);
        EXPECT_EQ(worker.generation(), 0u);
        EXPECT_FALSE(worker.controlSendState().isOpen);
    });

    // A readiness report of the ended attachment that arrives late changes nothing.
    drainEvents();
    EXPECT_FALSE(driver->isReady());
    // A second detach only raises the generation.
    driver->detach();
    EXPECT_EQ(driver->attachmentGeneration(), generation + 2);
    EXPECT_EQ(control.sent().size(), sent.size());
}

TEST(XboxInputWorker, GivesEachControllerItsPlayerLightBackAndStopsItsMotors)
{
    auto driver = makeDriver({.rumbleIntensity = 0.5f});
    XboxCloudInputWorker &worker = driver->worker();
    ControlChannel control;
    driver->attach(control.sink());

    std::vector<std::shared_ptr<FakeGameController>> pads;
    // Five pads for four positions. The first brings a player index of 7, the others none, so that
    // both cases can be checked when the indexes are given back.
    for (int i = 0; i < 5; ++i) {
        pads.push_back(std::make_shared<FakeGameController>());
        pads.back()->playerIndex = i == 0 ? std::optional<int>(7) : std::nullopt;
    }
    std::vector<std::optional<int>> positions;
    worker.performSync([&] {
        for (const auto &pad : pads)
            positions.push_back(worker.attachController(pad));
        positions.push_back(worker.attachController(pads[0])); // already placed
        worker.setRumble(1, 65535, 0);
    });
    // The fifth pad finds no free position, and placing pads[0] again gives its old position 0
    // instead of a new one.
    EXPECT_EQ(positions, (std::vector<std::optional<int>>{0, 1, 2, 3, std::nullopt, 0}));
    // While attached, a pad shows its position as its player index; the original one comes back on
    // detach.
    EXPECT_EQ(pads[0]->playerIndex, 0);
    EXPECT_EQ(pads[3]->playerIndex, 3);
    ASSERT_FALSE(pads[1]->rumbleCalls().empty());
    // 65535 * 0.5 is 32767.5, which is rounded up to 32768.
    EXPECT_EQ(pads[1]->rumbleCalls().back().first, 32768); // half intensity

    // With the control channel closed the service was never told, so nothing is sent now either.
    driver->detach();
    EXPECT_TRUE(control.sent().empty());
    EXPECT_EQ(pads[0]->playerIndex, 7);
    EXPECT_EQ(pads[1]->playerIndex, std::nullopt);
    EXPECT_EQ(pads[1]->rumbleCalls().back(), (std::pair<std::uint16_t, std::uint16_t>(0, 0)));
    // Never placed, so it still has the empty player index it came with.
    EXPECT_EQ(pads[4]->playerIndex, std::nullopt);
}

TEST(XboxInputWorker, AnnouncesPadsOnlyOnceTheControlChannelTakesThem)
{
    auto driver = makeDriver({.rumbleEnabled = false});
    XboxCloudInputWorker &worker = driver->worker();
    ControlChannel control;
    driver->attach(control.sink());
    auto pad = std::make_shared<FakeGameController>();
    worker.performSync([&] {
        worker.attachController(pad);
        worker.setRumble(0, 65535, 65535); // rumble off: the motors stay quiet
        // Set before the channel opens, because opening it sends the announcement at once.
        control.disposition = XboxCloudDataSendDisposition::backpressured;
        worker.setControlChannelOpen(true);
    });
    EXPECT_EQ(control.sent(), std::vector<QByteArray>{changed(0, true)});
    EXPECT_TRUE(pad->rumbleCalls().empty() || pad->rumbleCalls().back() == (std::pair<std::uint16_t, std::uint16_t>(0, 0)));
    worker.performSync([&] {
        // Refused: not registered, so a detach owes the service no goodbye...
        EXPECT_EQ(worker.registeredControllerPresence()[0], false);
        control.disposition = XboxCloudDataSendDisposition::accepted;
        worker.setControlChannelOpen(false);
        worker.setControlChannelOpen(true); // ...until the reopened channel takes it.
        EXPECT_EQ(worker.registeredControllerPresence()[0], true);
    });
    driver->detach();
    // The first message is the refused attempt, the second the accepted one after reopening. One
    // goodbye follows, since the pad was registered once.
    EXPECT_EQ(control.sent(), (std::vector<QByteArray>{changed(0, true), changed(0, true), changed(0, false)}));
}

TEST(XboxInputWorker, ResetClearsOnlyItsOwnGenerationsMessageBudget)
{
    for (const bool ownGeneration : {true, false}) {
        SCOPED_TRACE(ownGeneration);
        XboxCloudInputWorker worker({});
        worker.performSync([&] { worker.attach(5, {}, {}); });
        worker.updateInboundMessageBudget([&](XboxCloudInboundMessageBudget &budget) {
            // A budget written for generation 4 belongs to another attachment than the worker's 5,
            // so the reset must leave it as it is.
            budget.activeGeneration = ownGeneration ? 5 : 4;
            budget.pendingCount = 9;
            budget.hasPendingHandshake = true;
        });
        worker.performSync([&] { worker.reset(); });
        const XboxCloudInboundMessageBudget budget = worker.inboundMessageBudget();
        if (ownGeneration) {
            EXPECT_EQ(budget, XboxCloudInboundMessageBudget{});
        } else {
            EXPECT_EQ(budget.activeGeneration, 4u);
            EXPECT_EQ(budget.pendingCount, 9);
            EXPECT_TRUE(budget.hasPendingHandshake);
        }
        // The constructor's display dimensions survive a reset.
        worker.performSync([&] {
            EXPECT_EQ(worker.messageDimensionsState().current, (XboxCloudDisplayDimensions{1920, 1080, 1.0}));
        });
    }
}

// A reset ends the attachment's rumbles and replays but keeps counting their sequences, so a
// late timer or replay of the old attachment cannot pass for one of the next.
TEST(XboxInputWorker, ResetKeepsTheRumbleAndReplaySequences)
{
    XboxCloudInputWorker worker({}, 4);
    worker.performSync([&] {
        worker.attach(1, {}, {});
        EXPECT_EQ(worker.claimRumbleSequence(), 1u);
        EXPECT_EQ(worker.claimRumbleSequence(), 2u);
        EXPECT_EQ(worker.claimOverlayReplay(2), 1u);
        EXPECT_EQ(worker.claimOverlayReplay(2), 2u);
        // Position 4 is refused: counted from 0, four positions end at 3.
        EXPECT_EQ(worker.claimOverlayReplay(4), std::nullopt);
        worker.reset();
        EXPECT_EQ(worker.rumbleSequence(), 2u);
        const XboxCloudOverlayInputSequence &sequence = worker.overlayInputSequences().at(2);
        EXPECT_EQ(sequence.replaySequence, 2u);
        EXPECT_EQ(sequence.activeReplayToken, std::nullopt) << "the old attachment's replay ended";
        EXPECT_EQ(worker.claimRumbleSequence(), 3u);
        EXPECT_EQ(worker.claimOverlayReplay(2), 3u);
    });
}

TEST(XboxInputWorker, RunsOnItsOwnNamedQueue)
{
    XboxCloudInputWorker worker({});
    QString name;
    // The name is written on the worker's queue and read here afterwards, which needs no lock
    // because performSync has returned by then.
    worker.performSync([&] { name = QThread::currentThread()->objectName(); });
    EXPECT_EQ(name, QStringLiteral("com.veltrana.xbox-input"));
    // Asked from the test's own thread, so the answer has to be no.
    EXPECT_FALSE(worker.isOnQueue());
    EXPECT_EQ(worker.slotCount(), 4);
}
