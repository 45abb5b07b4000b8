#pragma once

#include "VeltranaPhone/core/Worker.h"
#include "VeltranaPhone/gfn/input/ControllerHaptics.h"
#include "VeltranaPhone/gfn/input/ControllerKeyboardShortcutResolver.h"
#include "VeltranaPhone/gfn/input/DataChannelSender.h"
#include "VeltranaPhone/gfn/input/GamepadSnapshot.h"
#include "VeltranaPhone/gfn/input/InputDeadlineScheduler.h"
#include "VeltranaPhone/gfn/input/InputEncoder.h"
#include "VeltranaPhone/gfn/input/InputPacketPool.h"
#include "VeltranaPhone/gfn/input/InputSenderConfiguration.h"
#include "VeltranaPhone/gfn/input/KeyboardReplayEvent.h"
#include "VeltranaPhone/gfn/input/PointerAccumulator.h"
#include "VeltranaPhone/gfn/input/SamplerTimer.h"
#include "VeltranaPhone/gfn/input/Uptime.h"
#include "VeltranaPhone/media/InputEventHandler.h"
#include "VeltranaPhone/platform/ApplicationActivation.h"
#include "VeltranaPhone/platform/gamepad/GameControllerHub.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace veltrana {

// Turns local input into GFN input packets for one stream. Every field belongs to the serial
// queue "com.veltrana.input": the 120 Hz sampler, the controller hub's events (the hub is pumped
// there once per tick, so SDL's event pump lives on that thread), the entry points' continuations
// and the sink's completions all run on it. configure, start and stop run synchronously on it and
// must not be called from it.
class InputSender : public InputEventHandler
{
public:
    static constexpr std::chrono::nanoseconds samplerPeriod{8'333'333};
    static constexpr std::uint64_t heartbeatIntervalNs = 2'000'000'000;
    // Four sampler periods: an unchanged pad is repeated about every fourth or fifth tick.
    static constexpr std::uint64_t unchangedResendIntervalNs = 33'333'332;
    // Sampler ticks the overlay button must be held to toggle the menu (1.8 s), and the Steam
    // button to type Shift+Tab (1 s).
    static constexpr int menuToggleHoldTicks = 216;
    static constexpr int steamOverlayHoldTicks = 120;
    static constexpr std::chrono::milliseconds overlayTapDuration{17};
    static constexpr std::chrono::milliseconds steamShortcutHoldDuration{120};

    struct Dependencies
    {
        std::weak_ptr<DataChannelSender> channel;
        // Physical controllers; none when the platform has no controller support.
        std::shared_ptr<GameControllerHub> controllers;
        // Defaults: a timerfd on CLOCK_MONOTONIC, monotonic uptime, wall-clock microseconds.
        std::unique_ptr<SamplerTimer> sampler;
        UptimeFunction uptime;
        InputEncoder::TimestampProvider timestamp;
        // Default: precise timers on the input queue.
        std::unique_ptr<InputDeadlineScheduler> scheduler;
        // When the application becomes active the controllers are looked at afresh. Default: the
        // GUI application's.
        std::shared_ptr<ApplicationActivation> activation;
    };

    // A consistent look at the sender's state, read on its queue (statistics, tests).
    struct Status
    {
        bool isRunning = false;
        bool isPaused = false;
        bool samplerActive = false;
        bool sonyGamepadEnabled = false;
        bool hapticsAdvertised = false;
        std::uint16_t gamepadBitmap = 0;
        std::uint16_t textInputTriggerMask = 0;
        int textInputTriggerDelayMs = 0;
        float deadzone = 0;
        int protocolVersion = 0;
        std::size_t freePackets = 0;
        std::vector<int> controllerSlots; // in attach order
        std::set<int> sonySlots;
        std::set<int> hapticSlots;
        std::optional<int> virtualGamepadSlot;
    };

    explicit InputSender(Dependencies dependencies);
    ~InputSender() override;
    InputSender(const InputSender &) = delete;
    InputSender &operator=(const InputSender &) = delete;

