/*
 * Runs a GStreamer webrtcbin as the server end of a loopback session and records what the client
 * sends back. The constructor builds one pipeline from text, attaches signal handlers and pad
 * probes, and starts it. Signalling then goes through createOffer and setAnswer, or through
 * answerOffer, with candidates trickled alongside. The callbacks run on GStreamer's threads and
 * fill lists that the getters copy out under m_mutex. Both close and the destructor stop the
 * pipeline, and the feed, if there is one, stops before it.
 */
#include "tests/rtc/e2e/LoopbackServerPeer.h"

#include <agent.h>
#include <gst/sdp/sdp.h>
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/rtp/gstrtcpbuffer.h>
#include <gst/rtp/gstrtpbuffer.h>
#include <gst/video/video.h>

#include "tests/rtc/Av1TestPayloader.h"
#include "tests/rtc/e2e/ReferenceTimeEcho.h"

#include <algorithm>
#include <stdexcept>

namespace veltrana::rtc::testing {

namespace {

// Returns pipeline text that ends in RTP caps; the constructor links it to webrtcbin. There are
// three routes: units from a feed, AV1 that leaves by an appsink and returns as packets by an
// appsrc, and H.265 or H.264 that GStreamer encodes and packetizes. Payload types are 96 for H264,
// 97 for H265 and 98 for AV1.
std::string videoBranch(const std::string &codec, const ServerVideoFormat &format)
{
    // Leaves the ball picture at least two rows, and needs a height of at least 2 or the bounds of
    // clamp cross. With a height of 720 and a band of 100 the source makes 620 rows, and the
    // negative border adds 100 green ones below, giving 720 again.
    const int band = std::clamp(format.markerBandHeight, 0, format.height - 2);
    const std::string marker = band > 0 ? "videobox bottom=-" + std::to_string(band) + " fill=green ! " : std::string();
    const std::string source = std::string("videotestsrc is-live=true pattern=ball ! video/x-raw,")
                               + (band > 0 ? "format=I420," : "") + "width="
                               + std::to_string(format.width) + ",height=" + std::to_string(format.height - band)
                               + ",framerate=" + std::to_string(format.framesPerSecond) + "/1 ! " + marker
                               + "videoconvert ! ";
    // These caps fields become a=rtcp-fb and a=extmap lines in webrtcbin's SDP. Transport-wide
    // feedback is left out for AV1, whose packets sendAv1Unit builds without header extensions.
    const std::string rtcp = ",rtcp-fb-nack-pli=(boolean)true"
                             + std::string(format.transportWideCc && codec != "AV1" ? ",rtcp-fb-transport-cc=(boolean)true,extmap-3=(string)"
                                                                                     "http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01"
                                                                                   : "");
    // The ssrc is 0x0a1a1a1a in decimal. It and payload type 98 are written into every packet by
    // sendAv1Unit, so the two places must change together.
    const std::string av1Source = "appsrc name=av1src is-live=true format=time caps=application/x-rtp,media=video,encoding-name=AV1,"
                                  "payload=98,clock-rate=90000,ssrc=(uint)169482778"
                                  + rtcp;
    if (format.feed) {
        // Units arrive ready-made; the parser is where key-frame requests come back to.
        if (codec == "AV1")
            return av1Source;
        const std::string family = codec == "H265" ? "h265" : "h264";
        // sendFedUnit pushes buffers without a timestamp, so do-timestamp has appsrc stamp them on
        // arrival. The parser bears the name encoder so that the constructor's lookup finds it on
        // this route too. config-interval=-1 repeats the parameter sets with every key frame, so a
        // client can start decoding at any of them.
        return "appsrc name=unitsrc is-live=true do-timestamp=true format=time caps=video/x-" + family
               + ",stream-format=byte-stream,alignment=au ! " + family + "parse name=encoder ! rtp" + family
               + "pay config-interval=-1 pt=" + (codec == "H265" ? "97" : "96 aggregate-mode=zero-latency")
               + " ! application/x-rtp,media=video,encoding-name=" + codec + ",payload=" + (codec == "H265" ? "97" : "96")
               + ",clock-rate=90000" + rtcp;
    }
    // av1enc (GStreamer 1.22) ignores key-frame requests, where a game server answers one within a
    // frame or two: a key frame every third of a second stands in for that answer.
    if (codec == "AV1")
        return source + "av1enc name=encoder usage-profile=realtime cpu-used=8 end-usage=vbr target-bitrate=800 "
               "lag-in-frames=0 keyframe-max-dist=10 threads=2 ! video/x-av1,stream-format=obu-stream,alignment=tu "
               "! appsink name=av1sink emit-signals=true sync=false "
               + av1Source;
    // The zerolatency tuning keeps x265 from holding frames back. A key frame comes at least every
    // 60 frames, and earlier when a request travels up to the element named encoder.
    if (codec == "H265")
        return source + "x265enc name=encoder tune=zerolatency speed-preset=ultrafast key-int-max=60 ! h265parse "
               "! rtph265pay config-interval=-1 pt=97 ! application/x-rtp,media=video,encoding-name=H265,payload=97,clock-rate=90000"
               + rtcp;
    return source + "openh264enc name=encoder gop-size=60 ! h264parse ! rtph264pay config-interval=-1 pt=96 "
           "aggregate-mode=zero-latency ! application/x-rtp,media=video,encoding-name=H264,payload=96,clock-rate=90000"
           + rtcp;
}

// Returns text that ends in RTP caps, like videoBranch. Only the value 6 selects the surround
// branch; for every other count the plain sine branch is used, and the count is not written into
// it.
std::string audioBranch(int channels, int payloadType)
{
    const std::string pt = std::to_string(payloadType);
    // Ends in an open "encoding-name=" so that each branch can add its own, OPUS or MULTIOPUS.
    const std::string rtp = "rtpopuspay pt=" + pt + " ! application/x-rtp,media=audio,payload=" + pt + ",clock-rate=48000,encoding-name=";
    if (channels != 6)
        return "audiotestsrc is-live=true wave=sine ! audioconvert ! audioresample ! opusenc ! " + rtp + "OPUS";
    // One mono source per 5.1 position; interleave takes each position from its input's caps.
    // The tones sit on the two positions Opus codes as streams of their own, so no coupled
    // stereo coding leaks them into a neighbour.
    const char *const sources[] = {"wave=silence", "wave=silence", "wave=sine freq=440",
                                   "wave=sine freq=80", "wave=silence", "wave=silence"};
    // One bit for each position: front left, front right, centre, LFE, rear left, rear right. The
    // third and fourth sources are the ones that sound, so 440 Hz comes from the centre and 80 Hz
    // from the LFE channel.
    const char *const masks[] = {"0x1", "0x2", "0x4", "0x8", "0x10", "0x20"};
    std::string branch;
    // Every source links to the name surround, which the text defines only after the loop; the
    // parser resolves names once it has read the whole description.
    for (int position = 0; position < 6; ++position)
        branch += std::string("audiotestsrc is-live=true ") + sources[position]
                  + " ! audio/x-raw,rate=48000,channels=1,channel-mask=(bitmask)" + masks[position] + " ! surround. ";
    branch += "interleave name=surround ! opusenc ! " + rtp + "MULTIOPUS";
    return branch;
}

// Only a channel with this label is sent the handshake bytes when it opens, and only its binary
// packets are kept.
const char *const inputChannelLabel = "input_channel_v1";
// A client that floods the channel must not grow the test's memory without end.
constexpr std::size_t keptInputPackets = 100000;

// g_object_get hands out a copy of the string, which must be freed here. A channel without a label
// matches nothing.
bool hasLabel(GstWebRTCDataChannel *channel, const char *label)
{
    gchar *text = nullptr;
    g_object_get(channel, "label", &text, nullptr);
    const bool same = text && std::string(text) == label;
    g_free(text);
    return same;
}

// Emits a signal that takes a promise and blocks until it is answered, so it must not run on the
// thread that has to answer. The result is a copy the caller frees, or null if the promise was not
// replied to or came back without a structure. The copy is needed because the reply goes away with
// the promise.
GstStructure *await(GstElement *webrtc, const char *signal, gpointer argument)
{
    GstPromise *promise = gst_promise_new();
    g_signal_emit_by_name(webrtc, signal, argument, promise);
    GstStructure *copy = nullptr;
    if (gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED && gst_promise_get_reply(promise))
        copy = gst_structure_copy(gst_promise_get_reply(promise));
    gst_promise_unref(promise);
    return copy;
}

} // namespace

// Handlers and probes are attached while the pipeline is still idle, so that the first packet and
// the first message are seen. Starting it earlier would lose what the tests count from the
// beginning.
LoopbackServerPeer::LoopbackServerPeer(const std::string &videoCodec, ServerVideoFormat format, int audioChannels,
                                       int audioPayloadType)
    : m_remb(format.remb), m_reducedSize(format.reducedSize), m_audioChannels(audioChannels), m_feed(format.feed)
{
    ensureGstInitialised();
    const std::string description = "webrtcbin name=server bundle-policy=max-bundle latency=20 " + videoBranch(videoCodec, format)
                                    + " ! server. " + audioBranch(audioChannels, audioPayloadType) + " ! server.";
    GError *error = nullptr;
    m_pipeline = gst_parse_launch(description.c_str(), &error);
    if (!m_pipeline) {
        // The text is copied first because it belongs to the error that the next line frees.
        // Throwing here leaks nothing: no element has been fetched yet, and the destructor does
        // not run for a constructor that throws.
        std::string message = error ? error->message : "parse failed";
        g_clear_error(&error);
        throw std::runtime_error(message);
    }
    m_webrtc = gst_bin_get_by_name(GST_BIN(m_pipeline), "server");
    // The libnice agent sits inside webrtcbin's ICE object. Both reads return references of their
    // own, released once the agent is set up.
    GstWebRTCICE *ice = nullptr;
    g_object_get(m_webrtc, "ice-agent", &ice, nullptr);
    NiceAgent *agent = nullptr;
    g_object_get(ice, "agent", &agent, nullptr);
    // No router discovery by multicast: the tests speak to loopback only.
    g_object_set(agent, "upnp", FALSE, nullptr);
    // With an address given explicitly, libnice gathers candidates on that one alone and not on
    // every interface of the machine.
    NiceAddress address;
    nice_address_init(&address);
    nice_address_set_from_string(&address, "127.0.0.1");
    nice_agent_add_local_address(agent, &address);
    g_object_unref(agent);
    gst_object_unref(ice);

    // Key-frame requests are counted where they leave webrtcbin: the encoder, or for AV1 our
    // appsrc, which hands them on to the encoder.
    m_av1Source = gst_bin_get_by_name(GST_BIN(m_pipeline), "av1src");
    // Looking an element up by name already returns a new reference, while m_av1Source keeps its
    // own until the destructor. The extra reference lets both cases end in the same unref below.
    GstElement *feeder = m_av1Source ? GST_ELEMENT(gst_object_ref(m_av1Source)) : gst_bin_get_by_name(GST_BIN(m_pipeline), "encoder");
    GstPad *source = gst_element_get_static_pad(feeder, "src");
    gst_pad_add_probe(source, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM, onUpstreamEvent, this, nullptr);
    gst_object_unref(source);
    gst_object_unref(feeder);
    if (GstElement *sink = gst_bin_get_by_name(GST_BIN(m_pipeline), "av1sink")) {
        // Stays null for other codecs and for fed AV1. onUpstreamEvent tells from it whether a
        // request must be carried over the gap to the encoder.
        m_av1Sink = sink;
        g_signal_connect(sink, "new-sample", G_CALLBACK(onAv1Unit), this);
    }
    g_signal_connect(m_webrtc, "pad-added", G_CALLBACK(onPadAdded), this);
    // webrtcbin keeps the last 500 packets for retransmission: a quarter of a second of a 20 Mbit/s
    // stream, less than a third request takes over a path of 60 ms round trip. Game servers keep
    // a second of it, as browsers' senders do.
    g_signal_connect(m_webrtc, "deep-element-added", G_CALLBACK(+[](GstBin *, GstBin *, GstElement *element, gpointer) {
                         // Element names carry numbers, so the factory name identifies the type. A
                         // packet limit of 0 means no limit, which leaves the 1000 ms as the only
                         // bound.
                         GstElementFactory *factory = gst_element_get_factory(element);
                         if (factory && g_strcmp0(GST_OBJECT_NAME(factory), "rtprtxsend") == 0)
                             g_object_set(element, "max-size-packets", 0u, "max-size-time", 1000u, nullptr);
                     }),
                     nullptr);
    // The client's compounds as they come off the wire, before SRTP or any check of GStreamer's
    // drops one: SRTCP leaves the first packet's header in the clear. The transports of the
    // pads the pipeline asked for exist already.
    g_signal_connect(m_webrtc, "deep-element-added", G_CALLBACK(+[](GstBin *, GstBin *, GstElement *element, gpointer self) {
                         GstElementFactory *factory = gst_element_get_factory(element);
                         if (factory && g_strcmp0(GST_OBJECT_NAME(factory), "dtlssrtpdec") == 0)
                             watchProtectedRtcp(element, self);
                     }),
                     this);
    // Covers the transports that are there by now; the handler above takes care of those created
    // later.
    watchProtectedRtcp(m_webrtc, this);
    echoReferenceTimes(m_webrtc);
    // GStreamer reports every 5 s at least; game servers' stacks report about once a second, and
    // the client's round trip (and the receive latency that follows it) come from those reports.
    if (GstElement *rtpbin = gst_bin_get_by_name(GST_BIN(m_webrtc), "rtpbin")) {
        // The signal comes once for each new source, so a session may be given the same value
        // several times. The cast matters: the property is 64 bits wide and is read from variable
        // arguments.
        g_signal_connect(rtpbin, "on-new-ssrc", G_CALLBACK(+[](GstElement *bin, guint session, guint, gpointer) {
                             GObject *internal = nullptr;
                             g_signal_emit_by_name(bin, "get-internal-session", session, &internal);
                             if (internal) {
                                 g_object_set(internal, "rtcp-min-interval", guint64(GST_SECOND), nullptr);
                                 g_object_unref(internal);
                             }
                         }),
                         nullptr);
        // The receiving pads appear only as sessions are set up, so the probes are attached on
        // arrival. At this point SRTP has been removed but the jitter buffer has not yet been
        // passed.
        g_signal_connect(rtpbin, "pad-added", G_CALLBACK(+[](GstElement *, GstPad *pad, gpointer self) {
                             gchar *name = gst_pad_get_name(pad);
                             if (g_str_has_prefix(name, "recv_rtcp_sink_"))
                                 gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, onIncomingRtcp, self, nullptr);
                             else if (g_str_has_prefix(name, "recv_rtp_sink_"))
                                 gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, onIncomingRtp, self, nullptr);
                             g_free(name);
                         }),
                         this);
        gst_object_unref(rtpbin);
    }
    // Video is linked to webrtcbin first in the description, which makes sink_0 the video pad and
    // sink_1 the audio pad.
    GstPad *videoIn = gst_element_get_static_pad(m_webrtc, "sink_0");
    gst_pad_add_probe(videoIn, GST_PAD_PROBE_TYPE_BUFFER, onVideoPacket, this, nullptr);
    // As game servers do: video offered with retransmission (RTX) and answered NACKs.
    GstWebRTCRTPTransceiver *video = nullptr;
    g_object_get(videoIn, "transceiver", &video, nullptr);
    if (video) {
        g_object_set(video, "do-nack", TRUE, nullptr);
        gst_object_unref(video);
    }
    gst_object_unref(videoIn);

    GstBus *bus = gst_element_get_bus(m_pipeline);
    // A sync handler runs on the thread that posts the message, so errors are noticed without a
    // main loop to read the bus.
    gst_bus_set_sync_handler(bus, onBusMessage, this, nullptr);
    gst_object_unref(bus);
    g_signal_connect(m_webrtc, "on-ice-candidate", G_CALLBACK(onCandidate), this);
    g_signal_connect(m_webrtc, "on-data-channel", G_CALLBACK(onDataChannel), this);
    // Null unless a feed supplies H.264 or H.265 units.
    m_unitSource = gst_bin_get_by_name(GST_BIN(m_pipeline), "unitsrc");
    gst_element_set_state(m_pipeline, GST_STATE_PLAYING);
    // Comes after the change to PLAYING, because sendFedUnit stamps AV1 units from the pipeline's
    // clock, and a pipeline has one only once it plays.
    if (m_feed)
        m_feed->start([this](const std::vector<std::uint8_t> &unit, bool keyFrame) { sendFedUnit(unit, keyFrame); });
}

