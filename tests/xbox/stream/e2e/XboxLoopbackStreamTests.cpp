/*
 * Runs the transport and the runtime over real peer connections inside one process, with a
 * loopback server peer playing the service. Signalling comes in two forms: a provider that answers
 * the transport directly, and an HTTP handler that sits behind the real signalling client. A test
 * connects, waits until peer, channels and media are ready, exchanges messages or pad
 * announcements, then stops and checks both ends. Time is real here, so progress is awaited with
 * deadlines instead of being stepped, and the fixture tears the transport down before the server
 * and the factory.
 */
#include "VeltranaPhone/xbox/stream/XboxCloudNativeStreamRuntime.h"
#include "VeltranaPhone/xbox/stream/XboxCloudWebRTCTransport.h"

#include "VeltranaPhone/platform/audio/FakeAudioSession.h"
#include "VeltranaPhone/platform/gamepad/SDLGameControllerHub.h"

#include "VeltranaPhone/core/TimeSource.h"
#include "VeltranaPhone/rtc/PeerConnectionFactory.h"

#include "tests/platform/gamepad/VirtualSDLPad.h"
#include "tests/rtc/e2e/LoopbackHarness.h"
#include "tests/support/FakeHTTPTransport.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/TaskTesting.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <chrono>

// Declared outside the namespaces so that it names the global constant. It needs extern, since a
// const at this scope would otherwise be private to its own source file.
extern const bool veltranaRtcPrivateNetwork;

using namespace veltrana;
using namespace veltrana::xbox;
using namespace std::chrono_literals;
using rtc::testing::LoopbackServerPeer;
using rtc::testing::waitUntil;
using veltrana::testing::Started;

namespace {

using State = XboxCloudWebRTCConnectionState;
using ChannelKind = XboxCloudDataChannelKind;

// The service's side of the exchange in process: the offer goes to the loopback server peer,
// whose answer comes back with channel versions the client offered, checked as the signalling
// client checks them; candidates are traded both ways.
class LoopbackSignaling final : public XboxCloudSignalingProviding
{
public:
    // Keeps only a reference, so the server has to outlive this object; the fixture declares the
    // server first for that reason.
    explicit LoopbackSignaling(LoopbackServerPeer &server) : m_server(server) {}

    // Input versions the answer picks: the two-channel generation unless told to answer legacy.
    bool answerLegacyInput = false;
    // Lets a test check that one connect makes exactly one offer.
    int sdpExchanges = 0;
    // What the client sent in its latest exchange, end marker included; each exchange replaces it.
    QList<XboxCloudICECandidate> clientCandidates;

    // Answers at once, picking the lowest version the client offered for each channel. That is why
    // the tests on this path expect unreliable(9, 9) or legacy(1), while the HTTP service below
    // picks the highest. The answer is validated against the offer before it is returned, so a bad
    // choice fails here and not later in the transport.
    QCoro::Task<XboxCloudSDPAnswer> exchangeSDP(QString offer, XboxCloudSDPConfiguration configuration, XboxCloudSignalingContext,
                                                CancellationToken) override
    {
        ++sdpExchanges;
        XboxCloudSDPAnswer answer;
        answer.status = QStringLiteral("success");
        answer.sdpType = QStringLiteral("answer");
        answer.sdp = QString::fromStdString(m_server.answerOffer(offer.toStdString()));
        answer.chatStream = configuration.chatStream.minVersion;
        answer.control = configuration.control.minVersion;
        answer.message = configuration.message.minVersion;
        answer.chat = configuration.chat.minVersion;
        // Names one input generation and leaves the other unset. The transport derives its input
        // mode, and with it the channels it requires, from which of these fields are present.
        if (answerLegacyInput) {
            answer.input = configuration.input.minVersion;
        } else {
            answer.reliableinput = configuration.reliableinput.minVersion;
            answer.unreliableinput = configuration.unreliableinput.minVersion;
        }
        co_return answer.validated(configuration);
    }