    void configure(InputSenderConfiguration configuration);
    void start();
    void stop();
    // Asynchronous: pause holds all input (the heartbeat goes on) and releases what is held.
    void setPaused(bool paused);
    void applyServerRumble(int slot, std::uint16_t firstMagnitude, std::uint16_t secondMagnitude);
    void setVirtualGamepadState(std::optional<VirtualGamepadState> state);
    // When the application becomes active (observed from start to stop): drops controllers that
    // are gone and attaches the present ones that have no slot yet (a fifth pad whose turn has
    // come).
    void reconcileControllers();
    // Called on the main thread after the input step that fired them; set by the stream
    // controller, which decides what they open.
    void setMenuToggleHandler(std::function<void()> handler);
    void setControllerKeyboardShortcutHandler(std::function<void()> handler);
    // While input is held (an overlay is shown), the pads drive the interface instead: called on
    // the main thread with the buttons (button-word bits) newly pressed on an attached pad.
    void setControllerInterfaceHandler(std::function<void(std::uint16_t pressedButtons)> handler);

    // Keyboard and pointer events from the video surface; they hop onto the input queue.
    void handleKeyEvent(bool isDown, std::int64_t usage, std::int64_t modifierFlags) override;
    void handleMouseMove(std::int16_t dx, std::int16_t dy) override;
    void handleMouseButton(bool isDown, std::uint8_t button) override;
    void handleMouseWheel(std::int16_t delta);
    // A mouse device's own reports: float deltas with y pointing up, buttons 1...3, scroll values.
    void handleMouseDeviceMoved(float deltaX, float deltaY) override;
    void handleMouseDeviceButton(bool pressed, std::uint8_t button) override;
    void handleMouseDeviceScroll(float x, float y) override;

    // Types `text` (and Return when `appendEnter`) with the configured keyboard layout. Planned at
    // once: a text that cannot be typed is refused here and `completion` is never called.
    // Otherwise the replay is queued, cancels one that is running, and `completion` is called
    // exactly once on the main thread. Call from the main thread (the one configure is called
    // from).
    using KeyboardReplayCompletion = std::function<void(KeyboardReplayOutcome)>;
    [[nodiscard]] ControllerTextEntrySubmissionResult submitText(QString text, bool appendEnter,
                                                                 KeyboardReplayCompletion completion);

    [[nodiscard]] Status status();
    // Runs `work` on the input queue and waits for it (also safe from the queue itself).
    void runOnInputQueue(const std::function<void()> &work);

private:
    // Completions of internal sends; `sender` is null when the sender has gone.
    using SendCompletion = std::function<void(InputSendDisposition, InputSender *sender)>;

    // Shared with in-flight completions so they can tell whether the sender still exists.
    struct Lifeline
    {
        std::mutex lock;
        InputSender *sender = nullptr;
    };

    template <typename F>
    void post(F work)
    {
        m_queue->dispatch([this, work = std::move(work)]() mutable {
            if (m_alive)
                work();
        });
    }

    // Frame (InputSender.cpp).
    [[nodiscard]] std::uint64_t now() const { return m_uptime(); }
    std::shared_ptr<EncodedInputPacket> takePacket(InputPacketCategory category);
    void send(std::shared_ptr<EncodedInputPacket> packet, SendCompletion completion = {});
    void tick();
    void sendHeartbeatIfDue(std::uint64_t now);
    void advertiseHaptics(bool enabled);
    void applyPause(bool paused);

    // Keyboard and mouse (InputSenderKeyboardMouse.cpp).
    void applyKeyEvent(bool isDown, std::int64_t usage, std::int64_t modifierFlags);
    void sendKeyboardEvent(bool isDown, std::uint16_t virtualKey, std::uint16_t scanCode,
                           std::uint16_t modifiers, SendCompletion completion = {});
    void changeMouseButton(bool isDown, std::uint8_t button);
    void sendMouseButton(bool isDown, std::uint8_t button);
    void sendMouseWheel(std::int16_t delta);
    void sendPointerDelta();
    void releaseHeldInput();
    void resetPointer();

    // Pointer sources of the controllers (InputSenderPointerSources.cpp).
    [[nodiscard]] std::shared_ptr<GameController> firstTouchpadController() const;
    void updateTouchpadPointer(const std::shared_ptr<GameController> &controller);
    struct SurfacePoint
    {
        float x = 0;
        float y = 0;
    };
    static void followSurface(PointerAccumulator &delta, SurfacePoint previous, SurfacePoint current, bool allowed);
    void followControllerButtons(std::uint64_t now);
    void handleTouchpadButton(bool pressed);
    void handleMicroButtonA(bool pressed, std::uint64_t now);
    void updateMicroGamepadPointer(const std::shared_ptr<GameController> &controller, std::uint64_t now);
    void attachMicroController(const std::shared_ptr<GameController> &controller);