// After close() the pipeline pointer is already null and only the references are left to release.
LoopbackServerPeer::~LoopbackServerPeer()
{
    // The elements below stay alive inside the bin however long its stop takes.
    if (m_pipeline)
        stopPipeline();
    if (m_av1Source)
        gst_object_unref(m_av1Source);
    if (m_av1Sink)
        gst_object_unref(m_av1Sink);
    if (m_unitSource)
        gst_object_unref(m_unitSource);
    for (auto *channel : m_remoteChannels)
        gst_object_unref(channel);
    if (m_control)
        gst_object_unref(m_control);
    gst_object_unref(m_webrtc);
}

void LoopbackServerPeer::waitForEncodedMedia()
{
    // webrtcbin negotiates only media whose caps it has seen: wait for the encoders' first output.
    for (const char *name : {"sink_0", "sink_1"}) {
        GstPad *pad = gst_element_get_static_pad(m_webrtc, name);
        // Polls up to 300 times at 10 ms, so 3 s for each pad. When the time runs out it goes on
        // without an error, and the description is then made from what is known.
        for (int i = 0; i < 300 && pad && !gst_pad_has_current_caps(pad); ++i)
            g_usleep(10000);
        if (pad)
            gst_object_unref(pad);
    }
}

std::string LoopbackServerPeer::createOffer()
{
    // The offering server opens its own channel; an answering one only takes the client's.
    if (!m_control)
        g_signal_emit_by_name(m_webrtc, "create-data-channel", "control_channel", nullptr, &m_control);
    // The channel above has to exist before the offer is made, or the offer would have no
    // application section.
    waitForEncodedMedia();
    GstStructure *reply = await(m_webrtc, "create-offer", nullptr);
    GstWebRTCSessionDescription *offer = nullptr;
    if (!reply || !gst_structure_get(reply, "offer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &offer, nullptr))
        throw std::runtime_error("server offer failed");
    gst_structure_free(reply);
    // Applying the offer starts candidate gathering, whose results reach onCandidate. Waiting for
    // it also makes sure that setAnswer finds the offer in place.
    if (GstStructure *done = await(m_webrtc, "set-local-description", offer))
        gst_structure_free(done);
    gchar *text = gst_sdp_message_as_text(offer->sdp);
    std::string sdp = text;
    g_free(text);
    gst_webrtc_session_description_free(offer);
    // Only the client sees the altered spelling; webrtcbin has already applied its own text.
    return spelledAsGameServer(sdp);
}

// Works on a copy and returns it. In the replacement of the Opus name, 10 characters are the blank
// and MULTIOPUS, so the slash and the clock rate stay. The loop ends because the lower-case name
// no longer matches the search.
std::string LoopbackServerPeer::spelledAsGameServer(std::string offer) const
{
    // webrtcbin writes no REMB feedback of its own caps; the line goes after the video codec's.
    if (m_remb) {
        const auto video = offer.find("m=video");
        // Without a video section npos is passed on, and the insertion below is skipped.
        const auto rtpmap = video == std::string::npos ? video : offer.find("a=rtpmap:", video);
        if (rtpmap != std::string::npos) {
            const auto end = offer.find("\r\n", rtpmap);
            // "a=rtpmap:" has 9 characters. For "a=rtpmap:97 H265/90000" the text from there to
            // the blank is "97", and the added line reads "a=rtcp-fb:97 goog-remb".
            const std::string type = offer.substr(rtpmap + 9, offer.find(' ', rtpmap) - rtpmap - 9);
            offer.insert(end + 2, "a=rtcp-fb:" + type + " goog-remb\r\n");
        }
    }
    // "a=rtcp-mux" and its line end make 12 characters, so the new line lands directly after it,
    // once in every section that multiplexes RTCP.
    if (m_reducedSize)
        for (auto at = offer.find("a=rtcp-mux\r\n"); at != std::string::npos; at = offer.find("a=rtcp-mux\r\n", at + 1))
            offer.insert(at + 12, "a=rtcp-rsize\r\n");
    // webrtcbin writes encoding names as its caps carry them; game servers write multi-stream
    // Opus in lower case.
    if (m_audioChannels == 6)
        for (auto at = offer.find(" MULTIOPUS/"); at != std::string::npos; at = offer.find(" MULTIOPUS/", at))
            offer.replace(at, 10, " multiopus");
    return offer;
}

// The counterpart of createOffer for a client that offers. It opens no channel of its own and
// returns webrtcbin's answer unaltered, with every failure reported as an exception.
std::string LoopbackServerPeer::answerOffer(const std::string &offer)
{
    waitForEncodedMedia();
    GstSDPMessage *message = nullptr;
    if (gst_sdp_message_new_from_text(offer.c_str(), &message) != GST_SDP_OK)
        throw std::runtime_error("unreadable client offer");
    // The description takes ownership of the parsed message, so freeing the description frees
    // both.
    auto *remote = gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_OFFER, message);
    GstStructure *applied = await(m_webrtc, "set-remote-description", remote);
    gst_webrtc_session_description_free(remote);
    // webrtcbin reports a refusal by an "error" field in the reply; no reply at all counts as
    // accepted.
    const bool refused = applied && gst_structure_has_field(applied, "error");
    if (applied)
        gst_structure_free(applied);
    if (refused)
        throw std::runtime_error("client offer refused");
    GstStructure *reply = await(m_webrtc, "create-answer", nullptr);
    GstWebRTCSessionDescription *answer = nullptr;
    if (!reply || !gst_structure_get(reply, "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &answer, nullptr)) {
        if (reply)
            gst_structure_free(reply);
        throw std::runtime_error("server answer failed");
    }
    gst_structure_free(reply);
    if (GstStructure *done = await(m_webrtc, "set-local-description", answer))
        gst_structure_free(done);
    gchar *text = gst_sdp_message_as_text(answer->sdp);
    std::string sdp = text;
    g_free(text);
    gst_webrtc_session_description_free(answer);
    return sdp;
}

// Returns false both for text that cannot be parsed and for an answer webrtcbin refuses, and true
// when the reply is empty. The local offer must have been applied first, which createOffer does.
bool LoopbackServerPeer::setAnswer(const std::string &sdp)
{
    GstSDPMessage *message = nullptr;
    if (gst_sdp_message_new_from_text(sdp.c_str(), &message) != GST_SDP_OK)
        return false;
    auto *answer = gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_ANSWER, message);
    GstStructure *reply = await(m_webrtc, "set-remote-description", answer);
    const bool ok = !reply || !gst_structure_has_field(reply, "error");
    if (reply)
        gst_structure_free(reply);
    gst_webrtc_session_description_free(answer);
    return ok;
}

// Takes each decrypted compound apart: report blocks and REMB values are stored, transport
// feedback is counted, and NACKs are spread into single packets. It always lets the buffer pass,
// so watching does not change the session.
GstPadProbeReturn LoopbackServerPeer::onIncomingRtcp(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    GstRTCPBuffer rtcp = GST_RTCP_BUFFER_INIT;
    // The reduced check also accepts compounds that do not begin with a sender or receiver report,
    // which the strict one rejects. What fails it is passed on uncounted.
    if (!buffer || !gst_rtcp_buffer_validate_reduced(buffer) || !gst_rtcp_buffer_map(buffer, GST_MAP_READ, &rtcp))
        return GST_PAD_PROBE_OK;
    auto *self = static_cast<LoopbackServerPeer *>(data);
    GstRTCPPacket packet;
    // Held for the whole walk, so a getter sees a compound either complete or not at all.
    std::lock_guard lock(self->m_mutex);
    ++self->m_reports.compounds;
    const auto now = std::chrono::steady_clock::now();
    for (gboolean more = gst_rtcp_buffer_get_first_packet(&rtcp, &packet); more; more = gst_rtcp_packet_move_to_next(&packet)) {
        const auto type = gst_rtcp_packet_get_type(&packet);
        if (type == GST_RTCP_TYPE_RR || type == GST_RTCP_TYPE_SR) {
            for (guint i = 0; i < gst_rtcp_packet_get_rb_count(&packet); ++i) {
                ReceivedReports::Block block;
                block.at = now;
                guint32 highest = 0, dlsr = 0;
                gst_rtcp_packet_get_rb(&packet, i, &block.ssrc, &block.fractionLost, &block.cumulativeLost, &highest,
                                       &block.jitter, &block.lastSenderReport, &dlsr);
                self->m_reports.blocks.push_back(block);
            }
        } else if (type == GST_RTCP_TYPE_PSFB && gst_rtcp_packet_fb_get_type(&packet) == GST_RTCP_PSFB_TYPE_AFB
                   && gst_rtcp_packet_fb_get_fci_length(&packet) >= 2) {
            // The length is counted in words of 32 bits, so the check for 2 above guarantees the 8
            // bytes read here, up to fci[7].
            const guint8 *fci = gst_rtcp_packet_fb_get_fci(&packet);
            if (std::equal(fci, fci + 4, "REMB")) {
                // The 24 bits hold a 6-bit exponent above an 18-bit mantissa. An exponent of 4
                // with a mantissa of 125000 gives 125000 << 4 = 2000000 bit/s.
                const std::uint32_t field = std::uint32_t(fci[5]) << 16 | std::uint32_t(fci[6]) << 8 | fci[7];
                self->m_reports.remb.push_back(std::uint64_t(field & 0x3ffff) << (field >> 18));
            }
        }
        if (type != GST_RTCP_TYPE_RTPFB)
            continue;
        if (gst_rtcp_packet_fb_get_type(&packet) == GST_RTCP_RTPFB_TYPE_TWCC) {
            ++self->m_transportFeedback;
        } else if (gst_rtcp_packet_fb_get_type(&packet) == GST_RTCP_RTPFB_TYPE_NACK) {
            const std::uint32_t media = gst_rtcp_packet_fb_get_media_ssrc(&packet);
            self->m_nackedStreams.insert(media);
            const guint8 *fci = gst_rtcp_packet_fb_get_fci(&packet);
            // Each entry: a packet id and a bitmask of the 16 after it (RFC 4585 6.2.1).
            for (guint word = 0; fci && word < gst_rtcp_packet_fb_get_fci_length(&packet); ++word) {
                const guint8 *entry = fci + 4 * word;
                const auto id = std::uint16_t(entry[0] << 8 | entry[1]);
                const unsigned mask = unsigned(entry[2]) << 8 | entry[3];
                // Bit 0 stands for the id itself, which the mask does not cover. An id of 100 with
                // mask 0x0005 names the packets 100, 101 and 103.
                for (unsigned bit = 0; bit <= 16; ++bit) {
                    if (bit > 0 && !(mask & (1u << (bit - 1))))
                        continue;
                    // The cast keeps sequence numbers in 16 bits, so the packet after 65535 is 0.
                    const auto key = std::pair(media, std::uint16_t(id + bit));
                    // The index is taken before anything is appended, so for a new key it is the
                    // position the entry is about to get. Repeated requests find the old entry,
                    // raise its count and leave the time of the first request as it was.
                    const auto [at, first] = self->m_nackedIndex.try_emplace(key, self->m_nackedPackets.size());
                    if (first)
                        self->m_nackedPackets.push_back({media, key.second, now, 0});
                    ++self->m_nackedPackets[at->second].requests;
                }
            }
        }
    }
    gst_rtcp_buffer_unmap(&rtcp);
    return GST_PAD_PROBE_OK;
}

// Searches the bin at every depth and puts onProtectedRtcp on each srtpdec. It is called on
// webrtcbin itself and on each dtlssrtpdec that is added later.
void LoopbackServerPeer::watchProtectedRtcp(GstElement *bin, gpointer self)
{
    GstIterator *children = gst_bin_iterate_recurse(GST_BIN(bin));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(children, &item) == GST_ITERATOR_OK) {
        auto *child = GST_ELEMENT(g_value_get_object(&item));
        GstElementFactory *made = gst_element_get_factory(child);
        // With RTCP multiplexed, both come in by the RTP pad.
        GstPad *pad = made && g_strcmp0(GST_OBJECT_NAME(made), "srtpdec") == 0 ? gst_element_get_static_pad(child, "rtp_sink")
                                                                             : nullptr;
        if (pad) {
            gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, onProtectedRtcp, self, nullptr);
            gst_object_unref(pad);
        }
        // Drops the reference the iterator put into the value, which is then used again for the
        // next element.
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(children);
}

