#pragma once

#include "VeltranaPhone/gfn/input/ControllerHaptics.h"
#include "VeltranaPhone/model/XboxCloudStreamSettings.h"
#include "VeltranaPhone/platform/gamepad/GameControllerHub.h"
#include "VeltranaPhone/xbox/session/XboxCloudDataChannelTable.h"
#include "VeltranaPhone/xbox/stream/XboxCloudInputReports.h"
#include "VeltranaPhone/xbox/stream/XboxCloudInputTypes.h"

#include <QObject>
#include <QThread>
#include <QTimer>
#include <QUuid>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace veltrana::xbox {

// The engine of Xbox input for one stream. Everything but the inbound message budget lives on the
// serial queue "com.veltrana.xbox-input" (a thread of its own): the controller slots, what the
// service has been told about them, the sink of the data channels and the channel flags. Teardown
// matters most: `reset()` tells the service every registered position is vacated, silences every
// controller's rumble and gives each controller its previous player light back.
class XboxCloudInputWorker
{
public:
    static constexpr const char *queueName = "com.veltrana.xbox-input";

    struct Settings
    {
        bool rumbleEnabled = true;
        XboxCloudDisplayResolution preferredResolution = XboxCloudDisplayResolution::automatic;
        qint64 preferredWidth = 1920;
        qint64 preferredHeight = 1080;
        float deadzone = 0.1f;
        float rumbleIntensity = 1.0f;
        double pixelDensity = 1.0;
    };

    // Called on the queue with the attachment's generation whenever input readiness changes.
    using ReadinessChanged = std::function<void(std::uint64_t generation, bool isReady)>;
    using HubFactory = std::function<std::unique_ptr<GameControllerHub>()>;

    // `slotCount` defaults to the compatibility profile's controller slots.
    explicit XboxCloudInputWorker(Settings settings, std::optional<qint64> slotCount = std::nullopt);
    // Resets on the queue, then stops it.
    ~XboxCloudInputWorker();

    XboxCloudInputWorker(const XboxCloudInputWorker &) = delete;
    XboxCloudInputWorker &operator=(const XboxCloudInputWorker &) = delete;

    // Runs `work` on the queue and waits for it (at once when already there).
    void performSync(const std::function<void()> &work);
    void performAsync(std::function<void()> work);
    [[nodiscard]] bool isOnQueue() const;

    // --- Queue only below, apart from the budget. ---

    // A new attachment: where messages go and whom to tell about readiness.
    void attach(std::uint64_t generation, XboxCloudInputDataSink sink, ReadinessChanged readinessChanged);
    // The control channel opened or closed; announcements wait for it to be open.
    void setControlChannelOpen(bool open);

    // Controllers come from a hub made and pumped here, on the queue that owns it. Controllers
    // already present are attached at once; later ones as the hub reports them.
    void useControllerHub(const HubFactory &makeHub);
    void pumpControllers();

    // The first free position for `controller` (its own if it already has one); none when every
    // position is taken.
    std::optional<int> attachController(std::shared_ptr<GameController> controller);
    void detachController(const std::shared_ptr<GameController> &controller);
    // The server's rumble for one position, scaled by the rumble intensity; nothing when rumble is
    // off or the position has no motors.
    void setRumble(int position, std::uint16_t strong, std::uint16_t weak);

    // Back to the constructed state, keeping the settings, the display dimensions and the rumble
    // and overlay replay sequences.
    void reset();

    // The ownership of a new rumble playback, and the token of a new overlay replay at a position
    // (none for a position out of range); both count on across resets.
    [[nodiscard]] std::uint64_t claimRumbleSequence();
    [[nodiscard]] std::optional<std::uint64_t> claimOverlayReplay(int position);
    [[nodiscard]] std::uint64_t rumbleSequence() const { return m_rumbleSequence; }

    [[nodiscard]] qint64 slotCount() const { return qint64(m_controllerSlots.size()); }
    [[nodiscard]] std::uint64_t generation() const { return m_generation; }
    [[nodiscard]] const XboxCloudControlSendState &controlSendState() const { return m_controlSendState; }
    [[nodiscard]] const std::vector<bool> &registeredControllerPresence() const { return m_registeredControllerPresence; }
    [[nodiscard]] std::shared_ptr<GameController> controller(int position) const;
    [[nodiscard]] const XboxCloudMessageDimensionsSendState &messageDimensionsState() const
    {
        return m_messageDimensionsState;
    }
    [[nodiscard]] const Settings &settings() const { return m_settings; }
    [[nodiscard]] const std::vector<XboxCloudOverlayInputSequence> &overlayInputSequences() const
    {
        return m_overlayInputSequences;
    }
    [[nodiscard]] const XboxCloudPeripheralInputBuffer &peripheralInput() const { return m_peripheralInput; }
    [[nodiscard]] const XboxCloudInputStateCache &inputStateCache() const { return m_inputStateCache; }
    [[nodiscard]] const XboxModernInputStateTracker &modernInputState() const { return m_modernInputState; }
    [[nodiscard]] std::size_t rumblePlaybackCount() const;
    [[nodiscard]] bool isSampling() const { return m_samplingTimer != nullptr; }