    // Passes the client's candidates to the server, then waits for the server's own and returns
    // them with the end marker. The marker is appended even when nothing was gathered, so the
    // client still gets a complete list.
    QCoro::Task<QList<XboxCloudICECandidate>> exchangeICE(QList<XboxCloudICECandidate> candidates, XboxCloudSignalingContext,
                                                          CancellationToken cancel) override
    {
        clientCandidates = candidates;
        // The marker only says that the list is finished and is not handed to the server. A
        // candidate without a line index is taken to belong to the first media section.
        for (const XboxCloudICECandidate &candidate : candidates)
            if (candidate.candidate != endOfCandidatesMarker)
                m_server.addCandidate(static_cast<int>(candidate.sdpMLineIndex.value_or(0)), candidate.candidate.toStdString());
        std::vector<LoopbackServerPeer::Candidate> gathered;
        // Looks every 20 ms for at most 100 rounds, so about 2 seconds, and stops at the first
        // batch that is not empty. Candidates gathered after that batch are not part of this
        // reply. The pause takes the caller's token, so a cancelled connect does not sit out the
        // rounds.
        for (int round = 0; round < 100 && gathered.empty(); ++round) {
            QCoro::Task<void> pause = systemSleep(20ms, cancel);
            co_await std::move(pause);
            gathered = m_server.takeCandidates();
        }
        QList<XboxCloudICECandidate> reply;
        // The server's lines come without the "a=" prefix of an SDP attribute, so it is added
        // here. The section is given by index alone, with no media id.
        for (const auto &candidate : gathered)
            reply.append({QStringLiteral("a=") + QString::fromStdString(candidate.line), std::nullopt, candidate.mline, std::nullopt});
        reply.append({endOfCandidatesMarker, std::nullopt, std::nullopt, std::nullopt});
        co_return reply;
    }

private:
    LoopbackServerPeer &m_server;
};

// The signalling service's HTTPS side as the real signalling client speaks to it, in process:
// a posted offer is answered by the loopback server peer on the next poll, posted candidates go
// to that peer, and its own candidates come back once it has gathered some.
class LoopbackSignalingService
{
public:
    // Holds a reference like the provider above. The object itself must also outlive the HTTP
    // transport's use of the handler that captures it.
    explicit LoopbackSignalingService(LoopbackServerPeer &server) : m_server(server) {}

    // Counts offers and candidate lists together, so one complete negotiation gives 2.
    int posts = 0;