GstPadProbeReturn LoopbackServerPeer::onProtectedRtcp(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    auto *self = static_cast<LoopbackServerPeer *>(data);
    GstMapInfo map;
    // RTP shares this pad, and its second byte holds the marker bit and the payload type. Type 96
    // gives 96, or 224 with the marker set, and both lie outside the range; a receiver report has
    // 201 there.
    if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        // RTCP packet types 192-223 tell it from RTP (RFC 5761 4).
        if (map.size >= 8 && map.data[1] >= 192 && map.data[1] <= 223) {
            std::lock_guard lock(self->m_mutex);
            ++self->m_reports.firstPacketTypes[map.data[1]];
        }
        gst_buffer_unmap(buffer, &map);
    }
    return GST_PAD_PROBE_OK;
}

ReceivedReports LoopbackServerPeer::receivedReports() const
{
    std::lock_guard lock(m_mutex);
    return m_reports;
}

std::optional<std::uint32_t> LoopbackServerPeer::videoSsrc() const
{
    // Negative until the first video packet has passed. The 64-bit type leaves room for every
    // 32-bit SSRC beside that mark, and reading it once keeps the test and the result in
    // agreement.
    const std::int64_t ssrc = m_videoSsrc;
    return ssrc < 0 ? std::nullopt : std::optional(std::uint32_t(ssrc));
}

