#include "VeltranaPhone/rtc/GstPeerConnection.h"

#include "VeltranaPhone/core/AsyncResult.h"
#include "VeltranaPhone/rtc/GstOwnedReference.h"
#include "VeltranaPhone/rtc/GstRuntime.h"
#include "VeltranaPhone/rtc/GstStatsConversion.h"
#include "VeltranaPhone/rtc/IceReceiveBuffers.h"
#include "VeltranaPhone/rtc/IceServerUri.h"
#include "VeltranaPhone/rtc/MissingPacketRequests.h"
#include "VeltranaPhone/rtc/OpusPlayoutLayout.h"
#include "VeltranaPhone/rtc/ReceiverRtcp.h"
#include "VeltranaPhone/rtc/RtcError.h"
#include "VeltranaPhone/rtc/SdpAnswerFeedback.h"
#include "VeltranaPhone/rtc/SdpBundleCredentials.h"
#include "VeltranaPhone/rtc/SctpRoundTrip.h"
#include "VeltranaPhone/rtc/SdpChecks.h"
#include "VeltranaPhone/rtc/SdpVideoCodecs.h"
#include "VeltranaPhone/rtc/SrtpReplayWindow.h"

// libnice pulls in GIO, whose structs name a field after Qt's `signals` keyword macro.
#pragma push_macro("signals")
#undef signals
#include <agent.h>
#pragma pop_macro("signals")
#include <gst/rtp/gstrtpbuffer.h>
#include <gst/sdp/sdp.h>

#include <sstream>

namespace veltrana::rtc {

namespace {

// The Opus payload type an offer of this layer names.
constexpr int offeredOpusPayloadType = 111;

template <typename State>
State readEnum(GstElement *element, const char *property)
{
    gint value = 0;
    g_object_get(element, property, &value, nullptr);
    return State(value);
}

IceConnectionState iceStateOf(gint value) { return IceConnectionState(std::clamp(value, 0, 6)); }

// webrtcbin numbers signaling states in its own order ("closed" second).
SignalingState signalingStateOf(gint value)
{
    switch (GstWebRTCSignalingState(value)) {
    case GST_WEBRTC_SIGNALING_STATE_STABLE:
        return SignalingState::stable;
    case GST_WEBRTC_SIGNALING_STATE_HAVE_LOCAL_OFFER:
        return SignalingState::haveLocalOffer;
    case GST_WEBRTC_SIGNALING_STATE_HAVE_REMOTE_OFFER:
        return SignalingState::haveRemoteOffer;
    case GST_WEBRTC_SIGNALING_STATE_HAVE_LOCAL_PRANSWER:
        return SignalingState::haveLocalPranswer;
    case GST_WEBRTC_SIGNALING_STATE_HAVE_REMOTE_PRANSWER:
        return SignalingState::haveRemotePranswer;
    case GST_WEBRTC_SIGNALING_STATE_CLOSED:
        break;
    }
    return SignalingState::closed;
}

std::exception_ptr replyError(const GstStructure *reply, RtcError::Kind kind)
{
    GError *error = nullptr;
    if (!reply || !gst_structure_has_field(reply, "error"))
        return nullptr;
    gst_structure_get(reply, "error", G_TYPE_ERROR, &error, nullptr);
    std::string message = error && error->message ? error->message : "refused";
    g_clear_error(&error);
    return std::make_exception_ptr(RtcError(kind, message));
}

// webrtcbin, its bus and its RTP session may outlive the connection when a stop gets stuck: their
// callbacks own what they reach (ownedReference).
template <typename T>
void releaseClosureReference(gpointer data, GClosure *)
{
    releaseReference<T>(data);
}

template <typename T>
void connectOwning(gpointer instance, const char *signal, GCallback callback, std::shared_ptr<T> object)
{
    g_signal_connect_data(instance, signal, callback, ownedReference(std::move(object)), releaseClosureReference<T>,
                          GConnectFlags(0));
}

// The association's end, and the round trip its acknowledgements measure.
struct SctpWatch
{
    std::shared_ptr<SctpAssociationEnd> end;
    std::shared_ptr<SctpRoundTrip> acknowledgements;
    std::shared_ptr<ReceiverRoundTrip> roundTrip;
    std::shared_ptr<ReceiveLatency> latency; // null without an RTP bin
};

SctpWatch &sctpWatchOf(gpointer data) { return **static_cast<std::shared_ptr<SctpWatch> *>(data); }

GstPadProbeReturn onSctpPacket(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    SctpWatch &watch = sctpWatchOf(data);
    GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    GstMapInfo map;
    if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        if (map.size >= 12)
            watch.end->observeOutgoing(map.data, 12);
        watch.acknowledgements->outgoing(map.data, map.size, std::chrono::steady_clock::now());
        gst_buffer_unmap(buffer, &map);
    }
    return GST_PAD_PROBE_OK;
}

GstPadProbeReturn onIncomingSctpPacket(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    SctpWatch &watch = sctpWatchOf(data);
    GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    GstMapInfo map;
    if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        const auto measured = watch.acknowledgements->incoming(map.data, map.size, std::chrono::steady_clock::now());
        gst_buffer_unmap(buffer, &map);
        if (measured) {
            watch.roundTrip->recordFallback(*measured);
            if (const auto roundTrip = watch.roundTrip->roundTripSeconds(); roundTrip && watch.latency)
                watch.latency->followRoundTrip(*roundTrip);
        }
    }
    return GST_PAD_PROBE_OK;
}

// The round trip, the receive latency that follows it, and what our reports add to the session's.
struct RtcpWatch
{
    std::shared_ptr<ReceiverRoundTrip> roundTrip;
    std::shared_ptr<ReceiveLatency> latency;
    std::shared_ptr<ReceiverRtcp> rtcp;
    std::shared_ptr<const RtpArrivalClock> arrivals;
};

RtcpWatch &watchOf(gpointer data) { return **static_cast<std::shared_ptr<RtcpWatch> *>(data); }