    // Text entry by keyboard replay (InputSenderTextReplay.cpp).
    class ReplayCompletionOnce;
    struct KeyboardReplay;
    using ReleasesDone = std::function<void(InputSender *sender)>;
    void startKeyboardReplay(std::shared_ptr<KeyboardReplay> replay);
    void cancelKeyboardReplay();
    void replayKeyboardEvent(std::shared_ptr<KeyboardReplay> replay, std::size_t index, int attempt);
    void handleReplaySendResult(std::shared_ptr<KeyboardReplay> replay, std::size_t index, int attempt,
                                InputSendDisposition disposition);
    void recordAcceptedReplayEvent(const KeyboardReplayEvent &event);
    [[nodiscard]] std::vector<KeyboardReplayEvent> takeReplayReleaseEvents();
    void finishKeyboardReplay(std::shared_ptr<KeyboardReplay> replay, KeyboardReplayOutcome outcome);
    void sendReleasesInSequence(std::shared_ptr<const std::vector<KeyboardReplayEvent>> releases,
                                std::size_t index, ReleasesDone done);

    // Controller shortcut chords (InputSenderShortcuts.cpp).
    template <typename F>
    void after(std::chrono::nanoseconds delay, F work)
    {
        m_scheduler->scheduleAfter(delay, [lifeline = std::weak_ptr<Lifeline>(m_lifeline), work = std::move(work)]() mutable {
            const auto held = lifeline.lock();
            if (!held)
                return;
            std::unique_lock lock(held->lock);
            InputSender *sender = held->sender;
            lock.unlock();
            if (sender && sender->m_alive)
                work();
        });
    }
    [[nodiscard]] std::uint16_t overlayBit() const;
    [[nodiscard]] std::uint16_t steamBit() const;
    ShortcutResolution resolveKeyboardShortcut(std::uint16_t buttons, int slot, std::uint64_t now);
    void replayShortcutTransitions(const ShortcutResolution &r, const GamepadSnapshot &pad, int slot,
                                   std::uint64_t now);
    void finishOverlayPress(const std::shared_ptr<GameController> &controller, int slot);
    void replayOverlayPress(const std::shared_ptr<GameController> &controller, int slot);
    void endOverlayPressReplay(const std::weak_ptr<GameController> &controller, int slot);
    void sendSteamOverlayShortcut();
    void releaseSteamOverlayShortcut();
    void triggerMenuToggle();
    void triggerControllerKeyboardShortcut();
    void forgetShortcutState();
    void forgetShortcutState(int slot);
    void followInterfaceButtons(const std::shared_ptr<GameController> &controller);

    // Gamepads (InputSenderGamepads.cpp).
    [[nodiscard]] std::optional<int> lowestFreeSlot() const;
    void sendSnapshot(const GamepadSnapshot &snapshot, int slot, std::uint64_t now, bool force);
    void sendNeutralSnapshot(int slot, std::uint16_t bitmap);
    void sendSonyConnection(int slot, bool attached, SendCompletion completion = {});
    void attachController(const std::shared_ptr<GameController> &controller);
    void detachController(const std::shared_ptr<GameController> &controller);
    void handleControllerChange(const std::shared_ptr<GameController> &controller);
    void processExtendedController(const std::shared_ptr<GameController> &controller, bool fromTick,
                                   std::uint64_t now);
    void onSonyAttachCompleted(std::weak_ptr<GameController> controller, int slot, std::uint64_t token,
                               InputSendDisposition disposition);
    void sampleGamepads(std::uint64_t now);
    void applyVirtualGamepad();
    void sendPauseNeutralSnapshots();
    void releaseGamepadsForStop();
    [[nodiscard]] std::optional<int> slotOf(const std::shared_ptr<GameController> &controller) const;
    [[nodiscard]] GamepadSnapshot readController(const std::shared_ptr<GameController> &controller) const;

    std::weak_ptr<DataChannelSender> m_channel;
    std::shared_ptr<GameControllerHub> m_hub;
    std::unique_ptr<SamplerTimer> m_sampler;
    UptimeFunction m_uptime;
    InputEncoder m_encoder;
    InputPacketPool m_pool;
    std::shared_ptr<Lifeline> m_lifeline;
    bool m_alive = true;
    std::shared_ptr<ApplicationActivation> m_activation;
    std::unique_ptr<ApplicationActivation::Observation> m_activationObservation;