std::set<std::uint32_t> LoopbackServerPeer::nackedStreams() const
{
    std::lock_guard lock(m_mutex);
    return m_nackedStreams;
}

std::vector<LoopbackServerPeer::NackedPacket> LoopbackServerPeer::nackedPackets() const
{
    std::lock_guard lock(m_mutex);
    return m_nackedPackets;
}

void LoopbackServerPeer::stopPipeline()
{
    // The feed sends into the pipeline from its own thread: it ends first.
    if (m_feed)
        m_feed->stop();
    // The bus may outlive this object inside a pipeline whose stop is stuck.
    GstBus *bus = gst_element_get_bus(m_pipeline);
    gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
    gst_object_unref(bus);
    // The member is null before the stop begins, so a later close() or the destructor does not
    // stop the pipeline again.
    stopPipelineBounded(std::exchange(m_pipeline, nullptr));
}

// Runs on whichever thread posted the message. It looks only for errors of the SCTP encoder; a
// test reads the outcome from m_associationEnded.
GstBusSyncReply LoopbackServerPeer::onBusMessage(GstBus *, GstMessage *message, gpointer data)
{
    // webrtcbin's transport keeps "connected" after the peer's ABORT; its SCTP encoder reports
    // the association lost as an error instead.
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR && GST_IS_ELEMENT(GST_MESSAGE_SRC(message))) {
        GstElementFactory *factory = gst_element_get_factory(GST_ELEMENT(GST_MESSAGE_SRC(message)));
        if (factory && std::string(GST_OBJECT_NAME(factory)) == "sctpenc")
            static_cast<LoopbackServerPeer *>(data)->m_associationEnded = true;
    }
    // Nothing takes messages from this bus, so they are dropped here instead of piling up in its
    // queue.
    return GST_BUS_DROP;
}