GstPadProbeReturn onOutgoingRtcp(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    RtcpWatch &watch = watchOf(data);
    watch.roundTrip->stampOutgoing(info);
    // Each report is a moment to look at how late packets come: the wait for a first NACK and
    // the jitter buffers' latency follow it.
    double spread = 0;
    for (const auto &[ssrc, seconds] : watch.arrivals->arrivalSpread())
        spread = std::max(spread, seconds);
    double firstRequest = 0;
    for (const auto &[ssrc, seconds] : watch.arrivals->firstRequestWait())
        firstRequest = std::max(firstRequest, seconds);
    if (spread > 0)
        watch.latency->followArrivalSpread(spread, firstRequest);
    else if (!watch.arrivals->jitterBufferTotals().empty())
        watch.latency->followFirstRelease();
    GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    GstMapInfo map;
    if (!buffer || !gst_buffer_map(buffer, &map, GST_MAP_READ))
        return GST_PAD_PROBE_OK;
    const auto supplemented = watch.rtcp->supplement(map.data, map.size, std::chrono::steady_clock::now());
    gst_buffer_unmap(buffer, &map);
    if (supplemented) {
        GstBuffer *replaced = gst_buffer_new_memdup(supplemented->data(), supplemented->size());
        gst_buffer_copy_into(replaced, buffer, GST_BUFFER_COPY_METADATA, 0, -1);
        gst_buffer_unref(buffer);
        GST_PAD_PROBE_INFO_DATA(info) = replaced;
    }
    return GST_PAD_PROBE_OK;
}

GstPadProbeReturn onIncomingRtcp(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    RtcpWatch &watch = watchOf(data);
    GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    watch.roundTrip->readIncoming(buffer);
    GstMapInfo map;
    if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        if (const auto measured = watch.rtcp->onIncomingRtcp(map.data, map.size, std::chrono::steady_clock::now()))
            watch.roundTrip->record(*measured);
        gst_buffer_unmap(buffer, &map);
    }
    if (const auto roundTrip = watch.roundTrip->roundTripSeconds())
        watch.latency->followRoundTrip(*roundTrip);
    return GST_PAD_PROBE_OK;
}

// The RTP session's internal object, for asking it to report early (transport-wide feedback is
// due); held weakly, as webrtcbin owns it.
struct RtpSessionHandle
{
    GWeakRef session;
    RtpSessionHandle() { g_weak_ref_init(&session, nullptr); }
    ~RtpSessionHandle() { g_weak_ref_clear(&session); }
    RtpSessionHandle(const RtpSessionHandle &) = delete;
    RtpSessionHandle &operator=(const RtpSessionHandle &) = delete;
    // webrtcbin sets it section by section; the bundle's one session follows what all of them agreed.
    void setReducedSize(bool reduced)
    {
        if (auto *internal = static_cast<GObject *>(g_weak_ref_get(&session))) {
            g_object_set(internal, "rtcp-reduced-size", gboolean(reduced), nullptr);
            g_object_unref(internal);
        }
    }
    void requestReport()
    {
        if (auto *internal = static_cast<GObject *>(g_weak_ref_get(&session))) {
            g_signal_emit_by_name(internal, "send-rtcp", guint64(5 * GST_MSECOND));
            g_object_unref(internal);
        }
    }
};

// Our reports carry a reference time the sender echoes: the round trip without sending media.
void onRtcpPad(GstElement *, GstPad *pad, gpointer data)
{
    const rtcpxr::RtcpPad kind = rtcpxr::rtcpPadOf(pad);
    if (kind != rtcpxr::RtcpPad::none)
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, kind == rtcpxr::RtcpPad::outgoing ? onOutgoingRtcp : onIncomingRtcp,
                          ownedReference(*static_cast<std::shared_ptr<RtcpWatch> *>(data)), releaseReference<RtcpWatch>);
}

GstPeerConnection::Shared *sharedOf(gpointer data)
{
    return static_cast<std::shared_ptr<GstPeerConnection::Shared> *>(data)->get();
}

// The ICE agent, with a reference of the caller's; null when webrtcbin has none.
std::shared_ptr<NiceAgent> niceAgentOf(GstElement *webrtc)
{
    GstWebRTCICE *ice = nullptr;
    g_object_get(webrtc, "ice-agent", &ice, nullptr);
    NiceAgent *agent = nullptr;
    if (ice) {
        g_object_get(ice, "agent", &agent, nullptr);
        gst_object_unref(ice);
    }
    if (!agent)
        return nullptr;
    return std::shared_ptr<NiceAgent>(agent, [](NiceAgent *a) { g_object_unref(a); });
}

void forEachElementMadeBy(GstElement *bin, const char *factoryName, const std::function<void(GstElement *)> &visit)
{
    GstIterator *elements = gst_bin_iterate_recurse(GST_BIN(bin));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(elements, &item) == GST_ITERATOR_OK) {
        auto *element = GST_ELEMENT(g_value_get_object(&item));
        GstElementFactory *factory = gst_element_get_factory(element);
        if (factory && g_strcmp0(GST_OBJECT_NAME(factory), factoryName) == 0)
            visit(element);
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(elements);
}

} // namespace

// What every packet entering the RTP session feeds.
struct GstPeerConnection::NetworkWatch
{
    std::shared_ptr<RtpArrivalClock> arrivals;
    std::shared_ptr<ReceiverRtcp> rtcp;
    std::shared_ptr<RtpSessionHandle> session;
};

namespace {

struct PromiseContext
{
    std::shared_ptr<GstPeerConnection::Shared> shared;
    std::function<void(GstStructure *)> deliver;
};

} // namespace

