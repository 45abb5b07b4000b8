/*
 * Runs a GFNStreamController against fakes and a local WebSocket server, so that tests can script
 * its surroundings and read what it did. The harness puts the clock, the peer connection factory
 * and the audio, log and timer fakes into the controller's environment. connect() makes a
 * controller if needed and waits for its registration; offer() then waits for an answer;
 * establish() runs both and opens ICE and the input channel, which handshake() needs. Fakes record
 * calls in public fields, and other public fields, set beforehand, choose their replies.
 */
#pragma once

#include "LocalWebSocketServer.h"

#include "VeltranaPhone/core/AsyncResult.h"
#include "VeltranaPhone/core/VirtualClock.h"
#include "VeltranaPhone/gfn/stream/GFNStreamController.h"
#include "VeltranaPhone/rtc/FakePeerConnection.h"
#include "tests/support/TaskTesting.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace veltrana::testing {

// A fake peer connection that can hold its remote description until the test opens a gate, and
// that tells the test when it is closed (also after the owner dropped it).
class GatedPeerConnection : public rtc::FakePeerConnection
{
public:
    // The gate may be null, and then the remote description is applied without waiting. The closed
    // flag must not be null, because the destructor and close() write through it unchecked.
    GatedPeerConnection(rtc::PeerConnectionConfiguration configuration, rtc::PeerConnectionObserver *observer,
                        std::shared_ptr<AsyncResult<void>> gate, std::shared_ptr<bool> closed)
        : FakePeerConnection(std::move(configuration), observer), m_gate(std::move(gate)), m_closed(std::move(closed))
    {
    }
    // The factory holds the same flag, so it can still be read once this object is gone.
    ~GatedPeerConnection() override { *m_closed = true; }
    // The description is taken by value, so the coroutine owns it while it is suspended at the
    // gate. The base class sees it only after the gate opens; until then the fake behaves as if no
    // remote description had arrived.
    QCoro::Task<> setRemoteDescription(rtc::SessionDescription description) override
    {
        if (m_gate)
            co_await *m_gate;
        auto applying = FakePeerConnection::setRemoteDescription(std::move(description));
        co_await applying;
    }
    void close() override
    {
        *m_closed = true;
        FakePeerConnection::close();
    }

private:
    std::shared_ptr<AsyncResult<void>> m_gate;
    std::shared_ptr<bool> m_closed;
};

// A factory of fake peer connections that lets the test script each one as it is made (the
// answer text, a refused creation) and keeps them alive for inspection.
class ScriptedPeerConnectionFactory : public rtc::PeerConnectionFactory
{
public:
    [[nodiscard]] std::unique_ptr<rtc::PeerConnection> createPeerConnection(rtc::PeerConnectionConfiguration configuration,
                                                                           rtc::PeerConnectionObserver *observer) override
    {
        // A refusal is used up by one call. It returns before the closed and created lists grow,
        // so an index means the same connection in both, and a waiting nextRemoteGate is kept for
        // the next creation that succeeds.
        if (failNextCreation) {
            failNextCreation = false;
            return nullptr;
        }
        closed.push_back(std::make_shared<bool>(false));
        // std::exchange takes the gate and clears it, so it holds back this connection alone; a
        // later one runs freely unless the test sets a new gate.
        auto connection = std::make_unique<GatedPeerConnection>(std::move(configuration), observer,
                                                                std::exchange(nextRemoteGate, nullptr), closed.back());
        // The script values are handed over at creation, so changing answerSdp or eventLogStarts
        // on the factory affects only connections made afterwards.
        connection->answerSdp = answerSdp.toStdString();
        connection->eventLogStarts = eventLogStarts;
        created.push_back(connection.get());
        return connection;
    }
    [[nodiscard]] rtc::AudioDevice *audioDevice() const override { return nullptr; }
    [[nodiscard]] rtc::VideoDecoderFactory *videoDecoderFactory() const override { return nullptr; }
    [[nodiscard]] rtc::FakePeerConnection *last() const { return created.empty() ? nullptr : created.back(); }
    // Looks at the newest connection only, so channels of an earlier one are not found after a
    // reconnect. The result is null if there is no connection or no channel with that label.
    [[nodiscard]] std::shared_ptr<rtc::FakeDataChannel> channel(const std::string &label) const
    {
        if (!last())
            return nullptr;
        for (const auto &channel : last()->channels())
            if (channel->label() == label)
                return channel;
        return nullptr;
    }