void LoopbackServerPeer::addCandidate(int mline, const std::string &line)
{
    g_signal_emit_by_name(m_webrtc, "add-ice-candidate", guint(mline), line.c_str());
}

std::vector<LoopbackServerPeer::Candidate> LoopbackServerPeer::takeCandidates()
{
    std::lock_guard lock(m_mutex);
    // Reads and empties the list under one lock, so a candidate that arrives meanwhile is neither
    // lost nor handed out twice.
    return std::exchange(m_candidates, {});
}

void LoopbackServerPeer::sendOnControlChannel(const std::string &text)
{
    // A server that only answered has no channel of its own, and the text is then silently not
    // sent.
    if (m_control)
        gst_webrtc_data_channel_send_string_full(m_control, text.c_str(), nullptr);
}

void LoopbackServerPeer::sendOnClientChannel(const std::string &label, const std::string &text)
{
    // onDataChannel can append to the list from another thread, so the lock covers the whole loop.
    std::lock_guard lock(m_mutex);
    for (auto *channel : m_remoteChannels)
        if (hasLabel(channel, label.c_str()))
            gst_webrtc_data_channel_send_string_full(channel, text.c_str(), nullptr);
}

std::vector<std::pair<std::string, std::string>> LoopbackServerPeer::receivedTexts() const
{
    std::lock_guard lock(m_mutex);
    return m_texts;
}