GstPeerConnection::GstPeerConnection(PeerConnectionConfiguration configuration, PeerConnectionObserver *observer,
                                     GstPeerConnectionServices services)
    : m_configuration(std::move(configuration)), m_observer(observer), m_services(std::move(services)),
      m_events(std::make_shared<EventQueue>()), m_shared(std::make_shared<Shared>())
{
    ensureGstInitialised();
    m_shared->self = this;
    m_shared->events = m_events;
    m_pipeline = gst_pipeline_new(nullptr);
    m_webrtc = makeElement("webrtcbin");
    gst_bin_add(GST_BIN(m_pipeline), m_webrtc);
    g_object_set(m_webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, "latency",
                 guint(std::max(0, m_configuration.jitterBufferLatencyMs)), nullptr);
    for (const auto &server : m_configuration.iceServers) {
        for (const auto &url : server.urls) {
            const std::string uri = iceServerUri(server, url);
            if (uri.rfind("stun", 0) == 0) {
                g_object_set(m_webrtc, "stun-server", uri.c_str(), nullptr);
            } else if (!uri.empty()) {
                gboolean added = FALSE;
                g_signal_emit_by_name(m_webrtc, "add-turn-server", uri.c_str(), &added);
            }
        }
    }
    if (const auto agent = niceAgentOf(m_webrtc)) {
        // UPnP would ask every router on the machine's networks (by multicast SSDP) to open a
        // port for the stream: no business of a game client, and traffic to others than the peer.
        if (g_object_class_find_property(G_OBJECT_GET_CLASS(agent.get()), "upnp"))
            g_object_set(agent.get(), "upnp", FALSE, nullptr);
        // The sockets exist from gathering on; a pair is chosen before the first media comes.
        g_signal_connect(agent.get(), "new-selected-pair-full",
                         G_CALLBACK(+[](NiceAgent *agent, guint stream, guint component, gpointer, gpointer, gpointer) {
                             raiseIceReceiveBuffers(agent, stream, component);
                         }),
                         nullptr);
        for (const auto &address : m_configuration.localAddresses) {
            NiceAddress nice;
            nice_address_init(&nice);
            if (nice_address_set_from_string(&nice, address.c_str()))
                nice_agent_add_local_address(agent.get(), &nice);
        }
    }
    // RTCP's default 5 s minimum interval would hold a key-frame request back for seconds after
    // its first early report; a stream wants the picture back within a frame or two. A NACK, too,
    // waits for the next report once an early one has gone: at 30 ms, retransmissions still come
    // inside the jitter buffer's wait, for some 30 kbit/s of reports.
    if (GstElement *rtpbin = gst_bin_get_by_name(GST_BIN(m_webrtc), "rtpbin")) {
        m_networkWatch = std::make_shared<NetworkWatch>(
            NetworkWatch{m_arrivals, m_receiverRtcp, std::make_shared<RtpSessionHandle>()});
        connectOwning(rtpbin, "on-new-ssrc", G_CALLBACK(+[](GstElement *bin, guint session, guint, gpointer data) {
                          GObject *internal = nullptr;
                          g_signal_emit_by_name(bin, "get-internal-session", session, &internal);
                          if (internal) {
                              // The interval also follows the report bandwidth, which the session sizes from
                              // the stream's rate: a light stream would get a report every half second, and
                              // transport-wide feedback (which rides in them) wants one every 50 ms. Below
                              // 1.3 Mbit/s the receivers' share alone was 5 % of the stream, shared with the
                              // sender's sources: a report every 100 ms or more, and since a NACK may go
                              // early only once between two regular reports, a second loss waited for the
                              // next of them. With both shares given, receivers get theirs whatever the rate.
                              g_object_set(internal, "rtcp-min-interval", guint64(30 * GST_MSECOND), "rtcp-rr-bandwidth",
                                           gint(64000), "rtcp-rs-bandwidth", gint(192000), nullptr);
                              const auto &watch = *static_cast<std::shared_ptr<NetworkWatch> *>(data);
                              g_weak_ref_set(&watch->session->session, internal);
                              watch->session->setReducedSize(watch->rtcp->reducedSize());
                              g_object_unref(internal);
                          }
                      }),
                      m_networkWatch);
        // A packet is asked for again once a later one shows it missing, not when the packet
        // rate says it is due: a sender's frames come with jitter of their own (an encoder that
        // takes longer on one frame), and a frame that is only late would be given up as lost.
        g_signal_connect(rtpbin, "new-jitterbuffer", G_CALLBACK(+[](GstElement *, GstElement *buffer, guint, guint, gpointer) {
                             if (g_object_class_find_property(G_OBJECT_GET_CLASS(buffer), "rtx-next-seqnum"))
                                 g_object_set(buffer, "rtx-next-seqnum", FALSE, nullptr);
                         }),
                         nullptr);
        // Arrival is stamped where packets enter the RTP session, before the jitter buffer.
        connectOwning(rtpbin, "pad-added", G_CALLBACK(onRtpBinPad), m_networkWatch);
        // Our reports carry a reference time the sender echoes: the round trip without sending media.
        m_latency = std::make_shared<ReceiveLatency>(rtpbin, m_configuration.jitterBufferLatencyMs);
        // webrtcbin asks again for lost packets on every bundled stream alike; where the sender's
        // section asks for no NACK (audio, usually) the requests would only crowd the reports
        // that carry the video's.
        connectOwning(rtpbin, "new-jitterbuffer", G_CALLBACK(+[](GstElement *, GstElement *buffer, guint, guint ssrc, gpointer data) {
                          auto &latency = *static_cast<std::shared_ptr<ReceiveLatency> *>(data);
                          if (!latency->asksAgainFor(ssrc))
                              g_object_set(buffer, "do-retransmission", FALSE, nullptr);
                          else {
                              latency->adopt(buffer);
                              askForMissingPacketsEarly(buffer);
                          }
                      }),
                      m_latency);
        connectOwning(rtpbin, "pad-added", G_CALLBACK(onRtcpPad), std::make_shared<RtcpWatch>(RtcpWatch{m_roundTrip, m_latency, m_receiverRtcp, m_arrivals}));
        GstIterator *pads = gst_element_iterate_sink_pads(rtpbin);
        GValue item = G_VALUE_INIT;
        while (gst_iterator_next(pads, &item) == GST_ITERATOR_OK) {
            onRtpBinPad(rtpbin, GST_PAD(g_value_get_object(&item)), &m_networkWatch);
            g_value_reset(&item);
        }
        g_value_unset(&item);
        gst_iterator_free(pads);
        gst_object_unref(rtpbin);
    }
    // Every transceiver, those the offer makes included, asks for lost packets again (NACK) and
    // takes them from the sender's retransmission stream (RTX) where the offer has one: without
    // it a lost packet waits for the next key frame.
    g_signal_connect(m_webrtc, "on-new-transceiver", G_CALLBACK(+[](GstElement *, GstWebRTCRTPTransceiver *transceiver, gpointer) {
                         if (g_object_class_find_property(G_OBJECT_GET_CLASS(transceiver), "do-nack"))
                             g_object_set(transceiver, "do-nack", TRUE, nullptr);
                     }),
                     nullptr);
    connectOwning(m_webrtc, "on-ice-candidate", G_CALLBACK(onIceCandidate), m_shared);
    for (const char *name : {"notify::ice-connection-state", "notify::connection-state", "notify::signaling-state",
                             "notify::ice-gathering-state"})
        connectOwning(m_webrtc, name, G_CALLBACK(onStateNotify), m_shared);
    connectOwning(m_webrtc, "on-data-channel", G_CALLBACK(onDataChannel), m_shared);
    connectOwning(m_webrtc, "pad-added", G_CALLBACK(onPadAdded), m_shared);
    // The SCTP encoder comes with the first description that names data channels; what it sends
    // is watched from then on, so that a close can end its association.
    // The decoder's input, the peer's packets, brings the acknowledgements that measure the round
    // trip of what the encoder sent.
    connectOwning(m_webrtc, "deep-element-added", G_CALLBACK(+[](GstBin *, GstBin *, GstElement *element, gpointer data) {
                      GstElementFactory *factory = gst_element_get_factory(element);
                      const bool encoder = factory && g_strcmp0(GST_OBJECT_NAME(factory), "sctpenc") == 0;
                      const bool decoder = factory && g_strcmp0(GST_OBJECT_NAME(factory), "sctpdec") == 0;
                      if (!encoder && !decoder)
                          return;
                      GstPad *pad = gst_element_get_static_pad(element, encoder ? "src" : "sink");
                      if (!pad)
                          return;
                      gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, encoder ? onSctpPacket : onIncomingSctpPacket,
                                        ownedReference(*static_cast<std::shared_ptr<SctpWatch> *>(data)),
                                        releaseReference<SctpWatch>);
                      gst_object_unref(pad);
                  }),
                  std::make_shared<SctpWatch>(SctpWatch{m_sctpEnd, std::make_shared<SctpRoundTrip>(), m_roundTrip, m_latency}));
    // A path that reorders a key frame's burst puts packets far behind the newest one SRTP has seen.
    g_signal_connect(m_webrtc, "deep-element-added",
                     G_CALLBACK(+[](GstBin *, GstBin *, GstElement *element, gpointer) { widenSrtpReplayWindow(element); }),
                     nullptr);
    GstBus *bus = gst_pipeline_get_bus(GST_PIPELINE(m_pipeline));
    gst_bus_set_sync_handler(bus, onBusMessage, ownedReference(m_shared), releaseReference<Shared>);
    gst_object_unref(bus);
    if (gst_element_set_state(m_pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        close();
        throw RtcError(RtcError::Kind::pipelineUnavailable, "webrtcbin did not start");
    }
}