    // A POST stores or forwards what the client sends and is acknowledged with 202. Any other
    // request is a poll: it gets an empty 200 while there is nothing to report, which leaves the
    // client to ask again. The end of the path separates SDP from candidates.
    HTTPResult handle(const HTTPRequest &request)
    {
        const bool sdp = request.url.path().endsWith(QStringLiteral("/sdp"));
        if (request.method == "POST") {
            ++posts;
            const QJsonObject envelope = QJsonDocument::fromJson(request.body).object();
            if (sdp) {
                // Only stored here. The server peer is asked for its answer on the next poll, so
                // the client really has to go through its polling step.
                m_offer = envelope.value(QStringLiteral("sdp")).toString().toStdString();
                // Kept until the answer is built, since the versions in it have to come from what
                // this offer allowed.
                m_offered = XboxCloudSDPConfiguration::fromJson(envelope.value(QStringLiteral("configuration")).toObject());
            } else {
                for (const QJsonValue &entry : envelope.value(QStringLiteral("candidates")).toArray()) {
                    // Each entry is a string that itself holds JSON, so it is parsed a second
                    // time. The end marker is no JSON object and comes out empty, which is how the
                    // next check finds it.
                    const QJsonObject candidate = QJsonDocument::fromJson(entry.toString().toUtf8()).object();
                    if (candidate.isEmpty())
                        continue; // the end marker
                    m_server.addCandidate(candidate.value(QStringLiteral("sdpMLineIndex")).toInt(),
                                          candidate.value(QStringLiteral("candidate")).toString().toStdString());
                }
            }
            return veltrana::testing::FakeHTTPTransport::reply(202, "");
        }
        if (sdp) {
            if (m_offer.empty())
                return veltrana::testing::FakeHTTPTransport::reply(200, "");
            // Taking the offer out while answering it means that the peer answers once and later
            // polls find nothing. The highest offered versions are used, unlike in
            // LoopbackSignaling, so the input mode becomes unreliable(10, 10). The message channel
            // has no entry, which the test relies on when it expects only chat and control.
            QJsonObject answer{{QStringLiteral("status"), QStringLiteral("success")},
                               {QStringLiteral("sdpType"), QStringLiteral("answer")},
                               {QStringLiteral("sdp"), QString::fromStdString(m_server.answerOffer(std::exchange(m_offer, {})))},
                               {QStringLiteral("reliableinput"), m_offered.reliableinput.maxVersion},
                               {QStringLiteral("unreliableinput"), m_offered.unreliableinput.maxVersion},
                               {QStringLiteral("control"), m_offered.control.maxVersion},
                               {QStringLiteral("chat"), m_offered.chat.maxVersion}};
            return veltrana::testing::FakeHTTPTransport::reply(
                200, QJsonDocument(QJsonObject{{QStringLiteral("exchangeResponse"), answer}}).toJson(QJsonDocument::Compact));
        }
        // Moves what the server has gathered since the last poll into the pending list. The list
        // is emptied when it is sent, so a candidate goes out once and later ones follow on a
        // later poll.
        for (const auto &candidate : m_server.takeCandidates())
            m_gathered.append(QJsonObject{{QStringLiteral("candidate"), QString::fromStdString("a=" + candidate.line)},
                                          {QStringLiteral("sdpMLineIndex"), candidate.mline}});
        if (m_gathered.isEmpty())
            return veltrana::testing::FakeHTTPTransport::reply(200, "");
        // Here exchangeResponse is a string containing a JSON array, whereas the SDP answer above
        // is sent as a nested object.
        const QString list = QString::fromUtf8(QJsonDocument(std::exchange(m_gathered, {})).toJson(QJsonDocument::Compact));
        return veltrana::testing::FakeHTTPTransport::reply(
            200, QJsonDocument(QJsonObject{{QStringLiteral("exchangeResponse"), list}}).toJson(QJsonDocument::Compact));
    }

private:
    LoopbackServerPeer &m_server;
    // Also serves as the flag for a waiting offer: empty means that there is none or that it has
    // been answered.
    std::string m_offer;
    XboxCloudSDPConfiguration m_offered;
    QJsonArray m_gathered;
};

// A message together with the channel it came in on. The comparison covers both, so the right text
// on the wrong channel does not match.
struct Received
{
    ChannelKind kind;
    std::string text;
    friend bool operator==(const Received &, const Received &) = default;
};

// The member order carries meaning: the transport is built from the signalling, sleep and audio
// session declared above it, and the signalling refers to the server. Moving the transport up
// would use members that are not yet constructed.
class XboxLoopbackStream : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Only a note in the output; the tests run the same way with or without the private
        // network.
        if (!veltranaRtcPrivateNetwork)
            std::fprintf(stderr, "no private network namespace here: staying on the host's 127.0.0.1\n");
    }

    void SetUp() override
    {
        // Stores the bytes as text so that tests can compare them with literals. The handler
        // writes into this fixture, so it must not run after the fixture's members are gone.
        transport->setMessageHandler([this](ChannelKind kind, const std::vector<std::uint8_t> &data, bool) {
            received.push_back({kind, std::string(data.begin(), data.end())});
        });
    }

    void TearDown() override
    {
        // Comes before the members are destroyed, because the list of received messages is
        // declared after the transport and would otherwise go first while the handler still
        // pointed at it. The short settle then gives the stack time to finish while the factory
        // and the server exist.
        transport.reset();
        rtc::testing::settle(50ms);
    }

    // Returns a fresh request that a test may change before it connects. LoopbackSignaling does
    // not look at the context, so the address and path in it are never contacted.
    [[nodiscard]] XboxCloudWebRTCConnectRequest request() const
    {
        XboxCloudWebRTCConnectRequest request;
        request.configuration = rtc::testing::loopbackConfiguration();
        request.context.endpointBaseURL = QUrl(QStringLiteral("https://test.gssv-play-prod.xboxlive.com"));
        request.context.sessionPath = QStringLiteral("v5/sessions/cloud/loopback");
        request.offered = XboxCloudSDPConfiguration::standard();
        return request;
    }

    // Explains a failed wait: lists the numbers and texts of the inbound stream entries, first
    // from the video receiver and then from the whole connection. A failed assertion is what
    // evaluates it, so a passing run does not pay for the two queries. Values of other types are
    // left out, and without a peer the text is empty.
    [[nodiscard]] std::string statsDump() const
    {
        if (!transport->peerConnection())
            return {};
        std::string out;
        for (int which = 0; which < 2; ++which) {
            const rtc::StatsReport report = veltrana::testing::runSync(
                which == 0 ? transport->peerConnection()->getVideoReceiverStats() : transport->peerConnection()->getStats());
            for (const auto &[id, entry] : report) {
                if (entry.type != "inbound-rtp")
                    continue;
                out += "\n" + id + ":";
                for (const auto &[key, value] : entry.values)
                    if (const double *number = std::get_if<double>(&value))
                        out += " " + key + "=" + std::to_string(*number);
                    else if (const std::string *text = std::get_if<std::string>(&value))
                        out += " " + key + "=" + *text;
            }
        }
        return out;
    }

    // Searches the whole history instead of looking at the last entry, because messages on
    // different channels may arrive in either order.
    [[nodiscard]] bool receivedMessage(const Received &message) const
    {
        return std::find(received.begin(), received.end(), message) != received.end();
    }

    // Remote audio becomes a track only with an audio device to play it.
    std::unique_ptr<rtc::PeerConnectionFactory> factory =
        rtc::makeGstPeerConnectionFactory(nullptr, std::make_shared<rtc::testing::TestAudioDevice>());
    LoopbackServerPeer server{"H264"};
    std::shared_ptr<LoopbackSignaling> signaling = std::make_shared<LoopbackSignaling>(server);
    SleepFunction sleep = [](std::chrono::milliseconds duration, CancellationToken token) { return systemSleep(duration, token); };
    // An audio session with a microphone on its route; the sound itself comes from the test device.
    std::shared_ptr<FakeAudioSession> audioSession = [] {
        auto session = std::make_shared<FakeAudioSession>();
        session->inputs = {{AudioPortType::builtInMicrophone, QStringLiteral("mic"), QStringLiteral("Microphone"), 1}};
        session->inputChannels = 1;
        return session;
    }();
    // No event log is given, so the transport has to work without one. The sleeps are real, which
    // makes both durations wall-clock time.
    std::unique_ptr<XboxCloudWebRTCTransport> transport =
        std::make_unique<XboxCloudWebRTCTransport>(signaling, nullptr, 3000ms, 5000ms, sleep, audioSession);
    std::vector<Received> received;
};

} // namespace