    RemoteInputMode m_remoteMode = RemoteInputMode::gamepad;
    float m_deadzone = 0.15f;
    OverlayTriggerButton m_overlayTriggerButton = OverlayTriggerButton::start;
    std::uint16_t m_textInputTriggerMask = 0;
    int m_textInputTriggerDelayMs = 150;
    // Written by configure on the input queue, read by submitText on the caller's thread.
    mutable std::mutex m_keyboardLayoutLock;
    QString m_keyboardLayout;
    bool m_steamOverlayGestureEnabled = true;
    bool m_isPaused = false;
    bool m_isRunning = false;
    bool m_sonyGamepadEnabled = false;
    bool m_rumbleEnabled = true;
    float m_rumbleIntensity = 1.0f;
    bool m_hapticsAdvertised = false;
    std::uint64_t m_lastHeartbeat = 0;

    std::vector<std::shared_ptr<GameController>> m_extendedControllers;
    std::map<const GameController *, int> m_controllerSlots;
    std::set<int> m_sonySlots;
    std::map<int, std::uint64_t> m_sonyAttachTokens;
    std::uint64_t m_nextSonyToken = 0;
    std::map<int, std::unique_ptr<ControllerHaptics>> m_haptics;
    std::uint16_t m_gamepadBitmap = 0;
    std::map<int, std::uint16_t> m_lastButtons;
    std::map<int, GamepadSnapshot> m_lastSnapshots;
    std::map<int, std::uint64_t> m_lastSnapshotSend;
    std::optional<VirtualGamepadState> m_virtualGamepad;
    std::optional<int> m_virtualGamepadSlot;

    struct HeldKey
    {
        std::uint16_t virtualKey = 0;
        std::uint16_t scanCode = 0;
        std::uint16_t modifiers = 0;
    };
    // Keyed by virtualKey << 16 | scanCode.
    std::map<std::uint32_t, HeldKey> m_heldKeys;
    std::set<std::uint8_t> m_heldMouseButtons;
    PointerAccumulator m_pointerDelta;
    PointerAccumulator m_controllerTouchpadPointerDelta;
    SurfacePoint m_lastControllerTouchpad;
    // Sony pads whose touchpad click, and micro gamepads whose A, was down at the last look.
    std::set<const GameController *> m_pressedTouchpadButtons;
    std::set<const GameController *> m_pressedMicroButtonsA;
    // Controllers with only a micro profile, in attach order; they hold no slot.
    std::vector<std::shared_ptr<GameController>> m_microControllers;
    PointerAccumulator m_microPointerDelta;
    SurfacePoint m_lastMicroDpad;
    // Uptime ns. A surface or mouse in use at the same time as the micro gamepad is usually the
    // same hand's touch seen twice: the micro gamepad's copy is held back for a moment.
    std::uint64_t m_suppressMicroPointerUntil = 0;
    std::uint64_t m_suppressMicroButtonUntil = 0;
    bool m_suppressingMicroButtonA = false;

    struct OverlayPressState
    {
        int ticks = 0;
        bool triggered = false;
    };
    std::map<int, OverlayPressState> m_overlayPresses;
    std::set<int> m_overlayReplaySlots;
    std::map<int, int> m_steamHoldTicks;
    std::set<int> m_steamTriggeredSlots;
    std::map<int, ControllerKeyboardShortcutResolver> m_keyboardShortcutResolvers;
    std::function<void()> m_menuToggleHandler;
    std::function<void()> m_controllerKeyboardShortcutHandler;
    std::function<void(std::uint16_t)> m_controllerInterfaceHandler;
    // Buttons of each pad as last seen while paused; filled when the pause begins, so a button
    // already held then is no new press.
    std::map<const GameController *, std::uint16_t> m_interfaceButtons;
    std::uint64_t m_keyboardReplayGeneration = 0;
    // Key-downs of the running replay that the sink took and that are not yet released.
    std::vector<KeyboardReplayEvent> m_acceptedReplayDownEvents;

    std::unique_ptr<InputDeadlineScheduler> m_scheduler;

    // Last: destroyed first, so work still queued runs while every other field exists.
    std::unique_ptr<SerialQueue> m_queue;
};

} // namespace veltrana