GstPeerConnection::~GstPeerConnection() { close(); }

void GstPeerConnection::requireOpen() const
{
    if (m_closed)
        throw RtcError(RtcError::Kind::peerClosed);
}

void GstPeerConnection::post(Shared *shared, std::function<void(GstPeerConnection &)> work)
{
    std::shared_lock lock(shared->mutex);
    if (!shared->self)
        return;
    GstPeerConnection *self = shared->self;
    // The queue is closed before the connection goes, so a queued item never sees it gone.
    shared->events->post([self, work = std::move(work)] { work(*self); });
}

void GstPeerConnection::withPromise(const std::function<void(GstPromise *)> &request, Reply onReply,
                                    std::function<void(std::exception_ptr)> onFail)
{
    const auto id = m_nextPending++;
    m_pending[id] = std::move(onFail);
    auto context = std::make_unique<PromiseContext>();
    context->shared = m_shared;
    context->deliver = [this, id, onReply = std::move(onReply)](GstStructure *reply) {
        m_pending.erase(id);
        onReply(reply);
        if (reply)
            gst_structure_free(reply);
    };
    auto changed = [](GstPromise *promise, gpointer data) {
        auto *ctx = static_cast<PromiseContext *>(data);
        const GstStructure *reply = gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED ? gst_promise_get_reply(promise) : nullptr;
        GstStructure *copy = reply ? gst_structure_copy(reply) : nullptr;
        std::shared_lock lock(ctx->shared->mutex);
        if (!ctx->shared->self) {
            if (copy)
                gst_structure_free(copy);
            return;
        }
        ctx->shared->events->post([deliver = ctx->deliver, copy] { deliver(copy); });
    };
    auto release = [](gpointer data) { std::unique_ptr<PromiseContext>(static_cast<PromiseContext *>(data)); };
    GstPromise *promise = gst_promise_new_with_change_func(changed, context.release(), release);
    request(promise);
    gst_promise_unref(promise);
}

QCoro::Task<> GstPeerConnection::setRemoteDescription(SessionDescription description)
{
    return setDescription(std::move(description), true);
}

QCoro::Task<> GstPeerConnection::setLocalDescription(SessionDescription description)
{
    return setDescription(std::move(description), false);
}

QCoro::Task<> GstPeerConnection::setDescription(SessionDescription description, bool remote)
{
    requireOpen();
    validateSessionDescription(description.sdp);
    std::string applied = description.sdp;
    if (remote) {
        applied = withoutTransportWideCc(withBundleOnFirstSectionCredentials(applied));
        if (description.type == SdpType::offer)
            applied = withDecodableVideoOnly(applied);
    }
    GstSDPMessage *message = nullptr;
    if (gst_sdp_message_new_from_text(applied.c_str(), &message) != GST_SDP_OK)
        throw RtcError(RtcError::Kind::invalidDescription, "unparsable");
    GstWebRTCSessionDescription *gstDescription = gst_webrtc_session_description_new(
        description.type == SdpType::offer ? GST_WEBRTC_SDP_TYPE_OFFER : GST_WEBRTC_SDP_TYPE_ANSWER, message);
    auto result = std::make_shared<AsyncResult<void>>();
    withPromise(
        [&](GstPromise *promise) {
            g_signal_emit_by_name(m_webrtc, remote ? "set-remote-description" : "set-local-description", gstDescription,
                                  promise);
        },
        [this, result, description, remote](const GstStructure *reply) {
            if (auto error = replyError(reply, RtcError::Kind::invalidDescription)) {
                result->setException(error);
                return;
            }
            (remote ? m_remote : m_local) = description;
            if (m_remote && m_local) {
                m_receiverRtcp->configure(receiverRtcpSettings(m_local->sdp, m_remote->sdp));
                if (m_networkWatch)
                    m_networkWatch->session->setReducedSize(m_receiverRtcp->reducedSize());
            }
            if (remote)
                m_firAgreed = videoOffersFullIntraRequest(description.sdp);
            if (remote && m_latency) {
                m_latency->setRetransmission(videoOffersNack(description.sdp));
                m_latency->setStreamsWithoutNack(ssrcsWithoutNack(description.sdp));
            }
            if (remote)
                linkMicrophone();
            watchTransport();
            m_eventLog.append(remote ? "remote-description" : "local-description",
                              description.type == SdpType::offer ? "offer" : "answer");
            result->setValue();
        },
        [result](std::exception_ptr error) { result->setException(error); });
    gst_webrtc_session_description_free(gstDescription);
    co_await *result;
}

