/*
 * Gives game controllers numbered positions and tells the service over the control channel which
 * ones are taken. Attaching or detaching a controller changes its slot and marks a pending update;
 * flushControlUpdates() compares that with the presence last announced, sends the difference and
 * records it. The sink and the open channel may arrive in either order, as each arrival flushes
 * again. Slots, updates and presence are parallel vectors indexed by position and carry no lock,
 * because work on them belongs on the worker's thread; the message budget alone has a mutex.
 */
#include "VeltranaPhone/xbox/stream/XboxCloudInputWorker.h"

#include "VeltranaPhone/core/Logging.h"
#include "VeltranaPhone/xbox/session/XboxCloudCompatibilityProfile.h"

#include <QMetaObject>

#include <algorithm>

namespace veltrana::xbox {

namespace {

// The profile is read on the first call and the count kept for the life of the process.
qint64 profileControllerSlots()
{
    static const qint64 count = XboxCloudCompatibilityProfile::production().maximumControllerSlots;
    return count;
}

} // namespace

XboxCloudInputWorker::XboxCloudInputWorker(Settings settings, std::optional<qint64> slotCount)
    : m_settings(settings), m_thread(std::make_unique<QThread>()), m_context(std::make_unique<QObject>())
{
    // A negative count becomes 0, which leaves a worker without positions: attachController() then
    // finds no free one.
    const auto slotTotal = std::size_t(std::max<qint64>(0, slotCount.value_or(profileControllerSlots())));
    m_controllerSlots.resize(slotTotal);
    m_pendingControlUpdates.resize(slotTotal);
    m_registeredControllerPresence.resize(slotTotal, false);
    m_messageDimensionsState.current = {settings.preferredWidth, settings.preferredHeight, settings.pixelDensity};
    resetReportState(slotTotal);

    m_thread->setObjectName(QString::fromLatin1(queueName));
    // The members are filled before the thread starts, so this setup needs no lock. The context
    // must be moved from the thread it was created on, and the functors sent to it then run on the
    // worker's thread.
    m_context->moveToThread(m_thread.get());
    m_thread->start(QThread::HighestPriority);
}

// Must not run on the queue itself, as a thread cannot wait for its own end. The reset comes
// before quit() because a blocking call into a stopped event loop would never return. Once wait()
// is over, the context's thread has finished and the context can be deleted from here.
XboxCloudInputWorker::~XboxCloudInputWorker()
{
    performSync([this] { reset(); });
    m_thread->quit();
    m_thread->wait();
    m_context.reset();
}

bool XboxCloudInputWorker::isOnQueue() const
{
    return QThread::currentThread() == m_thread.get();
}

// A blocking call to the caller's own thread would deadlock, hence the direct call on the queue.
// Elsewhere the caller stays blocked until the work is done, which is why capturing `work` by
// reference is enough.
void XboxCloudInputWorker::performSync(const std::function<void()> &work)
{
    if (isOnQueue()) {
        work();
        return;
    }
    QMetaObject::invokeMethod(m_context.get(), [&work] { work(); }, Qt::BlockingQueuedConnection);
}

// Queued even when called on the queue, so the work starts after the current task has returned.
// Whatever it captures must live until then.
void XboxCloudInputWorker::performAsync(std::function<void()> work)
{
    QMetaObject::invokeMethod(m_context.get(), std::move(work), Qt::QueuedConnection);
}

// Clearing the last reported readiness makes a new listener hear `true` at once if the control
// channel is already open. If it is closed, the listener hears nothing, since not ready is the
// assumed start.
void XboxCloudInputWorker::attach(std::uint64_t generation, XboxCloudInputDataSink sink,
                                  ReadinessChanged readinessChanged)
{
    m_generation = generation;
    m_sink = std::move(sink);
    m_readinessChanged = std::move(readinessChanged);
    m_lastReportedReadiness = false;
    flushControlUpdates();
    reportReadiness();
}

void XboxCloudInputWorker::setControlChannelOpen(bool open)
{
    m_controlSendState.isOpen = open;
    if (!open) {
        // A reopened channel is a new conversation: the service must hear about every pad again.
        for (std::size_t position = 0; position < m_controllerSlots.size(); ++position) {
            // An unsent goodbye keeps its pending `false`. With the presence cleared below, the
            // next flush on an open channel finds the two equal and drops it.
            if (m_controllerSlots[position])
                m_pendingControlUpdates[position] = true;
            m_registeredControllerPresence[position] = false;
        }
    }
    flushControlUpdates();
    reportReadiness();
}

void XboxCloudInputWorker::useControllerHub(const HubFactory &makeHub)
{
    m_hub = makeHub();
    if (!m_hub)
        return;
    // Handlers go in before the present controllers are walked. One that turns up both ways still
    // takes a single position, because attachController() returns the position it already has.
    m_hub->setHandlers({
        .connected = [this](const std::shared_ptr<GameController> &controller) { attachController(controller); },
        .disconnected = [this](const std::shared_ptr<GameController> &controller) { detachController(controller); },
        .valueChanged = {},
    });
    for (const auto &controller : m_hub->controllers())
        attachController(controller);
}

void XboxCloudInputWorker::pumpControllers()
{
    if (m_hub)
        m_hub->pump();
}

std::optional<int> XboxCloudInputWorker::attachController(std::shared_ptr<GameController> controller)
{
    if (!controller)
        return std::nullopt;
    std::optional<std::size_t> free;
    // The search goes on after a free position is found, since the controller may sit further
    // along: with 0 free and the controller at 1, the answer is 1.
    for (std::size_t position = 0; position < m_controllerSlots.size(); ++position) {
        if (m_controllerSlots[position] && m_controllerSlots[position]->controller == controller)
            return int(position);
        if (!m_controllerSlots[position] && !free)
            free = position;
    }
    if (!free) {
        qCInfo(lcXboxWebRTC) << "[XboxInput] No free controller position; ignoring" << controller->name();
        return std::nullopt;
    }

    ControllerSlot slot;
    // Read before setPlayerIndex() overwrites it; detachSlot() puts this value back.
    slot.previousPlayerIndex = controller->currentPlayerIndex();
    controller->setPlayerIndex(int(*free));
    slot.haptics = ControllerHaptics::make(controller);
    if (slot.haptics)
        slot.haptics->setIntensityScale(m_settings.rumbleIntensity);
    // Moved last, as the haptics above are still made from the pointer.
    slot.controller = std::move(controller);
    m_controllerSlots[*free] = std::move(slot);
    // Replaces a goodbye not yet sent. If the service still counts the position as taken, the
    // flush sees `true` on both sides and sends nothing.
    m_pendingControlUpdates[*free] = true;
    flushControlUpdates();
    return int(*free);
}

void XboxCloudInputWorker::detachController(const std::shared_ptr<GameController> &controller)
{
    for (std::size_t position = 0; position < m_controllerSlots.size(); ++position) {
        if (!m_controllerSlots[position] || m_controllerSlots[position]->controller != controller)
            continue;
        detachSlot(position);
        // A position the service never heard of needs no goodbye.
        if (m_registeredControllerPresence[position])
            m_pendingControlUpdates[position] = false;
        else
            m_pendingControlUpdates[position].reset();
        flushControlUpdates();
        return;
    }
}

// The magnitudes pass through unscaled here, as the haptics were given the intensity when the
// controller was attached.
void XboxCloudInputWorker::setRumble(int position, std::uint16_t strong, std::uint16_t weak)
{
    if (!m_settings.rumbleEnabled || position < 0 || std::size_t(position) >= m_controllerSlots.size())
        return;
    auto &slot = m_controllerSlots[std::size_t(position)];
    if (slot && slot->haptics)
        slot->haptics->setMotors(strong, weak);
}

std::shared_ptr<GameController> XboxCloudInputWorker::controller(int position) const
{
    if (position < 0 || std::size_t(position) >= m_controllerSlots.size() || !m_controllerSlots[std::size_t(position)])
        return nullptr;
    return m_controllerSlots[std::size_t(position)]->controller;
}

// Sends what differs between the pending updates and the registered presence, in order of
// position. An announcement that fails stays pending without holding up later positions, and the
// next flush tries it again, whatever caused that flush.
void XboxCloudInputWorker::flushControlUpdates()
{
    for (std::size_t position = 0; position < m_pendingControlUpdates.size(); ++position) {
        // Checked afresh for each position, as sendControl runs outside code that may change the
        // channel's state in between.
        if (!m_controlSendState.isOpen || !m_sink || !m_sink->sendControl)
            return;
        const std::optional<bool> update = m_pendingControlUpdates[position];
        if (!update)
            continue;
        if (*update == m_registeredControllerPresence[position]) {
            m_pendingControlUpdates[position].reset();
            continue;
        }
        const std::optional<QByteArray> message = gamepadChangedMessage(quint8(position), *update);
        if (!message)
            continue;
        // A refused announcement stays pending until the channel opens again.
        if (m_sink->sendControl(*message) != XboxCloudDataSendDisposition::accepted)
            continue;
        // Reached after an accepted send, so the presence records what the channel took, not what
        // was tried.
        m_registeredControllerPresence[position] = *update;
        m_pendingControlUpdates[position].reset();
    }
}

void XboxCloudInputWorker::reportReadiness()
{
    // Until the input channels are handled here, input counts as ready once the service can be
    // told about controllers.
    const bool ready = m_sink.has_value() && m_controlSendState.isOpen;
    if (ready == m_lastReportedReadiness)
        return;
    // Stored before the callback runs, so a callback that leads back here does not report the same
    // change twice.
    m_lastReportedReadiness = ready;
    if (m_readinessChanged)
        m_readinessChanged(m_generation, ready);
}

// Leaves the pending update and the presence to the caller. The motors stop and the player index
// returns while the slot still owns both objects; an empty position is left as it is.
void XboxCloudInputWorker::detachSlot(std::size_t position)
{
    auto &slot = m_controllerSlots[position];
    if (!slot)
        return;
    if (slot->haptics)
        slot->haptics->stop();
    slot->controller->setPlayerIndex(slot->previousPlayerIndex);
    slot.reset();
}

// The order matters: goodbyes go out while the sink and the presence still exist, then the
// controllers are released, then the state is cleared. A second call sends no further goodbyes, as
// the presence is false by then, so the destructor may follow an explicit reset.
void XboxCloudInputWorker::reset()
{
    if (m_controlSendState.isOpen) {
        for (std::size_t position = 0; position < m_controllerSlots.size(); ++position) {
            if (!m_registeredControllerPresence[position])
                continue;
            if (!m_controlSendState.isOpen || !m_sink || !m_sink->sendControl)
                break;
            if (const auto message = gamepadChangedMessage(quint8(position), false))
                (void)m_sink->sendControl(*message);
        }
    }

    m_samplingTimer.reset();
    // Before the slots go: a playback holds its slot's motors.
    stopRumblePlaybacks();
    if (m_hub)
        m_hub->setHandlers({}); // no attachments while the slots are emptied
    for (std::size_t position = 0; position < m_controllerSlots.size(); ++position) {
        detachSlot(position);
        m_pendingControlUpdates[position].reset();
        m_registeredControllerPresence[position] = false;
    }
    if (m_hub) {
        // The devices take the silenced motors and restored lights on the hub's next pump.
        m_hub->pump();
        m_hub.reset();
    }

    m_sink.reset();
    // Dropped without a final call: the listener is not told that readiness ended.
    m_readinessChanged = nullptr;
    {
        std::lock_guard lock(m_budgetLock);
        // Cleared only if the budget still belongs to this attachment: with generation 3 here and
        // 4 active there, it stays untouched. The check needs `m_generation`, so it comes before
        // that is zeroed.
        if (m_inboundMessageBudget.activeGeneration && *m_inboundMessageBudget.activeGeneration == m_generation) {
            m_inboundMessageBudget.activeGeneration.reset();
            m_inboundMessageBudget.pendingCount = 0;
            m_inboundMessageBudget.hasPendingHandshake = false;
        }
    }
    m_generation = 0;
    m_messageDimensionsState.lastAccepted.reset();
    m_messageDimensionsState.didAcceptForChannel = false;
    m_controlSendState = {};
    m_lastReportedReadiness = false;
    // The sequences run on across attachments, so a rumble or replay of an earlier one can never
    // pass for a newer one's.
    const std::uint64_t rumbleSequence = m_rumbleSequence;
    // Copied out first, because resetReportState() replaces the sequences and zeroes the rumble
    // counter.
    std::vector<std::uint64_t> replaySequences;
    for (const XboxCloudOverlayInputSequence &sequence : m_overlayInputSequences)
        replaySequences.push_back(sequence.replaySequence);
    resetReportState(m_controllerSlots.size());
    m_rumbleSequence = rumbleSequence;
    for (std::size_t position = 0; position < replaySequences.size() && position < m_overlayInputSequences.size(); ++position)
        m_overlayInputSequences[position].replaySequence = replaySequences[position];
}

// The first claim gives 1, so it differs from the 0 that a default RumblePlayback has as
// ownership.
std::uint64_t XboxCloudInputWorker::claimRumbleSequence()
{
    return ++m_rumbleSequence;
}

std::optional<std::uint64_t> XboxCloudInputWorker::claimOverlayReplay(int position)
{
    if (position < 0 || std::size_t(position) >= m_overlayInputSequences.size())
        return std::nullopt;
    XboxCloudOverlayInputSequence &sequence = m_overlayInputSequences[std::size_t(position)];
    // The newest claim takes over the position. Claims give 1, then 2; after a reset no token is
    // active, yet the next claim gives 3.
    sequence.activeReplayToken = ++sequence.replaySequence;
    return sequence.activeReplayToken;
}

void XboxCloudInputWorker::stopRumblePlaybacks()
{
    for (std::optional<RumblePlayback> &playback : m_rumblePlaybacks) {
        if (!playback)
            continue;
        // The timer goes first, so it cannot fire again once the motors are stopped. The haptics
        // belong to the slot and must still exist here.
        playback->timer.reset();
        if (playback->haptics)
            playback->haptics->stopMotors();
        playback.reset();
    }
}

// Runs in the constructor, before the thread starts, and from reset(). It zeroes the rumble
// sequence and drops the replay counters, so a caller that needs them to run on must save them, as
// reset() does.
void XboxCloudInputWorker::resetReportState(std::size_t positions)
{
    m_samplingTimer.reset();
    m_keyboardSlot.reset();
    m_mouseSlot.reset();
    m_pressedVirtualKeys.clear();
    m_currentMouseButtons = 0;
    m_peripheralInput = {};
    m_overlayInputSequences.assign(positions, XboxCloudOverlayInputSequence{});
    m_overlayToggleRequested = nullptr;
    // Clearing the list would not silence anything by itself, as a playback has just a plain
    // pointer to the motors.
    stopRumblePlaybacks();
    m_rumblePlaybacks.clear();
    m_rumblePlaybacks.resize(positions);
    m_rumbleSequence = 0;
    m_sampledStates.clear();
    m_sampledStates.reserve(positions);
    m_inputStateCache = XboxCloudInputStateCache(positions);
    m_modernInputState = XboxModernInputStateTracker(positions);
    m_modernInputSendCadence = {};
    m_encoder = {};
    m_inputMode.reset();
    m_controlAuthorizationData.reset();
    m_messageHandshakeData.reset();
    m_messageDimensionsID.reset();
    m_messageCorrelationVector.reset();
    m_resolutionUpdateData.reset();
    m_isTransportReady = false;
    m_isInputChannelOpen = false;
    m_isReliableInputChannelOpen = false;
    m_isUnreliableInputChannelOpen = false;
    m_isMessageChannelOpen = false;
    m_isControlChannelNegotiated = true;
    m_isMessageChannelNegotiated = true;
    m_didSendClientMetadata = false;
    m_didSendInitialControllerReport = false;
    m_didSendMessageHandshake = false;
    m_didReceiveMessageHandshake = false;
    m_isPaused = false;
    m_needsPausedNeutralSnapshot = false;
    m_didLogAuthorizationDeferred = false;
    m_didLogFirstControllerActivity = false;
    m_didLogFirstInputReport = false;
    m_didLogFirstModernAcknowledgement = false;
}

// Counts the positions with a playback; the vector itself has one entry per position.
std::size_t XboxCloudInputWorker::rumblePlaybackCount() const
{
    return std::size_t(std::count_if(m_rumblePlaybacks.begin(), m_rumblePlaybacks.end(),
                                     [](const auto &playback) { return playback.has_value(); }));
}

// Returns a copy taken under the lock, which may be out of date by the time the caller reads it.
XboxCloudInboundMessageBudget XboxCloudInputWorker::inboundMessageBudget() const
{
    std::lock_guard lock(m_budgetLock);
    return m_inboundMessageBudget;
}

// `change` runs with the lock held, so that reading and writing form one step. It must not call
// back into either budget method or reset(), since the mutex is not recursive.
void XboxCloudInputWorker::updateInboundMessageBudget(const std::function<void(XboxCloudInboundMessageBudget &)> &change)
{
    std::lock_guard lock(m_budgetLock);
    change(m_inboundMessageBudget);
}

} // namespace veltrana::xbox
