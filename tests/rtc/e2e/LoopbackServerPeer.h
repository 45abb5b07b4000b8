#pragma once

#include "VeltranaPhone/rtc/GstRuntime.h"

#include <gst/webrtc/webrtc.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <string>
#include <vector>

namespace veltrana::rtc::testing {

// Pictures encoded ahead of time (a clip played in a loop) in place of the peer's live encoder,
// for sizes and rates no live encoder keeps up with. The peer starts the feed once its pipeline
// plays, hands it the receiver's key-frame requests, and stops it before its pipeline stops.
class EncodedVideoFeed
{
public:
    // One access unit to send now: an H.264/H.265 byte-stream unit or an AV1 temporal unit.
    using Send = std::function<void(const std::vector<std::uint8_t> &unit, bool keyFrame)>;
    virtual ~EncodedVideoFeed() = default;
    virtual void start(Send send) = 0;
    virtual void requestKeyFrame() = 0;
    virtual void stop() = 0;
};

struct ServerVideoFormat
{
    int width = 320;
    int height = 240;
    int framesPerSecond = 30;
    // Rows of solid green below the moving ball, for a test to sample a colour that never
    // changes; the ball keeps to the rows above. 0: the ball uses the whole picture.
    int markerBandHeight = 0;
    // Video offered with the transport-wide sequence number header extension (transport-cc), as
    // senders that estimate bandwidth from the receiver's feedback do. H.264 and H.265 only.
    bool transportWideCc = false;
    // Where the encoded pictures come from; none: the peer encodes its test pattern live.
    std::shared_ptr<EncodedVideoFeed> feed;
    // Video offered with REMB feedback ("goog-remb"), as senders that take their rate from the
    // receiver's estimate do.
    bool remb = false;
    // The offer asks for reduced-size RTCP (a=rtcp-rsize) on its audio and video, as browsers'
    // offers do; webrtcbin's own never does.
    bool reducedSize = false;
};

// What the client's reports told the server, as read off the wire.
struct ReceivedReports
{
    struct Block
    {
        std::chrono::steady_clock::time_point at;
        std::uint32_t ssrc = 0;
        std::uint8_t fractionLost = 0;
        std::int32_t cumulativeLost = 0;
        std::uint32_t jitter = 0;
        std::uint32_t lastSenderReport = 0;
    };
    int compounds = 0;
    // Every compound that came, by the type of the packet it begins with, read before SRTP (the
    // first header is in the clear) and before anything of the server's could drop it.
    std::map<int, int> firstPacketTypes;
    std::vector<Block> blocks;
    std::vector<std::uint64_t> remb; // bit/s, in arrival order
};

// The server side of an end-to-end test: its own webrtcbin that sends encoded test patterns and
// Opus, and echoes whatever text arrives on the client's channels. It either offers (and opens
// "control_channel") or answers a client's offer (and opens no channel of its own). Calls block
// on webrtcbin's promises — fine for a test peer, never for the client.
class LoopbackServerPeer
{
public:
    struct Candidate
    {
        int mline;
        std::string line;
    };

    // `audioChannels` 6 offers 5.1 multi-stream Opus ("multiopus/48000/6", as game servers spell
    // it) carrying a tone on the centre and a low one on the LFE, silence elsewhere, so a
    // test sees each channel arrive where it belongs; otherwise stereo Opus.
    // `audioPayloadType` is the Opus payload type its offer names (stereo only).
    explicit LoopbackServerPeer(const std::string &videoCodec = "H264", ServerVideoFormat format = {}, int audioChannels = 2,
                                int audioPayloadType = 111);
    ~LoopbackServerPeer();

    [[nodiscard]] std::string createOffer();
    // The answering side: takes the client's offer, sends its video and audio on the offer's
    // sections and returns the answer. Throws std::runtime_error when webrtcbin refuses.
    [[nodiscard]] std::string answerOffer(const std::string &offer);
    [[nodiscard]] bool setAnswer(const std::string &sdp);
    void addCandidate(int mline, const std::string &line);
    [[nodiscard]] std::vector<Candidate> takeCandidates();