std::string GstPeerConnection::withDecodableVideoOnly(const std::string &offer) const
{
    const auto offered = offeredVideoCodecs(offer);
    if (offered.empty())
        return offer;
    std::vector<std::string> decodable;
    for (const auto &codec : m_services.decoders ? m_services.decoders->supportedCodecs() : defaultVideoCodecs())
        decodable.push_back(codec.name);
    const auto chosen = chooseVideoCodec(offered, m_configuration.preferredVideoCodec, decodable);
    if (!chosen) {
        std::string listed;
        for (const auto &codec : offered)
            listed += (listed.empty() ? "" : ", ") + codec;
        throw RtcError(RtcError::Kind::invalidDescription, "no offered video codec can be decoded (" + listed + ")");
    }
    return withOnlyVideoCodec(offer, *chosen);
}

QCoro::Task<SessionDescription> GstPeerConnection::createOffer() { return create(SdpType::offer); }
QCoro::Task<SessionDescription> GstPeerConnection::createAnswer() { return create(SdpType::answer); }

QCoro::Task<SessionDescription> GstPeerConnection::create(SdpType type)
{
    requireOpen();
    if (type == SdpType::answer && m_signaling != SignalingState::haveRemoteOffer)
        throw RtcError(RtcError::Kind::operationFailed, "no remote offer");
    auto result = std::make_shared<AsyncResult<SessionDescription>>();
    const char *field = type == SdpType::offer ? "offer" : "answer";
    withPromise(
        [&](GstPromise *promise) {
            g_signal_emit_by_name(m_webrtc, type == SdpType::offer ? "create-offer" : "create-answer", nullptr, promise);
        },
        [this, result, type, field](const GstStructure *reply) {
            if (auto error = replyError(reply, RtcError::Kind::operationFailed)) {
                result->setException(error);
                return;
            }
            GstWebRTCSessionDescription *description = nullptr;
            if (!reply || !gst_structure_get(reply, field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &description, nullptr)
                || !description) {
                result->setException(std::make_exception_ptr(RtcError(RtcError::Kind::operationFailed, "no description")));
                return;
            }
            gchar *text = gst_sdp_message_as_text(description->sdp);
            std::string sdp = text;
            if (type == SdpType::answer && m_remote)
                sdp = withOfferedFeedback(sdp, m_remote->sdp);
            result->setValue(SessionDescription{type, std::move(sdp)});
            g_free(text);
            gst_webrtc_session_description_free(description);
        },
        [result](std::exception_ptr error) { result->setException(error); });
    co_return co_await *result;
}

QCoro::Task<> GstPeerConnection::addIceCandidate(IceCandidate candidate)
{
    requireOpen();
    validateIceCandidate(candidate);
    const std::string line = candidateAttribute(candidate.sdp);
    g_signal_emit_by_name(m_webrtc, "add-ice-candidate", guint(candidate.sdpMLineIndex), line.c_str());
    std::istringstream fields(line);
    std::string foundation, component, transport, priority, address, port, typ, kind;
    fields >> foundation >> component >> transport >> priority >> address >> port >> typ >> kind;
    m_eventLog.append("remote-candidate", transport + " " + kind);
    co_return;
}

QCoro::Task<StatsReport> GstPeerConnection::getStats() { return statsRequest(false); }
QCoro::Task<StatsReport> GstPeerConnection::getVideoReceiverStats() { return statsRequest(true); }

QCoro::Task<StatsReport> GstPeerConnection::statsRequest(bool videoOnly)
{
    requireOpen();
    auto result = std::make_shared<AsyncResult<StatsReport>>();
    withPromise([&](GstPromise *promise) { g_signal_emit_by_name(m_webrtc, "get-stats", nullptr, promise); },
                [this, result, videoOnly](const GstStructure *reply) {
                    StatsReport report = convertGstStats(reply);
                    relabelBySsrc(report);
                    AudioJitterBufferInputs audio{std::nullopt, m_arrivals->arrivalSpread()};
                    if (const auto playout = playoutBuffer())
                        audio.playout = playout->playoutWait();
                    addJitterBufferFigures(report, m_arrivals->jitterBufferTotals(),
                                           m_latency ? m_latency->latencyMs() : m_configuration.jitterBufferLatencyMs,
                                           *m_targetTotals, audio);
                    replaceJitter(report, m_arrivals->interarrivalJitter());
                    if (const auto roundTrip = m_roundTrip->roundTripSeconds())
                        supplyRoundTrip(report, *roundTrip);
                    if (const auto available = m_receiverRtcp->availableIncomingBps(ReceiverRtcp::Clock::now()))
                        supplyAvailableIncomingBitrate(report, double(*available));
                    if (videoOnly)
                        std::erase_if(report, [](const auto &entry) {
                            const auto *kind = entry.second.text("kind");
                            return kind && *kind == "audio";
                        });
                    result->setValue(std::move(report));
                },
                [result](std::exception_ptr error) { result->setException(error); });
    co_return co_await *result;
}

void GstPeerConnection::onRtpBinPad(GstElement *, GstPad *pad, gpointer data)
{
    const auto &watch = *static_cast<std::shared_ptr<NetworkWatch> *>(data);
    const gchar *name = GST_PAD_NAME(pad);
    if (GST_PAD_DIRECTION(pad) == GST_PAD_SINK && g_str_has_prefix(name, "recv_rtp_sink"))
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, onNetworkPacket, ownedReference(watch),
                          releaseReference<NetworkWatch>);
    // What leaves the session's receive pads has been through the jitter buffer: the statistics'
    // jitter-buffer delay is the time between the two probes.
    if (GST_PAD_DIRECTION(pad) == GST_PAD_SRC && g_str_has_prefix(name, "recv_rtp_src"))
        gst_pad_add_probe(
            pad, GST_PAD_PROBE_TYPE_BUFFER,
            +[](GstPad *, GstPadProbeInfo *info, gpointer data) {
                GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
                if (gst_rtp_buffer_map(GST_PAD_PROBE_INFO_BUFFER(info), GST_MAP_READ, &rtp)) {
                    auto &arrivals = **static_cast<std::shared_ptr<RtpArrivalClock> *>(data);
                    arrivals.recordRelease(gst_rtp_buffer_get_ssrc(&rtp), gst_rtp_buffer_get_timestamp(&rtp),
                                           std::chrono::steady_clock::now());
                    gst_rtp_buffer_unmap(&rtp);
                }
                return GST_PAD_PROBE_OK;
            },
            ownedReference(watch->arrivals), releaseReference<RtpArrivalClock>);
}