    bool failNextCreation = false;
    // Whether the connections made agree to write an event log.
    bool eventLogStarts = true;
    // The next connection's remote description waits for this.
    std::shared_ptr<AsyncResult<void>> nextRemoteGate;
    // Per created connection, in order: whether it was closed or destroyed.
    std::vector<std::shared_ptr<bool>> closed;
    QString answerSdp = QStringLiteral("v=0\r\no=- 7 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n"
                                       "a=ice-ufrag:UFRAG\r\na=ice-pwd:PASSWORD\r\n"
                                       "a=fingerprint:sha-256 AA:BB\r\n"
                                       "m=video 9 UDP/TLS/RTP/SAVPF 96 98\r\n"
                                       "a=rtpmap:96 H264/90000\r\na=rtpmap:98 H265/90000\r\n"
                                       "a=fmtp:98 level-id=186;profile-id=1;tier-flag=1\r\n");
    // Owned by the controller; only valid while it holds them.
    std::vector<rtc::FakePeerConnection *> created;
};

class FakeStreamAudioSession : public StreamAudioSession
{
public:
    QCoro::Task<bool> requestMicrophonePermission(bool wanted) override
    {
        // The request is counted before any wait, so a test can see that it is pending while
        // holdPermission is closed. Calls with wanted false are not counted and return at once.
        permissionAsked += wanted ? 1 : 0;
        if (!wanted)
            co_return false;
        if (holdPermission)
            co_await *holdPermission;
        // Read after the wait, so a test can still change the answer while the request is held.
        co_return grantPermission;
    }
    bool configureMicrophoneSession(bool wanted) override
    {
        // Requests with false are recorded too, so a test can check that the microphone was turned
        // down and not merely left alone.
        microphoneSessionRequests.push_back(wanted);
        return wanted && inputRouteReady;
    }
    void configurePlaybackSession() override { ++playbackConfigurations; }
    std::shared_ptr<rtc::LocalAudioTrack> attachMicrophoneTrack(rtc::PeerConnection &peerConnection) override
    {
        // A null track plays the failed attach, and the peer connection is then left without a
        // microphone track.
        if (!trackAttaches)
            return nullptr;
        return peerConnection.addMicrophoneTrack();
    }

    bool grantPermission = true;
    bool inputRouteReady = true;
    bool trackAttaches = true;
    // When set, the permission answer waits for it.
    std::shared_ptr<AsyncResult<void>> holdPermission;
    int permissionAsked = 0;
    int playbackConfigurations = 0;
    std::vector<bool> microphoneSessionRequests;
};

class FakeAudioOutput : public StreamAudioOutput
{
public:
    void setRequestedOutputChannels(int channels) override { requested.push_back(channels); }
    std::vector<int> requested;
};

// Keeps the latest handlers, track and mode, so a test can call the handlers itself as the surface
// would. Pacing and diagnostics calls are appended to lists, because their order and repetition
// can matter.
class FakeVideoSurface : public StreamVideoSurface
{
public:
    void setInputHandler(std::weak_ptr<InputEventHandler> handler) override { inputHandler = std::move(handler); }
    void setMenuPressHandler(std::function<void()> handler) override { menuPress = std::move(handler); }
    void setOnDecodedVideoFormatChanged(std::function<void(const DecodedVideoFormat &)> handler) override
    {
        formatChanged = std::move(handler);
    }
    void setVideoTrack(std::shared_ptr<rtc::RemoteVideoTrack> t) override { track = std::move(t); }
    void setGamepadModeActive(bool active) override { gamepadModeActive = active; }
    void resetRemoteTouch() override { ++remoteTouchResets; }
    void configurePacing(bool adaptive, int fps) override { pacing.emplace_back(adaptive, fps); }
    void setPipelineDiagnosticsEnabled(bool enabled) override { diagnostics.push_back(enabled); }
    // Each refresh waits here until the test answers it.
    void refreshPipelineDiagnostics(std::function<void(VideoPipelineSnapshot)> completion) override
    {
        // The completion is only stored, so a test can answer late, out of order or not at all.
        refreshes.push_back(std::move(completion));
    }

    std::weak_ptr<InputEventHandler> inputHandler;
    std::function<void()> menuPress;
    std::function<void(const DecodedVideoFormat &)> formatChanged;
    std::shared_ptr<rtc::RemoteVideoTrack> track;
    // Empty until the first call, which keeps "not set yet" apart from false.
    std::optional<bool> gamepadModeActive;
    int remoteTouchResets = 0;
    std::vector<std::pair<bool, int>> pacing;
    std::vector<bool> diagnostics;
    std::vector<std::function<void(VideoPipelineSnapshot)>> refreshes;
};