// Follows one stream through its whole life: negotiation, readiness, microphone, messages in both
// directions and a stop that must be quick and final on both ends.
TEST_F(XboxLoopbackStream, connectsOnlyWithPeerMediaAndChannelsThenCarriesMessagesAndStopsWithoutAHang)
{
    const auto started = std::chrono::steady_clock::now();
    XboxCloudWebRTCConnectRequest withMicrophone = request();
    withMicrophone.sendMicrophone = true;
    // Returns when the negotiation is done, not when the stream is up. The negotiated values can
    // be checked right away, while the connected state has to be waited for below.
    veltrana::testing::runSync(transport->connect(*factory, withMicrophone), 20s);
    EXPECT_TRUE(transport->microphoneEnabled());
    EXPECT_EQ(signaling->sdpExchanges, 1);
    ASSERT_FALSE(signaling->clientCandidates.isEmpty());
    EXPECT_EQ(signaling->clientCandidates.back().candidate, endOfCandidatesMarker);
    // Both nines are the lowest versions offered, as LoopbackSignaling picks them.
    EXPECT_EQ(transport->negotiatedInputMode(), XboxCloudInputTransportMode::unreliable(9, 9));
    EXPECT_EQ(transport->negotiatedOptionalChannels(),
              (std::set<ChannelKind>{ChannelKind::chat, ChannelKind::control, ChannelKind::message}));

    // Connected needs media progress, which the health task samples once a second.
    ASSERT_TRUE(waitUntil([&] { return transport->state().kind == State::Kind::connected; }, 15s))
        << "state " << int(transport->state().kind) << " peer " << transport->readiness().isPeerConnected << " media "
        << transport->readiness().hasActiveMedia << " channels " << transport->readiness().openChannels.size() << " receivers "
        << transport->mediaReadinessMonitor().hasVideoReceiver << transport->mediaReadinessMonitor().hasAudioReceiver << " progress "
        << transport->mediaReadinessMonitor().hasVideoProgress << transport->mediaReadinessMonitor().hasAudioProgress << " last "
        << transport->mediaReadinessMonitor().lastVideoProgress.value_or(-1) << " "
        << transport->mediaReadinessMonitor().lastAudioProgress.value_or(-1) << statsDump();
    std::fprintf(stderr, "connected %lld ms after the attempt began\n",
                 (long long)std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
    const XboxCloudWebRTCReadiness readiness = transport->readiness();
    EXPECT_TRUE(readiness.isPeerConnected);
    EXPECT_TRUE(readiness.hasActiveMedia);
    EXPECT_TRUE(readiness.openChannels.contains(ChannelKind::reliableInput));
    EXPECT_TRUE(readiness.openChannels.contains(ChannelKind::unreliableInput));
    EXPECT_NE(transport->videoTrack(), nullptr);
    // The offering side sends the microphone on its two-way audio section, not on one of its own.
    ASSERT_TRUE(transport->peerConnection()->localDescription());
    const std::string offer = transport->peerConnection()->localDescription()->sdp;
    // Counts the media sections of one kind. Each search starts one character after the last hit,
    // so it moves forward and ends when no further section is found.
    const auto sections = [&offer](const std::string &media) {
        std::size_t count = 0;
        for (auto at = offer.find("m=" + media); at != std::string::npos; at = offer.find("m=" + media, at + 1))
            ++count;
        return count;
    };
    EXPECT_EQ(sections("audio"), 1u) << offer;
    EXPECT_EQ(sections("video"), 1u) << offer;
    // The offer alone only shows that sound may be sent. More than ten packets at the server show
    // that it is flowing.
    EXPECT_TRUE(waitUntil([&] { return server.microphonePackets() > 10; }, 5s)) << "microphone packets: " << server.microphonePackets();

    // The client opens all six channels; the server opens none of its own.
    ASSERT_TRUE(waitUntil([&] { return server.clientChannelLabels().size() == 6; }, 5s));
    // A sorted copy, since the order in which the channels reach the server is not part of what is
    // checked.
    std::vector<std::string> labels = server.clientChannelLabels();
    std::sort(labels.begin(), labels.end());
    EXPECT_EQ(labels, (std::vector<std::string>{"chat", "control", "input", "message", "reliableinput", "unreliableinput"}));

    // Both ways: the server echoes text it receives, and what it sends on a client channel
    // reaches the handler under that channel's kind.
    EXPECT_EQ(transport->send(ChannelKind::message, {'h', 'i'}, false), XboxCloudDataSendDisposition::accepted);
    server.sendOnClientChannel("reliableinput", "ping");
    EXPECT_TRUE(waitUntil([&] { return receivedMessage({ChannelKind::message, "echo:hi"}); }, 5s));
    EXPECT_TRUE(waitUntil([&] { return receivedMessage({ChannelKind::reliableInput, "ping"}); }, 5s));

    // Measures the call itself. Stopping is synchronous, so a hang in the teardown would show up
    // as time spent here.
    const auto stopping = std::chrono::steady_clock::now();
    transport->stop();
    const auto stopTook = std::chrono::steady_clock::now() - stopping;
    EXPECT_LT(stopTook, 3s);
    std::fprintf(stderr, "stop took %lld ms\n", (long long)std::chrono::duration_cast<std::chrono::milliseconds>(stopTook).count());
    EXPECT_EQ(transport->state(), State::of(State::Kind::idle));
    EXPECT_EQ(transport->readiness(), XboxCloudWebRTCReadiness{});
    EXPECT_EQ(transport->peerConnection(), nullptr);
    EXPECT_EQ(transport->videoTrack(), nullptr);
    EXPECT_EQ(transport->send(ChannelKind::message, {'x'}, false), XboxCloudDataSendDisposition::channelUnavailable);
    // The server learns of the end: each channel closed, or the association under them aborted.
    EXPECT_TRUE(waitUntil([&] { return server.clientChannelsClosed() || server.associationEnded(); }, 5s))
        << "the server still sees the client's channels open";
    // Nothing of the old connection moves the stopped transport again.
    rtc::testing::settle(300ms);
    // After the settle, late callbacks of the closed connection have had 300 ms to arrive. The
    // state must still be idle and not failed.
    EXPECT_EQ(transport->state(), State::of(State::Kind::idle));
}

// Legacy input needs only the "input" channel; a server that goes away closes it, and the stream
// fails with the channel's message rather than hanging on a dead path.
TEST_F(XboxLoopbackStream, legacyInputStreamFailsWhenTheServerClosesItsRequiredChannel)
{
    // Has to be set before the connect, because the provider reads it while it builds the answer.
    signaling->answerLegacyInput = true;
    veltrana::testing::runSync(transport->connect(*factory, request()), 20s);
    EXPECT_EQ(transport->negotiatedInputMode(), XboxCloudInputTransportMode::legacy(1));
    ASSERT_TRUE(waitUntil([&] { return transport->state().kind == State::Kind::connected; }, 15s));

    // Closes the client's channels from the far end. Of these only the input channel is required
    // in legacy mode, and its loss is what turns the stream to failed.
    server.closeClientChannels();
    ASSERT_TRUE(waitUntil([&] { return transport->state().kind == State::Kind::failed; }, 10s));
    EXPECT_EQ(transport->state().message, QStringLiteral("An Xbox Cloud session channel closed."));
    EXPECT_EQ(transport->peerConnection(), nullptr);
    // The mode goes with the failed connection, so a later attempt has to negotiate its own.
    EXPECT_FALSE(transport->negotiatedInputMode().has_value());
}

// The whole negotiation as production runs it: the signalling client posts the offer and the
// candidates and polls for the service's, checking the answer on the way.
TEST_F(XboxLoopbackStream, negotiatesThroughTheSignallingClientAndConnects)
{
    auto http = std::make_shared<veltrana::testing::FakeHTTPTransport>();
    // Declared before the transport below and therefore destroyed after it, so the client's
    // requests always find the service they are answered by.
    LoopbackSignalingService service(server);
    http->setFallback([&service](const HTTPRequest &request) { return service.handle(request); });
    // The pauses between polls and the deadlines both use the fixture's real sleep, so this test
    // runs at the pace of the actual client.
    XboxCloudSignalingAPI::Parts parts;
    parts.transport = http;
    parts.sleep = sleep;
    parts.deadlineSleep = sleep;
    parts.now = [] { return QDateTime::currentDateTimeUtc(); };
    // A second transport beside the fixture's, which stays unused here because it is tied to the
    // direct provider. This one gets neither an event log nor an audio session.
    auto viaService = std::make_unique<XboxCloudWebRTCTransport>(XboxCloudSignalingAPI::make(std::move(parts)), nullptr, 3000ms,
                                                                 5000ms, sleep);
    // The local name hides the method of the same name, so the call needs this->. The context is
    // then replaced as a whole, since the real client builds its requests from it.
    XboxCloudWebRTCConnectRequest request = this->request();
    request.context = {QUrl(QStringLiteral("https://east.xboxlive.com")), QStringLiteral("/v5/sessions/cloud/S1/"),
                       QStringLiteral("GS-TOKEN"), QStringLiteral("ABCDEF0123456789ABCDEF.2.0"), QStringLiteral("AFD")};
    veltrana::testing::runSync(viaService->connect(*factory, request), 20s);
    EXPECT_EQ(service.posts, 2) << "one offer and one candidate list";
    // Both tens are the highest versions offered, as the service picks them.
    EXPECT_EQ(viaService->negotiatedInputMode(), XboxCloudInputTransportMode::unreliable(10, 10));
    // The offered message range is 1...1 and the answer left it out: only chat and control stay.
    EXPECT_EQ(viaService->negotiatedOptionalChannels(), (std::set<ChannelKind>{ChannelKind::chat, ChannelKind::control}));
    EXPECT_TRUE(waitUntil([&] { return viaService->state().kind == State::Kind::connected; }, 15s))
        << "state " << int(viaService->state().kind) << " peer " << viaService->readiness().isPeerConnected << " media "
        << viaService->readiness().hasActiveMedia;
    viaService->stop();
    EXPECT_EQ(viaService->state(), State::of(State::Kind::idle));
}

// The runtime's own path: connect, input on the stream's channels, pads announced to the server
// on the control channel as they come, and each announced as gone when the stream stops.
TEST_F(XboxLoopbackStream, runtimeConnectsAndInputAnnouncesPadsOnTheControlChannelUntilStopped)
{
    // Runs before the controller hub and the virtual pads, which both depend on SDL being set up.
    test::prepareSDLForTests();
    auto driver = std::make_unique<XboxCloudInputDriver>(std::make_unique<XboxCloudInputWorker>(XboxCloudInputWorker::Settings{}),
                                                         [] { return std::optional<XboxCloudDisplayDimensions>(); });
    // The runtime takes over the driver. This pointer reaches it afterwards and is valid as long
    // as the runtime lives.
    XboxCloudInputDriver *input = driver.get();
    XboxCloudNativeStreamRuntime runtime(std::move(transport), std::move(driver), false, {}, XboxCloudMediaReadinessPolicy{600, 0.05},
                                         sleep);
    const XboxCloudWebRTCConnectRequest connect = request();
    // Unlike the transport's own connect, this returns only when the stream is ready, so the state
    // is checked directly without a wait.
    veltrana::testing::runSync(runtime.connect(*factory, connect.configuration, connect.context, connect.offered), 30s);
    ASSERT_EQ(runtime.state(), State::of(State::Kind::connected));

    XboxCloudInputWorker &worker = input->worker();
    // The worker gets a function that makes the hub instead of a finished hub, so the hub is
    // created on the worker's side. It is in place before any pad appears.
    worker.performSync([&] { worker.useControllerHub([] { return std::make_unique<SDLGameControllerHub>(); }); });
    std::vector<std::unique_ptr<test::VirtualSDLPad>> pads;
    // The vector keeps both pads alive to the end of the test. A pad that went away earlier would
    // be announced as gone before the stop, and the expected order would no longer hold.
    for (int i = 0; i < 2; ++i) {
        pads.push_back(std::make_unique<test::VirtualSDLPad>());
        ASSERT_TRUE(pads.back()->attached()) << SDL_GetError();
    }
    // Makes the worker look at the controllers now, so that both pads are noticed before the wait
    // below begins.
    worker.performSync([&] { worker.pumpControllers(); });

    // What the server read on "control": (position, added) of each "gamepadChanged".
    const auto announcements = [this] {
        // Rebuilds the list from everything the server has received so far, so each call gives the
        // full history and not just what is new. Text that is not a JSON object has no "message"
        // value and drops out with the rest.
        std::vector<std::pair<int, bool>> seen;
        for (const auto &[label, text] : server.receivedTexts()) {
            const QJsonObject message = QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
            if (label == "control" && message.value(QStringLiteral("message")).toString() == QStringLiteral("gamepadChanged"))
                seen.emplace_back(message.value(QStringLiteral("gamepadIndex")).toInt(), message.value(QStringLiteral("wasAdded")).toBool());
        }
        return seen;
    };
    // Compared as a whole list, so a pad announced twice or in the wrong order fails the wait as
    // well.
    const std::vector<std::pair<int, bool>> added{{0, true}, {1, true}};
    EXPECT_TRUE(waitUntil([&] { return announcements() == added; }, 5s)) << announcements().size() << " announcements";

    const auto stopping = std::chrono::steady_clock::now();
    runtime.stop();
    const auto stopTook = std::chrono::steady_clock::now() - stopping;
    EXPECT_LT(stopTook, 3s);
    std::fprintf(stderr, "runtime stop took %lld ms\n",
                 (long long)std::chrono::duration_cast<std::chrono::milliseconds>(stopTook).count());
    EXPECT_EQ(runtime.state(), State::of(State::Kind::idle));
    EXPECT_FALSE(input->isReady());
    // The goodbyes leave before the channels close, in position order. The association ends right
    // after a short wait for the channels to empty; what the stack had not yet sent by then is
    // lost, so the test asks for order, not for every goodbye.
    const std::vector<std::pair<int, bool>> addedThenGone{{0, true}, {1, true}, {0, false}, {1, false}};
    // Gives goodbyes that were already sent time to arrive before the list is read for the last
    // time.
    rtc::testing::settle(300ms);
    const std::vector<std::pair<int, bool>> seen = announcements();
    ASSERT_GE(seen.size(), added.size());
    // Must hold before the comparison below: std::equal walks as many elements as were seen and
    // would read past the four expected ones if there were more.
    ASSERT_LE(seen.size(), addedThenGone.size());
    // Accepts any beginning of the expected list that includes both arrivals. Seeing pad 0 leave
    // and nothing after it passes with three entries; seeing pad 1 leave without pad 0 before it
    // does not.
    EXPECT_TRUE(std::equal(seen.begin(), seen.end(), addedThenGone.begin()));
    std::fprintf(stderr, "%zu of 2 goodbyes reached the server before the association ended\n", seen.size() - added.size());
}