    void sendOnControlChannel(const std::string &text);
    // Text on the channel the client opened under `label`.
    void sendOnClientChannel(const std::string &label, const std::string &text);
    // Labels of the channels the client opened, in the order they arrived.
    [[nodiscard]] std::vector<std::string> clientChannelLabels() const;
    // Every text message the client sent, with the label of its channel, in arrival order.
    [[nodiscard]] std::vector<std::pair<std::string, std::string>> receivedTexts() const;
    [[nodiscard]] std::vector<std::string> echoedLabels() const;
    // Key-frame requests that reached the encoder or the feed (from the client's PLI).
    [[nodiscard]] int keyFrameRequests() const { return m_keyFrameRequests; }
    [[nodiscard]] int microphonePackets() const { return m_microphonePackets; }
    // How far the RTP timestamp of each microphone packet moved on from the one before, with
    // how often each step was seen; and the payload types the packets carried.
    [[nodiscard]] std::map<std::int64_t, int> microphoneTimestampSteps() const;
    [[nodiscard]] std::set<int> microphonePayloadTypes() const;
    // The first RTP packets the client sent (its microphone), as they came off the wire into the
    // RTP session, decrypted, before any jitter buffer: sequence, timestamp and the one-byte
    // header extensions (id, value).
    struct WirePacket
    {
        std::uint16_t sequence = 0;
        std::uint32_t timestamp = 0;
        std::vector<std::pair<int, std::string>> extensions;
    };
    [[nodiscard]] std::vector<WirePacket> incomingRtp() const;
    [[nodiscard]] int keyUnitsSent() const { return m_keyUnitsSent; }
    // Retransmission requests (NACKed packets) that reached the sender, and the packets it sent again.
    struct Retransmissions
    {
        long long requests = 0;
        long long packets = 0;
    };
    [[nodiscard]] Retransmissions retransmissions() const;
    // Transport-wide congestion-control feedback packets (RTPFB, FMT 15) that reached this side.
    [[nodiscard]] int transportFeedbackPackets() const { return m_transportFeedback; }
    [[nodiscard]] ReceivedReports receivedReports() const;
    // The SSRC of the video this side sends (none before its first packet).
    [[nodiscard]] std::optional<std::uint32_t> videoSsrc() const;
    // The media streams (SSRCs) that NACKs from the client named; only the video offers NACK.
    [[nodiscard]] std::set<std::uint32_t> nackedStreams() const;
    // Each packet NACKs named, in the order first asked for: when its first request arrived here
    // and how many requests named it. Set against what the path delivered, it tells a request for
    // a lost packet from one for a packet the path only held back.
    struct NackedPacket
    {
        std::uint32_t ssrc = 0;
        std::uint16_t sequence = 0;
        std::chrono::steady_clock::time_point firstAt;
        int requests = 0;
    };
    [[nodiscard]] std::vector<NackedPacket> nackedPackets() const;
    // Drops the next `count` video RTP packets before they are sent, as a lossy path would.
    void dropVideoPackets(int count) { m_dropVideo = count; }
    void closeClientChannels();
    // The channels the client opened, as this side sees them: all of them closed (none: false).
    [[nodiscard]] bool clientChannelsClosed() const;
    // The SCTP association under the channels has ended by the client's doing (its ABORT).
    [[nodiscard]] bool associationEnded() const { return m_associationEnded; }
    // Ends the session as a server going away does: its channels close, then its pipeline stops.
    void close();