class FakeHealthLog : public StreamHealthLogControl
{
public:
    void start(const QStringList &context, int fps) override { starts.emplace_back(context, fps); }
    void logEvent(const QString &text) override { events.append(text); }
    void stop() override { ++stops; }
    std::vector<std::pair<QStringList, int>> starts;
    QStringList events;
    int stops = 0;
};

class FakeStatsTimer : public StreamStatsTimer
{
public:
    // Starts and stops are counted separately and not folded into one running flag, so a repeated
    // start or stop stays visible.
    void start() override { ++starts; }
    void stop() override { ++stops; }
    int starts = 0;
    int stops = 0;
};

// Counts the emissions of one signal while it lives.
class SignalCounter
{
public:
    // The lambda holds this, and the context object ends the connection when the counter is
    // destroyed. The counter must therefore stay where it was built: after a move the lambda would
    // still write to the old address. It takes no arguments, so signals with parameters can be
    // counted as well.
    template <typename Object, typename Signal>
    SignalCounter(Object *object, Signal signal) : m_context(std::make_unique<QObject>())
    {
        QObject::connect(object, signal, m_context.get(), [this] { ++m_count; });
    }
    [[nodiscard]] int count() const { return m_count; }

private:
    std::unique_ptr<QObject> m_context;
    int m_count = 0;
};

// The inner object is turned into compact JSON text first and then stored as the msg string,
// giving the two levels the decoder expects. Without nvstSdp the key is left out and not sent as
// null.
inline QByteArray offerMessage(const QString &sdp, const std::optional<QString> &nvstSdp = {})
{
    QJsonObject inner{{"type", "offer"}, {"sdp", sdp}};
    if (nvstSdp)
        inner.insert("nvstSdp", *nvstSdp);
    const QJsonObject outer{{"peer_msg", QJsonObject{{"from", 1}, {"to", 2},
                                                     {"msg", QString::fromUtf8(QJsonDocument(inner).toJson(QJsonDocument::Compact))}}},
                            {"ackid", 1}};
    return QJsonDocument(outer).toJson(QJsonDocument::Compact);
}

// Offers H264 as payload type 96 and H265 as 98, the same numbers that the factory's default
// answer uses, so the two texts fit together.
inline const QString defaultOffer = QStringLiteral(
    "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n"
    "m=video 47998 UDP/TLS/RTP/SAVPF 96 98\r\nc=IN IP4 0.0.0.0\r\n"
    "a=rtpmap:96 H264/90000\r\na=rtpmap:98 H265/90000\r\n"
    "a=candidate:1 1 udp 2130706431 127.0.0.1 47998 typ host\r\n"
    "a=ri.partialReliableThresholdMs:250\r\n");

// A controller over the fake WebRTC layer, whose signaling server is a local TLS WebSocket server
// on 127.0.0.1 (reached by address, so no name is looked up).
struct StreamControllerHarness
{
    // Fills in the environment, session and settings but makes no controller yet, so a test can
    // still change them before calling make() or connect().
    StreamControllerHarness()
    {
        environment.time = clock.timeSource();
        // This function and videoCapabilities capture the harness itself, so it must keep its
        // address and outlive the controller. Both look at their member when called, so a change
        // to capabilities counts from the next query on.
        environment.peerConnectionFactory = [this]() -> rtc::PeerConnectionFactory & { return factory; };
        environment.signaling.resolve = [](QString) -> QCoro::Task<QStringList> { co_return QStringList{"127.0.0.1"}; };
        environment.signaling.trustedCertificates = testTrustStore();
        environment.signaling.webClientOrigin = QStringLiteral("https://client.test");
        environment.videoCapabilities = [this](ColorModePreference) { return capabilities; };
        environment.audioSession = audio;
        environment.audioOutput = audioOutput;
        environment.healthLog = healthLog;
        environment.statsTimer = statsTimer;
        capabilities.supportsHardware10BitDecode = true;
        capabilities.supportsHDRRendering = true;
        capabilities.displaySupportsHDR = true;
        session.sessionId = QStringLiteral("S1");
        session.serverIp = QStringLiteral("10.1.2.3");
        // The server is a member and is built before this body runs, so its port is already known
        // here.
        session.signalingUrl = QStringLiteral("wss://127.0.0.1:%1/nvst/").arg(server.port());
        session.zone = QStringLiteral("https://np-ams-04.example.test/");
        session.gpuType = QStringLiteral("RTX 4080");
        session.mediaConnectionInfo = MediaConnectionInfo{QStringLiteral("203.0.113.7"), 49005};
        settings.micEnabled = true;
    }