std::vector<std::string> LoopbackServerPeer::clientChannelLabels() const
{
    std::lock_guard lock(m_mutex);
    std::vector<std::string> labels;
    for (auto *channel : m_remoteChannels) {
        gchar *label = nullptr;
        g_object_get(channel, "label", &label, nullptr);
        labels.emplace_back(label ? label : "");
        g_free(label);
    }
    return labels;
}

std::vector<std::string> LoopbackServerPeer::echoedLabels() const
{
    std::lock_guard lock(m_mutex);
    return m_echoed;
}

void LoopbackServerPeer::onCandidate(GstElement *, guint mline, gchar *candidate, gpointer data)
{
    auto *self = static_cast<LoopbackServerPeer *>(data);
    std::lock_guard lock(self->m_mutex);
    self->m_candidates.push_back({int(mline), candidate});
}

void LoopbackServerPeer::onDataChannel(GstElement *, GstWebRTCDataChannel *channel, gpointer data)
{
    auto *self = static_cast<LoopbackServerPeer *>(data);
    {
        std::lock_guard lock(self->m_mutex);
        // The list keeps its own reference, released in the destructor, so a channel can still be
        // queried after webrtcbin has let it go.
        self->m_remoteChannels.push_back(GST_WEBRTC_DATA_CHANNEL(gst_object_ref(channel)));
    }
    g_signal_connect(channel, "on-message-string", G_CALLBACK(onString), self);
    g_signal_connect(channel, "on-message-data", G_CALLBACK(onData), self);
    std::vector<std::uint8_t> handshake;
    {
        // Copied under the lock and sent after it is released, so no send happens with the mutex
        // held.
        std::lock_guard lock(self->m_mutex);
        handshake = self->m_handshake;
    }
    // An empty handshake means that none was set, and the channel then stays silent at first.
    if (!handshake.empty() && hasLabel(channel, inputChannelLabel)) {
        GBytes *bytes = g_bytes_new(handshake.data(), handshake.size());
        gst_webrtc_data_channel_send_data_full(channel, bytes, nullptr);
        g_bytes_unref(bytes);
        self->m_handshakeSent = true;
    }
}

// Read once, when a client channel opens, so it has to be set before the client connects. A later
// call affects only channels opened after it.
void LoopbackServerPeer::answerInputHandshake(std::vector<std::uint8_t> handshake)
{
    std::lock_guard lock(m_mutex);
    m_handshake = std::move(handshake);
}

std::vector<std::vector<std::uint8_t>> LoopbackServerPeer::inputPackets() const
{
    std::lock_guard lock(m_mutex);
    return m_inputPackets;
}

void LoopbackServerPeer::onString(GstWebRTCDataChannel *channel, gchar *text, gpointer data)
{
    auto *self = static_cast<LoopbackServerPeer *>(data);
    gchar *label = nullptr;
    g_object_get(channel, "label", &label, nullptr);
    {
        std::lock_guard lock(self->m_mutex);
        self->m_echoed.push_back(label ? label : "");
        if (self->m_texts.size() < keptInputPackets)
            self->m_texts.emplace_back(label ? label : "", text ? text : "");
    }
    g_free(label);
    // A null text counts as empty, and "hi" comes back as "echo:hi". The reply goes out after the
    // lock above has been released.
    const std::string reply = std::string("echo:") + (text ? text : "");
    gst_webrtc_data_channel_send_string_full(channel, reply.c_str(), nullptr);
}

void LoopbackServerPeer::onData(GstWebRTCDataChannel *channel, GBytes *data, gpointer self)
{
    // Bursts of binary data only test the client's buffering; nothing to answer. The input
    // channel's packets are kept for the test to decode.
    if (!data || !hasLabel(channel, inputChannelLabel))
        return;
    // The bytes belong to the GBytes and are copied into the list, so they remain available after
    // the callback returns.
    gsize size = 0;
    const auto *bytes = static_cast<const std::uint8_t *>(g_bytes_get_data(data, &size));
    auto *peer = static_cast<LoopbackServerPeer *>(self);
    std::lock_guard lock(peer->m_mutex);
    if (peer->m_inputPackets.size() < keptInputPackets)
        peer->m_inputPackets.emplace_back(bytes, bytes + size);
}

