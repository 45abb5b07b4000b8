/*
 * Runs input sending on one serial queue that owns the encoder, the packet pool and the pad state.
 * The sampler's tick drives it: controller events, then a heartbeat if due, then button edges,
 * gamepad snapshots and pointer movement. A packet is taken from the pool, encoded and submitted
 * to the channel, and its completion hops back to the queue to return it. Completions may arrive
 * on any thread, so they reach the sender through the shared lifeline, whose lock guards the
 * pointer to it.
 */
#include "VeltranaPhone/gfn/input/InputSender.h"

#include "VeltranaPhone/core/Logging.h"
#include "VeltranaPhone/gfn/input/MonotonicSamplerTimer.h"

#include <algorithm>
#include <cmath>

namespace veltrana {

InputSender::InputSender(Dependencies dependencies)
    : m_channel(std::move(dependencies.channel)),
      m_hub(std::move(dependencies.controllers)),
      m_sampler(dependencies.sampler ? std::move(dependencies.sampler)
                                     : std::make_unique<MonotonicSamplerTimer>()),
      m_uptime(dependencies.uptime ? std::move(dependencies.uptime) : UptimeFunction(&monotonicUptimeNanoseconds)),
      m_encoder(dependencies.timestamp ? std::move(dependencies.timestamp)
                                       : InputEncoder::TimestampProvider(&InputEncoder::wallClockMicroseconds)),
      m_lifeline(std::make_shared<Lifeline>()),
      m_activation(dependencies.activation ? std::move(dependencies.activation) : ApplicationActivation::system()),
      m_scheduler(std::move(dependencies.scheduler)),
      m_queue(std::make_unique<SerialQueue>(QStringLiteral("com.veltrana.input")))
{
    // The default scheduler is bound to the queue's context, so it can be made only once m_queue
    // exists.
    if (!m_scheduler)
        m_scheduler = makeQueueDeadlineScheduler(m_queue->context());
    m_lifeline->sender = this;
}

InputSender::~InputSender()
{
    {
        // From here on, completions that the sink reports go straight to their callers.
        std::lock_guard lock(m_lifeline->lock);
        // The lock is let go before the blocking call below. A completion reported on the queue in
        // the meantime needs it too, and otherwise each side would wait for the other.
        m_lifeline->sender = nullptr;
    }
    runOnInputQueue([this] {
        if (m_isRunning)
            stop();
        m_sampler->stop();
        m_alive = false;
    });
}

void InputSender::runOnInputQueue(const std::function<void()> &work)
{
    // A blocking call from the queue to itself would never return. Nested use does occur: the
    // destructor's work calls stop, which comes through here again.
    if (m_queue->isCurrent()) {
        work();
        return;
    }
    QMetaObject::invokeMethod(m_queue->context(), work, Qt::BlockingQueuedConnection);
}

InputSender::Status InputSender::status()
{
    Status s;
    // All fields are read in one visit to the queue, so they belong to the same moment. Blocking
    // also keeps the captured local alive while it is filled.
    runOnInputQueue([&] {
        s.isRunning = m_isRunning;
        s.isPaused = m_isPaused;
        s.samplerActive = m_sampler->isActive();
        s.sonyGamepadEnabled = m_sonyGamepadEnabled;
        s.hapticsAdvertised = m_hapticsAdvertised;
        s.gamepadBitmap = m_gamepadBitmap;
        s.textInputTriggerMask = m_textInputTriggerMask;
        s.textInputTriggerDelayMs = m_textInputTriggerDelayMs;
        s.deadzone = m_deadzone;
        s.protocolVersion = m_encoder.protocolVersion();
        s.freePackets = m_pool.freeCount();
        for (const auto &controller : m_extendedControllers)
            if (auto slot = slotOf(controller))
                s.controllerSlots.push_back(*slot);
        s.sonySlots = m_sonySlots;
        for (const auto &[slot, haptics] : m_haptics)
            s.hapticSlots.insert(slot);
        s.virtualGamepadSlot = m_virtualGamepadSlot;
    });
    return s;
}

void InputSender::configure(InputSenderConfiguration c)
{
    runOnInputQueue([&] {
        m_encoder.setProtocolVersion(c.protocolVersion);
        // The settings keep these in range already; a bad value must still never reach the
        // float-to-integer conversions of the sampler.
        m_deadzone = std::isfinite(c.deadzone) ? std::clamp(c.deadzone, 0.0f, 0.3f) : 0.15f;
        m_overlayTriggerButton = c.overlayTriggerButton;
        {
            std::lock_guard lock(m_keyboardLayoutLock);
            m_keyboardLayout = c.keyboardLayout;
        }
        m_steamOverlayGestureEnabled = c.steamOverlayGestureEnabled;
        m_remoteMode = c.remoteMode;
        m_rumbleEnabled = c.rumbleEnabled;
        m_rumbleIntensity = std::isfinite(c.rumbleIntensity) ? std::clamp(c.rumbleIntensity, 0.0f, 2.0f) : 1.0f;
        m_textInputTriggerMask = buttonMask(c.textInputTriggerSequence);
        // Bounds the hold time in milliseconds: 20 becomes 50 and 5000 becomes 1500.
        m_textInputTriggerDelayMs = std::clamp(c.textInputTriggerDelayMs, 50, 1500);
        // Under version 2 or lower the Sony report stays off even when requested.
        m_sonyGamepadEnabled = c.protocolVersion > 2 && c.sonyRequested;
        // A new chord or hold time takes effect with the next step.
        m_keyboardShortcutResolvers.clear();
        for (auto &[slot, haptics] : m_haptics)
            haptics->setIntensityScale(m_rumbleIntensity);
    });
}

void InputSender::start()
{
    runOnInputQueue([this] {
        // An active sampler means a start has already been made, so a second call changes nothing.
        if (m_sampler->isActive())
            return;
        m_isRunning = true;
        if (m_hub) {
            m_hub->setHandlers({
                .connected = [this](const auto &controller) { attachController(controller); },
                .disconnected = [this](const auto &controller) { detachController(controller); },
                .valueChanged = [this](const auto &controller) { handleControllerChange(controller); },
            });
            // Events already waiting describe controllers that the list below covers.
            m_hub->pump();
            for (const auto &controller : m_hub->controllers())
                attachController(controller);
        }
        // A pad that found no free slot gets its turn when the user comes back to the app.
        m_activationObservation = m_activation->observeBecameActive([lifeline = std::weak_ptr<Lifeline>(m_lifeline)] {
            const auto held = lifeline.lock();
            if (!held)
                return;
            // Holding the lock during the call keeps the destructor waiting at its first step, so
            // the sender cannot go away underneath.
            std::lock_guard lock(held->lock);
            if (InputSender *sender = held->sender)
                sender->reconcileControllers();
        });
        // Comes after the controllers are attached, because the answer depends on which slots have
        // haptics by then.
        advertiseHaptics(m_rumbleEnabled && !m_haptics.empty());
        // The first heartbeat is due one full interval after the start.
        m_lastHeartbeat = now();
        m_sampler->start(samplerPeriod, [this] { tick(); });
    });
}

void InputSender::stop()
{
    runOnInputQueue([this] {
        m_isRunning = false;
        cancelKeyboardReplay();
        m_sampler->stop();
        m_activationObservation.reset();
        m_interfaceButtons.clear();
        // The handlers capture this, so they must not stay behind in the hub.
        if (m_hub)
            m_hub->setHandlers({});
        // The sampler and the hub handlers are already off, so no tick or controller event can
        // follow these releases with fresh input.
        releaseGamepadsForStop();
    });
}

void InputSender::setPaused(bool paused)
{
    post([this, paused] { applyPause(paused); });
}

void InputSender::applyPause(bool paused)
{
    // Repeating the current state does nothing, so a second pause sends no second set of neutral
    // snapshots.
    if (m_isPaused == paused)
        return;
    m_isPaused = paused;
    cancelKeyboardReplay();
    resetPointer();
    m_interfaceButtons.clear();
    if (paused) {
        // Records what each pad holds down at the moment of the pause, under the controller's raw
        // pointer.
        for (const auto &controller : m_extendedControllers)
            m_interfaceButtons[controller.get()] = readController(controller).buttons;
        releaseHeldInput();
        // A held chord, overlay press or Steam hold is forgotten without firing or replaying.
        forgetShortcutState();
        sendPauseNeutralSnapshots();
        for (auto &[slot, haptics] : m_haptics)
            haptics->stopMotors();
    } else {
        // Every pad's state goes out afresh on the next tick.
        m_lastSnapshots.clear();
    }
}

void InputSender::applyServerRumble(int slot, std::uint16_t firstMagnitude, std::uint16_t secondMagnitude)
{
    post([this, slot, firstMagnitude, secondMagnitude] {
        // Tested when the work runs and not when it is posted, so a rumble that gets its turn
        // after a pause is dropped.
        if (!m_rumbleEnabled || m_isPaused)
            return;
        // The magnitudes change places: 100 and 200 arrive as setMotors(200, 100). A slot without
        // haptics is skipped.
        if (auto it = m_haptics.find(slot); it != m_haptics.end())
            it->second->setMotors(secondMagnitude, firstMagnitude);
    });
}

std::shared_ptr<EncodedInputPacket> InputSender::takePacket(InputPacketCategory category)
{
    // The pool has no lock of its own, so this must run on the input queue.
    std::shared_ptr<EncodedInputPacket> packet = m_pool.take();
    packet->category = category;
    packet->generatedAt = now();
    return packet;
}

void InputSender::send(std::shared_ptr<EncodedInputPacket> packet, SendCompletion completion)
{
    // With the channel gone, the packet goes straight back and the completion runs before send
    // returns, so callers must be ready for that.
    const std::shared_ptr<DataChannelSender> channel = m_channel.lock();
    if (!channel) {
        m_pool.giveBack(std::move(packet));
        if (completion)
            completion(InputSendDisposition::channelUnavailable, this);
        return;
    }
    // The completion shares ownership of the lifeline, so its lock outlives the sender. It also
    // holds the packet, which returns to the pool only after the sink reports.
    channel->submitInputPacket(packet, [lifeline = m_lifeline, packet, completion = std::move(completion)](
                                           InputSendDisposition disposition) mutable {
        // The lock is kept until the work is queued; otherwise the sender could be destroyed
        // between the check and the use of its queue.
        std::unique_lock lock(lifeline->lock);
        if (InputSender *sender = lifeline->sender) {
            sender->m_queue->dispatch([sender, packet = std::move(packet), completion = std::move(completion),
                                       disposition]() mutable {
                if (!sender->m_alive) {
                    // Queued behind the sender's end: the packet has no pool to go back to.
                    if (completion)
                        completion(InputSendDisposition::channelUnavailable, nullptr);
                    return;
                }
                // The packet goes back first, so a completion that sends again can reuse it.
                sender->m_pool.giveBack(std::move(packet));
                if (completion)
                    completion(disposition, sender);
            });
            return;
        }
        // Unlocked first, so the caller's code does not run under the lifeline lock.
        lock.unlock();
        if (completion)
            completion(disposition, nullptr);
    });
}

void InputSender::tick()
{
    // Controller events come first, so the sampling below works with the current set of pads.
    if (m_hub)
        m_hub->pump();
    const std::uint64_t t = now();
    // Placed before the running and pause checks, so heartbeats go on while input is paused.
    sendHeartbeatIfDue(t);
    if (!m_isRunning)
        return;
    // Button edges are followed while paused too, so a press made then is not taken for a new one
    // after resume.
    followControllerButtons(t);
    if (m_isPaused)
        return;
    sampleGamepads(t);
    sendPointerDelta();
}

void InputSender::sendHeartbeatIfDue(std::uint64_t t)
{
    if (t - m_lastHeartbeat < heartbeatIntervalNs)
        return;
    // Set to the present time and not moved on by one interval, so a long stall is followed by one
    // heartbeat and not a burst.
    m_lastHeartbeat = t;
    auto packet = takePacket(InputPacketCategory::heartbeat);
    m_encoder.encodeHeartbeat(*packet);
    send(std::move(packet));
}

void InputSender::advertiseHaptics(bool enabled)
{
    // The flag goes out only when it changes. It holds the last value submitted, whatever the
    // outcome of that send.
    if (enabled == m_hapticsAdvertised)
        return;
    m_hapticsAdvertised = enabled;
    qCDebug(lcInput).noquote() << "[Rumble] advertised haptics=" << enabled;
    auto packet = takePacket(InputPacketCategory::hapticsEnabled);
    m_encoder.encodeHapticsFlag(enabled, *packet);
    send(std::move(packet));
}

} // namespace veltrana