GstPadProbeReturn GstPeerConnection::onNetworkPacket(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    const auto &watch = **static_cast<std::shared_ptr<NetworkWatch> *>(data);
    GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    const auto now = std::chrono::steady_clock::now();
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    if (gst_rtp_buffer_map(buffer, GST_MAP_READ, &rtp)) {
        watch.arrivals->record(gst_rtp_buffer_get_ssrc(&rtp), gst_rtp_buffer_get_timestamp(&rtp), now);
        gst_rtp_buffer_unmap(&rtp);
    }
    GstMapInfo map;
    bool reportDue = false;
    if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        reportDue = watch.rtcp->onRtp(map.data, map.size, now);
        gst_buffer_unmap(buffer, &map);
    }
    if (reportDue)
        watch.session->requestReport();
    return GST_PAD_PROBE_OK;
}

std::shared_ptr<AudioPlayoutBuffer> GstPeerConnection::playoutBuffer()
{
    std::lock_guard lock(m_trackMutex);
    return m_playout;
}

void GstPeerConnection::relabelBySsrc(StatsReport &report)
{
    std::lock_guard lock(m_trackMutex);
    relabelStreamsBySsrc(report, m_streamsBySsrc);
}

std::shared_ptr<DataChannel> GstPeerConnection::createDataChannel(std::string label, DataChannelInit init)
{
    requireOpen();
    validateDataChannelInit(init);
    GstStructure *options = gst_structure_new("options", "ordered", G_TYPE_BOOLEAN, gboolean(init.ordered), "negotiated",
                                              G_TYPE_BOOLEAN, gboolean(init.negotiated), nullptr);
    if (init.maxRetransmits)
        gst_structure_set(options, "max-retransmits", G_TYPE_INT, *init.maxRetransmits, nullptr);
    if (init.maxPacketLifeTimeMs)
        gst_structure_set(options, "max-packet-lifetime", G_TYPE_INT, *init.maxPacketLifeTimeMs, nullptr);
    if (!init.protocol.empty())
        gst_structure_set(options, "protocol", G_TYPE_STRING, init.protocol.c_str(), nullptr);
    if (init.id)
        gst_structure_set(options, "id", G_TYPE_INT, *init.id, nullptr);
    GstWebRTCDataChannel *raw = nullptr;
    g_signal_emit_by_name(m_webrtc, "create-data-channel", label.c_str(), options, &raw);
    gst_structure_free(options);
    if (!raw)
        throw RtcError(RtcError::Kind::operationFailed, "create-data-channel");
    auto channel = std::make_shared<GstDataChannel>(m_events, raw);
    gst_object_unref(raw);
    channel->connect();
    m_channels.push_back(channel);
    return channel;
}

void GstPeerConnection::addTransceiver(MediaKind kind, TransceiverDirection direction)
{
    requireOpen();
    static const GstWebRTCRTPTransceiverDirection directions[] = {
        GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV, GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY,
        GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY, GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_INACTIVE};
    std::string caps;
    if (kind == MediaKind::audio) {
        caps = "application/x-rtp,media=audio,encoding-name=OPUS,payload=" + std::to_string(offeredOpusPayloadType)
               + ",clock-rate=48000";
    } else {
        auto codecs = m_services.decoders ? m_services.decoders->supportedCodecs() : defaultVideoCodecs();
        int payload = 96;
        for (const auto &codec : codecs)
            caps += (caps.empty() ? "" : ";") + std::string("application/x-rtp,media=video,encoding-name=") + codec.name
                    + ",payload=" + std::to_string(payload++) + ",clock-rate=90000";
    }
    GstCaps *value = gst_caps_from_string(caps.c_str());
    GstWebRTCRTPTransceiver *transceiver = nullptr;
    g_signal_emit_by_name(m_webrtc, "add-transceiver", directions[int(direction)], value, &transceiver);
    gst_caps_unref(value);
    if (!transceiver)
        throw RtcError(RtcError::Kind::operationFailed, "add-transceiver");
    gst_object_unref(transceiver);
    const bool sends = direction == TransceiverDirection::sendRecv || direction == TransceiverDirection::sendOnly;
    if (kind == MediaKind::audio && sends && !m_sendingAudioTransceiver)
        m_sendingAudioTransceiver = m_transceiverCount;
    ++m_transceiverCount;
}

std::shared_ptr<LocalAudioTrack> GstPeerConnection::addMicrophoneTrack(std::string trackId)
{
    requireOpen();
    if (m_microphone)
        return m_microphone;
    m_microphone = std::make_shared<GstMicrophoneTrack>(m_pipeline, std::move(trackId));
    linkMicrophone();
    if (m_services.attachMicrophone)
        m_services.attachMicrophone(m_microphone);
    return m_microphone;
}

bool GstPeerConnection::startRtcEventLog(std::string path, std::int64_t maxBytes)
{
    if (m_closed)
        return false;
    return m_eventLog.start(path, maxBytes);
}