// Sits on the source pad where key-frame requests arrive. A feed is asked directly. AV1 encoded
// here needs the request sent on by hand, while for H.264 and H.265 it simply travels on to the
// encoder.
GstPadProbeReturn LoopbackServerPeer::onUpstreamEvent(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    auto *self = static_cast<LoopbackServerPeer *>(data);
    GstEvent *event = GST_PAD_PROBE_INFO_EVENT(info);
    if (!gst_video_event_is_force_key_unit(event))
        return GST_PAD_PROBE_OK;
    ++self->m_keyFrameRequests;
    if (self->m_feed) {
        self->m_feed->requestKeyFrame();
    } else if (self->m_av1Sink) {
        GstPad *pad = gst_element_get_static_pad(self->m_av1Sink, "sink");
        // Pushed from the sink pad of the appsink it travels up to av1enc, since no link joins
        // that chain to the appsrc. GST_CLOCK_TIME_NONE asks for the key frame as soon as
        // possible.
        gst_pad_push_event(pad, gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
        gst_object_unref(pad);
    }
    return GST_PAD_PROBE_OK;
}

GstFlowReturn LoopbackServerPeer::onAv1Unit(GstElement *sink, gpointer data)
{
    auto *self = static_cast<LoopbackServerPeer *>(data);
    GstSample *sample = gst_app_sink_pull_sample(GST_APP_SINK(sink));
    if (!sample)
        return GST_FLOW_OK;
    GstBuffer *buffer = gst_sample_get_buffer(sample);
    GstMapInfo map;
    if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        // The unit is copied so that the buffer can be unmapped before packets are made from it.
        const std::vector<std::uint8_t> unit(map.data, map.data + map.size);
        const GstClockTime pts = GST_BUFFER_PTS(buffer);
        gst_buffer_unmap(buffer, &map);
        self->sendAv1Unit(unit, pts);
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

// Called by the feed for each unit. AV1 returns early because sendAv1Unit counts its key units
// itself; counting here as well would double them.
void LoopbackServerPeer::sendFedUnit(const std::vector<std::uint8_t> &unit, bool keyFrame)
{
    if (m_av1Source) {
        GstClockTime now = 0;
        if (GstClock *clock = gst_element_get_clock(m_pipeline)) {
            // Running time is the clock minus the base time: a pipeline that began at 100 s on the
            // clock stamps a unit sent at 105 s with 5 s.
            now = gst_clock_get_time(clock) - gst_element_get_base_time(m_pipeline);
            gst_object_unref(clock);
        }
        sendAv1Unit(unit, now);
        return;
    }
    if (keyFrame)
        ++m_keyUnitsSent;
    if (m_unitSource)
        gst_app_src_push_buffer(GST_APP_SRC(m_unitSource), gst_buffer_new_memdup(unit.data(), unit.size()));
}

// Turns one temporal unit into RTP packets that share a timestamp and bear consecutive sequence
// numbers, continuing from the unit before. The caps of the appsrc already promise RTP, so no
// payloader follows that could fill in a header field left out here.
void LoopbackServerPeer::sendAv1Unit(const std::vector<std::uint8_t> &unit, GstClockTime pts)
{
    // Converts nanoseconds to the 90 kHz video clock: 500000000 ns become 45000. The cast lets the
    // value wrap at 32 bits, as RTP timestamps do.
    const auto timestamp = std::uint32_t(gst_util_uint64_scale(pts, 90000, GST_SECOND));
    const auto payloads = packetizeAv1TemporalUnit(unit);
    // Bit 0x08 of the AV1 aggregation header marks the first packet of a new coded video sequence,
    // so only the first payload of the unit is examined.
    if (!payloads.empty() && (payloads.front().bytes[0] & 0x08))
        ++m_keyUnitsSent;
    for (const auto &payload : payloads) {
        GstBuffer *packet = gst_rtp_buffer_new_allocate(payload.bytes.size(), 0, 0);
        GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
        gst_rtp_buffer_map(packet, GST_MAP_WRITE, &rtp);
        gst_rtp_buffer_set_payload_type(&rtp, 98);
        gst_rtp_buffer_set_seq(&rtp, m_av1Sequence++);
        gst_rtp_buffer_set_timestamp(&rtp, timestamp);
        gst_rtp_buffer_set_ssrc(&rtp, 0x0a1a1a1a);
        gst_rtp_buffer_set_marker(&rtp, payload.marker);
        std::copy(payload.bytes.begin(), payload.bytes.end(), static_cast<std::uint8_t *>(gst_rtp_buffer_get_payload(&rtp)));
        // Must come before the push, because appsrc takes ownership of the buffer.
        gst_rtp_buffer_unmap(&rtp);
        GST_BUFFER_PTS(packet) = pts;
        gst_app_src_push_buffer(GST_APP_SRC(m_av1Source), packet);
    }
}

// Sees every video packet before webrtcbin does. One dropped here never enters the retransmission
// history either, so a NACK cannot bring it back.
GstPadProbeReturn LoopbackServerPeer::onVideoPacket(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    auto *self = static_cast<LoopbackServerPeer *>(data);
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    if (gst_rtp_buffer_map(GST_PAD_PROBE_INFO_BUFFER(info), GST_MAP_READ, &rtp)) {
        self->m_videoSsrc = gst_rtp_buffer_get_ssrc(&rtp);
        gst_rtp_buffer_unmap(&rtp);
    }
    int left = self->m_dropVideo.load();
    // Takes one off the counter without going below zero, even if a test changes it meanwhile; a
    // failed exchange reloads left and tries again. With 2 set, the first packet sees 2 and the
    // second 1, and both are dropped; the third sees 0 and passes.
    while (left > 0 && !self->m_dropVideo.compare_exchange_weak(left, left - 1)) {
    }
    return left > 0 ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
}

void LoopbackServerPeer::closeClientChannels()
{
    std::lock_guard lock(m_mutex);
    for (auto *channel : m_remoteChannels)
        gst_webrtc_data_channel_close(channel);
}

// Sits on the way to the depayloader, behind webrtcbin's jitter buffer, whereas onIncomingRtp sees
// the packets as they arrived. Comparing the two tells a fault of the sender from an effect of the
// receiver.
GstPadProbeReturn LoopbackServerPeer::onMicrophonePacket(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    auto *self = static_cast<LoopbackServerPeer *>(data);
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    if (!gst_rtp_buffer_map(GST_PAD_PROBE_INFO_BUFFER(info), GST_MAP_READ, &rtp))
        return GST_PAD_PROBE_OK;
    const std::uint32_t timestamp = gst_rtp_buffer_get_timestamp(&rtp);
    const int payloadType = gst_rtp_buffer_get_payload_type(&rtp);
    gst_rtp_buffer_unmap(&rtp);
    std::lock_guard lock(self->m_mutex);
    // The first packet only sets the reference. Subtracting in 32 bits and reading the result as
    // signed survives the wrap, and a packet with 960 after one with 1440 counts as -480.
    if (self->m_lastMicrophoneTimestamp)
        ++self->m_microphoneSteps[std::int64_t(std::int32_t(timestamp - *self->m_lastMicrophoneTimestamp))];
    self->m_lastMicrophoneTimestamp = timestamp;
    self->m_microphonePayloadTypes.insert(payloadType);
    return GST_PAD_PROBE_OK;
}

GstPadProbeReturn LoopbackServerPeer::onIncomingRtp(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    auto *self = static_cast<LoopbackServerPeer *>(data);
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    if (!gst_rtp_buffer_map(GST_PAD_PROBE_INFO_BUFFER(info), GST_MAP_READ, &rtp))
        return GST_PAD_PROBE_OK;
    // The packet is filled in while the buffer is mapped, and the lock is taken only when it is
    // stored.
    WirePacket packet{gst_rtp_buffer_get_seq(&rtp), gst_rtp_buffer_get_timestamp(&rtp), {}};
    guint16 profile = 0;
    gpointer bytes = nullptr;
    guint words = 0;
    // RFC 8285's one-byte form (0xBEDE): id and length in one byte, then the value; 0 pads.
    if (gst_rtp_buffer_get_extension_data(&rtp, &profile, &bytes, &words) && profile == 0xBEDE) {
        const auto *at = static_cast<const std::uint8_t *>(bytes);
        const auto *end = at + std::size_t(words) * 4;
        while (at < end) {
            // The low four bits hold the length less one: 0x95 means id 9 with a value of 6 bytes.
            const int id = *at >> 4, length = (*at & 0x0F) + 1;
            if (id == 0) {
                ++at;
                continue;
            }
            // Id 15 is reserved and ends the list. A value that would reach past the block ends it
            // too, so nothing is read beyond the end.
            if (id == 15 || end - at - 1 < length)
                break;
            packet.extensions.emplace_back(id, std::string(reinterpret_cast<const char *>(at + 1), std::size_t(length)));
            at += 1 + length;
        }
    }
    gst_rtp_buffer_unmap(&rtp);
    std::lock_guard lock(self->m_mutex);
    // Keeps the first 1000 packets and not the latest, as the test examines the stream from its
    // start.
    if (self->m_incomingRtp.size() < 1000)
        self->m_incomingRtp.push_back(std::move(packet));
    return GST_PAD_PROBE_OK;
}

std::vector<LoopbackServerPeer::WirePacket> LoopbackServerPeer::incomingRtp() const
{
    std::lock_guard lock(m_mutex);
    return m_incomingRtp;
}

std::map<std::int64_t, int> LoopbackServerPeer::microphoneTimestampSteps() const
{
    std::lock_guard lock(m_mutex);
    return m_microphoneSteps;
}

std::set<int> LoopbackServerPeer::microphonePayloadTypes() const
{
    std::lock_guard lock(m_mutex);
    return m_microphonePayloadTypes;
}

LoopbackServerPeer::Retransmissions LoopbackServerPeer::retransmissions() const
{
    Retransmissions counts;
    // Gives zeros once the pipeline has stopped, so the counts have to be read before close().
    if (!m_pipeline)
        return counts;
    GstIterator *elements = gst_bin_iterate_recurse(GST_BIN(m_webrtc));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(elements, &item) == GST_ITERATOR_OK) {
        auto *element = GST_ELEMENT(g_value_get_object(&item));
        GstElementFactory *factory = gst_element_get_factory(element);
        if (factory && std::string(GST_OBJECT_NAME(factory)) == "rtprtxsend") {
            guint requests = 0, packets = 0;
            g_object_get(element, "num-rtx-requests", &requests, "num-rtx-packets", &packets, nullptr);
            // Sums over all rtprtxsend elements. Requests are packets the client asked for;
            // packets are those actually sent again.
            counts.requests += requests;
            counts.packets += packets;
        }
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(elements);
    return counts;
}

bool LoopbackServerPeer::clientChannelsClosed() const
{
    std::lock_guard lock(m_mutex);
    // all_of is true for an empty list, so without this check a client that opened no channel
    // would count as having closed them all.
    if (m_remoteChannels.empty())
        return false;
    return std::all_of(m_remoteChannels.begin(), m_remoteChannels.end(), [](GstWebRTCDataChannel *channel) {
        // Starts as open, so a state that could not be read does not pass for closed.
        GstWebRTCDataChannelState state = GST_WEBRTC_DATA_CHANNEL_STATE_OPEN;
        g_object_get(channel, "ready-state", &state, nullptr);
        return state == GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED;
    });
}

void LoopbackServerPeer::close()
{
    // Makes a second call do nothing.
    if (!m_pipeline)
        return;
    // The channels go first, while the DTLS transport below them can still carry their closing
    // messages.
    closeClientChannels();
    if (m_control)
        gst_webrtc_data_channel_close(m_control);
    // DTLS then sends its close notice: an end-of-stream into its encoder does that.
    GstIterator *elements = gst_bin_iterate_recurse(GST_BIN(m_webrtc));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(elements, &item) == GST_ITERATOR_OK) {
        auto *element = GST_ELEMENT(g_value_get_object(&item));
        GstElementFactory *factory = gst_element_get_factory(element);
        if (factory && std::string(GST_OBJECT_NAME(factory)) == "dtlsenc") {
            if (GstPad *sink = gst_element_get_static_pad(element, "sink")) {
                gst_pad_send_event(sink, gst_event_new_eos());
                gst_object_unref(sink);
            }
        }
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(elements);
    // The elements send from their own threads, and these 20 ms give the closing messages time to
    // leave before the pipeline stops.
    g_usleep(20000);
    stopPipeline();
}

void LoopbackServerPeer::onPadAdded(GstElement *, GstPad *pad, gpointer data)
{
    // The client's microphone: decoded and counted. Every pad must be linked or webrtcbin stalls.
    auto *self = static_cast<LoopbackServerPeer *>(data);
    // Sink pads take media into webrtcbin and are linked already; only the source pads carry what
    // the client sends.
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC)
        return;
    // TRUE gives the bin a ghost pad named sink for its open end, which is fetched below. With
    // sync=false the fakesink takes buffers at once and does not wait for their time.
    GstElement *bin = gst_parse_bin_from_description("queue ! rtpopusdepay ! opusdec ! fakesink name=mic sync=false", TRUE, nullptr);
    gst_bin_add(GST_BIN(self->m_pipeline), bin);
    GstPad *sink = gst_element_get_static_pad(bin, "sink");
    gst_pad_link(pad, sink);
    gst_pad_add_probe(sink, GST_PAD_PROBE_TYPE_BUFFER, onMicrophonePacket, self, nullptr);
    // Counts each buffer, including any that onMicrophonePacket could not read as RTP.
    gst_pad_add_probe(sink, GST_PAD_PROBE_TYPE_BUFFER,
                      [](GstPad *, GstPadProbeInfo *, gpointer self) {
                          ++static_cast<LoopbackServerPeer *>(self)->m_microphonePackets;
                          return GST_PAD_PROBE_OK;
                      },
                      self, nullptr);
    gst_object_unref(sink);
    // A bin added to a running pipeline does not start by itself. Without this call its queue
    // would accept no data and the microphone's stream would stop here.
    gst_element_sync_state_with_parent(bin);
}

} // namespace veltrana::rtc::testing