    // Any thread, under its own lock.
    [[nodiscard]] XboxCloudInboundMessageBudget inboundMessageBudget() const;
    void updateInboundMessageBudget(const std::function<void(XboxCloudInboundMessageBudget &)> &change);

private:
    struct ControllerSlot
    {
        std::shared_ptr<GameController> controller;
        std::optional<int> previousPlayerIndex;
        std::unique_ptr<ControllerHaptics> haptics;
    };
    // The keyboard and the mouse whose input the worker took over, with what handled it before,
    // given back at teardown.
    struct KeyboardSlot
    {
        QString identifier;
        std::function<void(int key, bool pressed)> previousKeyChangedHandler;
    };
    struct MouseButtonHandler
    {
        XboxMouseButtons button = 0;
        std::function<void(bool pressed)> previousPressedChangedHandler;
    };
    struct MouseSlot
    {
        QString identifier;
        std::function<void(double dx, double dy)> previousMouseMovedHandler;
        std::function<void(double dx, double dy)> previousScrollHandler;
        std::vector<MouseButtonHandler> buttonHandlers;
    };
    // One rumble the service asked a position to play: `remainingIterations` rounds of `delay`
    // then `duration`, on a timer of the queue, owned by the request that started it.
    struct RumblePlayback
    {
        std::uint64_t ownership = 0;
        ControllerHaptics *haptics = nullptr; // the slot's
        std::uint16_t strongMagnitude = 0;
        std::uint16_t weakMagnitude = 0;
        std::chrono::nanoseconds delay{0};
        std::chrono::nanoseconds duration{0};
        std::unique_ptr<QTimer> timer;
        qint64 remainingIterations = 0;
        XboxCloudRumblePhase phase = XboxCloudRumblePhase::starting;
    };

    void detachSlot(std::size_t position);
    // Silences and forgets every rumble playback.
    void stopRumblePlaybacks();
    // The reporting state as constructed, for that many positions.
    void resetReportState(std::size_t positions);
    // Sends the pending announcements of taken and vacated positions while the channel is open.
    void flushControlUpdates();
    void reportReadiness();

    const Settings m_settings;
    std::unique_ptr<QThread> m_thread;
    std::unique_ptr<QObject> m_context; // lives on m_thread; the target of queued work

    mutable std::mutex m_budgetLock;
    XboxCloudInboundMessageBudget m_inboundMessageBudget;

    std::uint64_t m_generation = 0;
    std::optional<XboxCloudInputDataSink> m_sink;
    ReadinessChanged m_readinessChanged;
    std::unique_ptr<GameControllerHub> m_hub;
    std::vector<std::optional<ControllerSlot>> m_controllerSlots;
    std::vector<std::optional<bool>> m_pendingControlUpdates;
    std::vector<bool> m_registeredControllerPresence;
    XboxCloudMessageDimensionsSendState m_messageDimensionsState;
    XboxCloudControlSendState m_controlSendState;
    bool m_lastReportedReadiness = false;

    std::unique_ptr<QTimer> m_samplingTimer;
    std::optional<KeyboardSlot> m_keyboardSlot;
    std::optional<MouseSlot> m_mouseSlot;
    std::set<std::uint8_t> m_pressedVirtualKeys;
    XboxMouseButtons m_currentMouseButtons = 0;
    XboxCloudPeripheralInputBuffer m_peripheralInput;
    std::vector<XboxCloudOverlayInputSequence> m_overlayInputSequences;
    std::function<void(std::uint64_t)> m_overlayToggleRequested;
    std::vector<std::optional<RumblePlayback>> m_rumblePlaybacks;
    std::uint64_t m_rumbleSequence = 0;
    std::vector<XboxGamepadState> m_sampledStates;
    XboxCloudInputStateCache m_inputStateCache;
    XboxModernInputStateTracker m_modernInputState;
    XboxModernInputSendCadence m_modernInputSendCadence;
    XboxLegacyInputEncoder m_encoder;
    std::optional<XboxCloudInputTransportMode> m_inputMode;
    std::optional<QByteArray> m_controlAuthorizationData;
    std::optional<QByteArray> m_messageHandshakeData;
    std::optional<QUuid> m_messageDimensionsID;
    std::optional<QString> m_messageCorrelationVector;
    std::optional<QByteArray> m_resolutionUpdateData;
    bool m_isTransportReady = false;
    bool m_isInputChannelOpen = false;
    bool m_isReliableInputChannelOpen = false;
    bool m_isUnreliableInputChannelOpen = false;
    bool m_isMessageChannelOpen = false;
    bool m_isControlChannelNegotiated = true;
    bool m_isMessageChannelNegotiated = true;
    bool m_didSendClientMetadata = false;
    bool m_didSendInitialControllerReport = false;
    bool m_didSendMessageHandshake = false;
    bool m_didReceiveMessageHandshake = false;
    bool m_isPaused = false;
    bool m_needsPausedNeutralSnapshot = false;
    bool m_didLogAuthorizationDeferred = false;
    bool m_didLogFirstControllerActivity = false;
    bool m_didLogFirstInputReport = false;
    bool m_didLogFirstModernAcknowledgement = false;
};

} // namespace veltrana::xbox