    // The input channel as a game server runs it: once the client opens "input_channel_v1" the
    // peer sends `handshake` on it, and keeps every binary message that arrives there.
    void answerInputHandshake(std::vector<std::uint8_t> handshake);
    [[nodiscard]] std::vector<std::vector<std::uint8_t>> inputPackets() const;
    [[nodiscard]] bool inputHandshakeSent() const { return m_handshakeSent; }

private:
    static void onCandidate(GstElement *, guint mline, gchar *candidate, gpointer self);
    static void onDataChannel(GstElement *, GstWebRTCDataChannel *channel, gpointer self);
    static void onString(GstWebRTCDataChannel *channel, gchar *text, gpointer self);
    static void onData(GstWebRTCDataChannel *channel, GBytes *data, gpointer self);
    static GstPadProbeReturn onUpstreamEvent(GstPad *, GstPadProbeInfo *info, gpointer self);
    static GstFlowReturn onAv1Unit(GstElement *sink, gpointer self);
    static void onPadAdded(GstElement *, GstPad *pad, gpointer self);
    static GstBusSyncReply onBusMessage(GstBus *, GstMessage *message, gpointer self);
    void stopPipeline();
    void sendAv1Unit(const std::vector<std::uint8_t> &unit, GstClockTime pts);
    void sendFedUnit(const std::vector<std::uint8_t> &unit, bool keyFrame);
    void waitForEncodedMedia();

    GstElement *m_pipeline = nullptr;
    GstElement *m_webrtc = nullptr;
    GstWebRTCDataChannel *m_control = nullptr;
    mutable std::mutex m_mutex;
    std::vector<Candidate> m_candidates;
    std::vector<std::string> m_echoed;
    std::vector<std::pair<std::string, std::string>> m_texts;
    std::vector<GstWebRTCDataChannel *> m_remoteChannels;
    std::vector<std::uint8_t> m_handshake;
    std::vector<std::vector<std::uint8_t>> m_inputPackets;
    std::atomic<bool> m_handshakeSent{false};
    std::atomic<int> m_keyFrameRequests{0};
    std::atomic<int> m_microphonePackets{0};
    std::optional<std::uint32_t> m_lastMicrophoneTimestamp;
    std::map<std::int64_t, int> m_microphoneSteps;
    std::set<int> m_microphonePayloadTypes;
    static GstPadProbeReturn onMicrophonePacket(GstPad *, GstPadProbeInfo *info, gpointer self);
    static GstPadProbeReturn onIncomingRtp(GstPad *, GstPadProbeInfo *info, gpointer self);
    std::vector<WirePacket> m_incomingRtp; // under m_mutex
    std::atomic<int> m_keyUnitsSent{0};
    std::atomic<bool> m_associationEnded{false};
    std::atomic<int> m_transportFeedback{0};
    std::set<std::uint32_t> m_nackedStreams; // under m_mutex
    std::vector<NackedPacket> m_nackedPackets; // under m_mutex
    std::map<std::pair<std::uint32_t, std::uint16_t>, std::size_t> m_nackedIndex; // into m_nackedPackets
    ReceivedReports m_reports;                // under m_mutex
    std::atomic<std::int64_t> m_videoSsrc{-1};
    bool m_remb = false;
    bool m_reducedSize = false;
    static GstPadProbeReturn onIncomingRtcp(GstPad *, GstPadProbeInfo *info, gpointer self);
    static GstPadProbeReturn onProtectedRtcp(GstPad *, GstPadProbeInfo *info, gpointer self);
    static void watchProtectedRtcp(GstElement *bin, gpointer self);
    std::atomic<int> m_dropVideo{0};
    static GstPadProbeReturn onVideoPacket(GstPad *, GstPadProbeInfo *, gpointer self);
    [[nodiscard]] std::string spelledAsGameServer(std::string offer) const;
    int m_audioChannels = 2;
    GstElement *m_av1Source = nullptr;
    GstElement *m_av1Sink = nullptr;
    std::shared_ptr<EncodedVideoFeed> m_feed;
    GstElement *m_unitSource = nullptr; // the fed H.264/H.265 units' way in
    std::uint16_t m_av1Sequence = 1000;
};

} // namespace veltrana::rtc::testing