void GstPeerConnection::linkMicrophone()
{
    // The microphone sends on the offer's audio section with the offer's Opus payload type, so it
    // waits for the offer. A section without stereo Opus (a surround one) stays receive-only.
    if (!m_microphone || m_microphone->isLinked())
        return;
    if (!m_remote) {
        // Offering: webrtcbin cannot give a transceiver added before the offer a sender pad, so
        // the microphone brings its own two-way audio section, in place of an audio transceiver.
        if (m_transceiverCount == 0 || m_sendingAudioTransceiver)
            return;
        try {
            m_microphone->link(m_webrtc, m_transceiverCount, offeredOpusPayloadType);
            m_sendingAudioTransceiver = m_transceiverCount++;
        } catch (const RtcError &error) {
            if (m_observer)
                m_observer->onError(*this, "microphone: " + error.detail());
        }
        return;
    }
    const auto audio = opusSectionOf(m_remote->sdp);
    if (!audio)
        return;
    try {
        std::optional<std::pair<int, std::string>> midExtension;
        if (audio->midExtensionId)
            midExtension = std::make_pair(*audio->midExtensionId, audio->mid);
        m_microphone->link(m_webrtc, audio->mline, audio->payloadType, midExtension);
    } catch (const RtcError &error) {
        if (m_observer)
            m_observer->onError(*this, "microphone: " + error.detail());
    }
}

std::optional<std::string> GstPeerConnection::midOfLine(int mline) const
{
    if (!m_local)
        return std::nullopt;
    std::istringstream stream(m_local->sdp);
    int index = -1;
    for (std::string line; std::getline(stream, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.rfind("m=", 0) == 0)
            ++index;
        else if (index == mline && line.rfind("a=mid:", 0) == 0)
            return line.substr(6);
    }
    return std::nullopt;
}

void GstPeerConnection::onIceCandidate(GstElement *, guint mline, gchar *candidate, gpointer data)
{
    std::string line = candidate ? candidate : "";
    post(sharedOf(data), [mline, line](GstPeerConnection &self) {
        IceCandidate out{line, self.midOfLine(int(mline)), int(mline)};
        std::istringstream fields(line);
        std::string field, type;
        while (fields >> field)
            if (field == "typ" && fields >> type)
                break;
        self.m_eventLog.append("local-candidate", type);
        if (self.m_observer)
            self.m_observer->onIceCandidate(self, out);
    });
}

void GstPeerConnection::onStateNotify(GstElement *webrtc, GParamSpec *property, gpointer data)
{
    const std::string name = property->name;
    const gint value = readEnum<gint>(webrtc, name.c_str());
    post(sharedOf(data), [name, value](GstPeerConnection &self) {
        self.m_eventLog.append(name, std::to_string(value));
        auto *observer = self.m_observer;
        if (name == "ice-connection-state") {
            self.m_ice = iceStateOf(value);
            if (observer)
                observer->onIceConnectionState(self, self.m_ice);
        } else if (name == "connection-state") {
            self.m_connection = PeerConnectionState(std::clamp(value, 0, 5));
            if (observer)
                observer->onConnectionState(self, self.m_connection);
        } else if (name == "signaling-state") {
            self.m_signaling = signalingStateOf(value);
            if (observer)
                observer->onSignalingState(self, self.m_signaling);
        } else if (observer) {
            observer->onIceGatheringState(self, IceGatheringState(std::clamp(value, 0, 2)));
        }
    });
}

void GstPeerConnection::onDataChannel(GstElement *, GstWebRTCDataChannel *raw, gpointer data)
{
    auto *shared = sharedOf(data);
    std::shared_ptr<GstDataChannel> channel;
    {
        std::shared_lock lock(shared->mutex);
        if (!shared->self)
            return;
        // Connected here, on the signal's thread, so its first message cannot slip past us.
        channel = std::make_shared<GstDataChannel>(shared->events, raw);
        channel->connect();
    }
    post(shared, [channel](GstPeerConnection &self) {
        self.m_channels.push_back(channel);
        if (self.m_observer)
            self.m_observer->onDataChannel(self, channel);
    });
}

void GstPeerConnection::watchTransport()
{
    // The DTLS transport under the data channels (the bundle's only one) exists once a
    // description named it; its end is the peer's close notice.
    if (m_watchingTransport || !m_webrtc)
        return;
    GObject *sctp = nullptr;
    g_object_get(m_webrtc, "sctp-transport", &sctp, nullptr);
    if (!sctp)
        return;
    GObject *dtls = nullptr;
    g_object_get(sctp, "transport", &dtls, nullptr);
    g_object_unref(sctp);
    if (!dtls)
        return;
    connectOwning(dtls, "notify::state", G_CALLBACK(onDtlsState), m_shared);
    m_watchingTransport = true;
    g_object_unref(dtls);
}

void GstPeerConnection::endAssociation()
{
    // Sent down the encoder's own path, ahead of DTLS's close notice.
    const auto packet = m_sctpEnd->abortPacket();
    if (!packet)
        return;
    forEachElementMadeBy(m_webrtc, "sctpenc", [&packet](GstElement *encoder) {
        GstPad *source = gst_element_get_static_pad(encoder, "src");
        if (!source)
            return;
        gst_pad_push(source, gst_buffer_new_memdup(packet->data(), packet->size()));
        gst_object_unref(source);
    });
}

void GstPeerConnection::onDtlsState(GObject *transport, GParamSpec *, gpointer data)
{
    GstWebRTCDTLSTransportState state = GST_WEBRTC_DTLS_TRANSPORT_STATE_NEW;
    g_object_get(transport, "state", &state, nullptr);
    if (state == GST_WEBRTC_DTLS_TRANSPORT_STATE_CLOSED || state == GST_WEBRTC_DTLS_TRANSPORT_STATE_FAILED)
        post(sharedOf(data), [](GstPeerConnection &self) { self.endByPeer(); });
}

void GstPeerConnection::endByPeer()
{
    // The peer closed (or broke) DTLS: nothing more can pass, though ICE may stay up for
    // seconds. Every channel ends now and the connection fails, which the stream sees.
    if (m_closed || m_connection == PeerConnectionState::failed || m_connection == PeerConnectionState::closed)
        return;
    m_eventLog.append("dtls", "closed by peer");
    for (auto &channel : m_channels)
        channel->endByTransport();
    m_connection = PeerConnectionState::failed;
    if (m_observer)
        m_observer->onConnectionState(*this, m_connection);
}

void GstPeerConnection::onPadAdded(GstElement *, GstPad *pad, gpointer data)
{
    auto *shared = sharedOf(data);
    std::shared_lock lock(shared->mutex);
    if (shared->self && GST_PAD_DIRECTION(pad) == GST_PAD_SRC)
        shared->self->handlePad(pad);
}