    // The order matters: disconnect while the server and fakes still exist, then destroy the
    // controller, then let queued events run. Events left over from the teardown are thus handled
    // before the members they may use are destroyed.
    ~StreamControllerHarness()
    {
        if (controller)
            controller->disconnect();
        controller.reset();
        drainEvents(10);
    }

    // The new controller is built before the assignment destroys an earlier one, so the two
    // overlap for a moment. The returned reference is valid until the next make() or the end of
    // the harness.
    GFNStreamController &make()
    {
        controller = std::make_unique<GFNStreamController>(environment);
        return *controller;
    }

    // Connects up to an open signaling connection.
    void connect(std::optional<bool> accountAllowsHDR = true, std::optional<QString> tier = QStringLiteral("PERFORMANCE"),
                 std::optional<QStringList> controls = QStringList{"DUALSHOCK4_GAMEPAD"})
    {
        // A controller the test has already made is kept, with whatever the test set up on it.
        if (!controller)
            make();
        Started<void> connecting(controller->connect(session, settings, accountAllowsHDR, tier, std::nullopt, controls));
        ASSERT_TRUE(waitUntil([&] { return connecting.isDone(); }));
        // An error inside the coroutine is stored until here and then thrown in the test; without
        // this call a failed connect would first show up as a missing registration.
        connecting.rethrow();
        // The registration travels over a real socket, so it can reach the server after connect
        // has finished.
        ASSERT_TRUE(waitUntil([&] { return server.texts().size() >= 1; })) << "no registration";
    }

    // The server's offer, answered by the controller.
    void offer(const QString &sdp = defaultOffer, std::optional<QString> nvst = QStringLiteral("a=ri.hidDeviceMask:0x4\r\n"))
    {
        // Counted before sending, so an earlier answer cannot end the wait: with one answer
        // already present, the wait lasts until there are two.
        const auto before = answers().size();
        server.sendText(offerMessage(sdp, nvst));
        ASSERT_TRUE(waitUntil([&] { return answers().size() > before; })) << "no answer";
    }

    // Connected ICE and an open input channel.
    void establish()
    {
        connect();
        // A failed ASSERT leaves only the function it stands in. Without this check the code would
        // go on and use a connection that was never made.
        if (::testing::Test::HasFatalFailure())
            return;
        offer();
        if (::testing::Test::HasFatalFailure())
            return;
        // The answer has arrived by now, so the controller has had to create its peer connection.
        // Before that, last() gives null and must not be dereferenced.
        factory.last()->emitIceConnectionState(rtc::IceConnectionState::connected);
        factory.channel("input_channel_v1")->setState(rtc::DataChannelState::open);
        drainEvents();
    }

    // Needs the channel from establish(), as the lookup is not checked for null. Events are
    // drained before returning, so reactions queued by the message can already be tested.
    void handshake(QByteArray bytes = QByteArray::fromHex("0e020300"))
    {
        factory.channel("input_channel_v1")->receive(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), true);
        drainEvents();
    }

    // Decodes both JSON levels of each text the server got and keeps the order of arrival. Texts
    // without a peer_msg, such as the registration, turn into empty objects in Qt and match
    // nothing, so they need no check of their own. Candidates are recognised by their candidate
    // key, because they need not carry a type.
    [[nodiscard]] QList<QJsonObject> peerMessages(const QString &type) const
    {
        QList<QJsonObject> out;
        for (const QByteArray &text : server.texts()) {
            const auto outer = QJsonDocument::fromJson(text).object();
            const auto msg = outer.value("peer_msg").toObject().value("msg").toString();
            const auto inner = QJsonDocument::fromJson(msg.toUtf8()).object();
            if (inner.value("type").toString() == type || (type == "candidate" && inner.contains("candidate")))
                out.append(inner);
        }
        return out;
    }
    [[nodiscard]] QList<QJsonObject> answers() const { return peerMessages("answer"); }

    VirtualClock clock;
    LocalWebSocketServer server;
    ScriptedPeerConnectionFactory factory;
    std::shared_ptr<FakeStreamAudioSession> audio = std::make_shared<FakeStreamAudioSession>();
    std::shared_ptr<FakeAudioOutput> audioOutput = std::make_shared<FakeAudioOutput>();
    std::shared_ptr<FakeHealthLog> healthLog = std::make_shared<FakeHealthLog>();
    std::shared_ptr<FakeStatsTimer> statsTimer = std::make_shared<FakeStatsTimer>();
    LocalVideoCapabilities capabilities;
    GFNStreamControllerEnvironment environment;
    SessionInfo session;
    StreamSettings settings;
    std::unique_ptr<GFNStreamController> controller;
};

} // namespace veltrana::testing