void GstPeerConnection::handlePad(GstPad *pad)
{
    GstCaps *caps = gst_pad_get_current_caps(pad);
    if (!caps)
        caps = gst_pad_query_caps(pad, nullptr);
    const GstStructure *structure = caps ? gst_caps_get_structure(caps, 0) : nullptr;
    const char *media = structure ? gst_structure_get_string(structure, "media") : nullptr;
    const char *encoding = structure ? gst_structure_get_string(structure, "encoding-name") : nullptr;
    std::string codecName = encoding ? encoding : "";
    guint ssrc = 0;
    if (structure && media && gst_structure_get_uint(structure, "ssrc", &ssrc)) {
        std::lock_guard lock(m_trackMutex);
        m_streamsBySsrc[ssrc] = StreamLabel{media, codecName};
        if (int clockRate = 0; gst_structure_get_int(structure, "clock-rate", &clockRate)) {
            m_arrivals->setClockRate(ssrc, clockRate);
            m_receiverRtcp->setClockRate(ssrc, clockRate);
        }
    }
    if (codecName == "AV1X")
        codecName = "AV1";
    std::shared_ptr<MediaTrack> track;
    try {
        if (media && std::string(media) == "video") {
            VideoCodecInfo codec{codecName, {}};
            auto decoder = m_services.decoders ? m_services.decoders->createDecoder(codec) : nullptr;
            auto video = std::make_shared<GstRemoteVideoTrack>("video" + std::to_string(m_tracks.size()), codec,
                                                               std::move(decoder), m_arrivals, m_latency);
            video->setFullIntraRequestAgreed(m_firAgreed);
            video->attach(GST_BIN(m_pipeline), pad);
            track = video;
        } else if (const int channels = opusPlayoutChannels(structure);
                   media && std::string(media) == "audio" && channels > 0 && m_services.audioDevice) {
            auto buffer = std::make_shared<AudioPlayoutBuffer>(channels);
            auto audio = std::make_shared<GstRemoteAudioTrack>("audio" + std::to_string(m_tracks.size()), buffer);
            audio->attach(GST_BIN(m_pipeline), pad);
            {
                // The statistics read it from webrtcbin's threads.
                std::lock_guard lock(m_trackMutex);
                m_playout = buffer;
            }
            track = audio;
        } else {
            linkToFakeSink(GST_BIN(m_pipeline), pad);
        }
    } catch (const RtcError &error) {
        // Called under the shared lock already: post straight to the queue.
        std::string message = error.detail();
        m_events->post([this, message] {
            if (m_observer)
                m_observer->onError(*this, "receive branch: " + message);
        });
    }
    if (caps)
        gst_caps_unref(caps);
    if (!track)
        return;
    {
        std::lock_guard lock(m_trackMutex);
        m_tracks.push_back(track);
    }
    auto playout = m_playout;
    m_events->post([this, track, playout] {
        if (track->kind() == MediaKind::audio && playout && m_services.attachPlayout)
            m_services.attachPlayout(playout);
        if (m_observer)
            m_observer->onTrack(*this, RtpReceiver{"receiver-" + track->id(), track});
    });
}

GstBusSyncReply GstPeerConnection::onBusMessage(GstBus *, GstMessage *message, gpointer data)
{
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        GError *error = nullptr;
        gst_message_parse_error(message, &error, nullptr);
        std::string text = error && error->message ? error->message : "pipeline error";
        g_clear_error(&error);
        post(sharedOf(data), [text](GstPeerConnection &self) {
            if (self.m_observer)
                self.m_observer->onError(self, text);
        });
    }
    return GST_BUS_DROP;
}

void GstPeerConnection::closeWithPeer()
{
    // Stopping the pipeline alone tells the peer nothing: it would learn of the end only when ICE
    // gives up, seconds later. The channels are closed first (SCTP stream resets, briefly waited
    // for), then the association ends with an ABORT, then DTLS sends its close notice.
    bool waiting = false;
    for (auto &channel : m_channels) {
        if (channel->readyState() == DataChannelState::open) {
            channel->close();
            waiting = true;
        }
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (waiting && std::chrono::steady_clock::now() < deadline) {
        waiting = std::any_of(m_channels.begin(), m_channels.end(),
                              [](const auto &channel) { return channel->readyState() != DataChannelState::closed; });
        if (waiting)
            g_usleep(5000);
    }
    endAssociation();
    forEachElementMadeBy(m_webrtc, "dtlsenc", [](GstElement *encoder) {
        if (GstPad *sink = gst_element_get_static_pad(encoder, "sink")) {
            gst_pad_send_event(sink, gst_event_new_eos());
            gst_object_unref(sink);
        }
    });
    // The notice leaves on the encoder's own thread.
    g_usleep(20000);
}

void GstPeerConnection::close()
{
    if (m_closed)
        return;
    m_closed = true;
    m_events->close();
    {
        std::unique_lock lock(m_shared->mutex);
        m_shared->self = nullptr;
    }
    if (m_pipeline && m_connection == PeerConnectionState::connected)
        closeWithPeer();
    for (auto &channel : m_channels)
        channel->detach();
    if (m_pipeline) {
        PipelineRelease release;
        {
            // The receive branches' sinks and probes call into the tracks.
            std::lock_guard lock(m_trackMutex);
            release.keepAlive = std::make_shared<std::vector<std::shared_ptr<MediaTrack>>>(m_tracks);
        }
        // A pipeline left behind would keep its candidates' sockets bound for the rest of the
        // process; the agent gives them up without waiting for the pipeline.
        if (auto agent = niceAgentOf(m_webrtc))
            release.whenStuck = [agent] { nice_agent_close_async(agent.get(), nullptr, nullptr); };
        stopPipelineBounded(std::exchange(m_pipeline, nullptr), std::chrono::seconds(3), std::move(release));
        m_webrtc = nullptr;
    }
    if (m_playout && m_services.detachPlayout)
        m_services.detachPlayout(m_playout);
    if (m_microphone && m_services.detachMicrophone)
        m_services.detachMicrophone(m_microphone);
    m_eventLog.stop();
    m_signaling = SignalingState::closed;
    m_ice = IceConnectionState::closed;
    m_connection = PeerConnectionState::closed;
    // Awaiting callers learn that the connection is gone; they run now, so touch nothing after.
    auto pending = std::move(m_pending);
    m_pending.clear();
    for (auto &[id, fail] : pending)
        fail(std::make_exception_ptr(RtcError(RtcError::Kind::peerClosed)));
}

} // namespace veltrana::rtc
