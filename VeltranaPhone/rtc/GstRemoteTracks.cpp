#include "VeltranaPhone/rtc/GstRemoteTracks.h"

#include "VeltranaPhone/rtc/GstRuntime.h"
#include "VeltranaPhone/rtc/OpusPlayoutLayout.h"
#include "VeltranaPhone/rtc/RtcError.h"
#include "VeltranaPhone/rtc/StackDecodeTiming.h"

#include <gst/app/gstappsink.h>
#include <gst/rtp/gstrtpbuffer.h>
#include <gst/video/video.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

namespace veltrana::rtc {

namespace {

// Adds the elements to `bin`, links them in order behind `pad` and starts them.
void buildChain(GstBin *bin, GstPad *pad, const std::vector<GstElement *> &chain)
{
    for (auto *element : chain)
        gst_bin_add(bin, element);
    for (std::size_t i = 1; i < chain.size(); ++i)
        if (!gst_element_link(chain[i - 1], chain[i]))
            throw RtcError(RtcError::Kind::operationFailed, "link failed");
    GstPad *entry = gst_element_get_static_pad(chain.front(), "sink");
    const auto linked = gst_pad_link(pad, entry);
    gst_object_unref(entry);
    for (auto *element : chain)
        gst_element_sync_state_with_parent(element);
    if (linked != GST_PAD_LINK_OK)
        throw RtcError(RtcError::Kind::operationFailed, "pad link failed");
}

GstElement *appSink(const char *caps)
{
    GstElement *sink = makeElement("appsink");
    GstCaps *filter = caps ? gst_caps_from_string(caps) : nullptr;
    g_object_set(sink, "emit-signals", TRUE, "sync", FALSE, "max-buffers", 8, "drop", FALSE, nullptr);
    if (filter) {
        g_object_set(sink, "caps", filter, nullptr);
        gst_caps_unref(filter);
    }
    return sink;
}

// A sender that may send NAL units out of decoding order numbers them ("sprop-max-don-diff"
// above 0); only then do its packets carry the numbers.
bool declaresDecodingOrderNumbers(const GstStructure *caps)
{
    int difference = 0;
    if (const char *text = gst_structure_get_string(caps, "sprop-max-don-diff"))
        difference = std::atoi(text);
    else
        gst_structure_get_int(caps, "sprop-max-don-diff", &difference);
    return difference > 0;
}

GstElement *capsFilter(const char *caps)
{
    GstElement *filter = makeElement("capsfilter");
    GstCaps *value = gst_caps_from_string(caps);
    g_object_set(filter, "caps", value, nullptr);
    gst_caps_unref(value);
    return filter;
}

} // namespace

void linkToFakeSink(GstBin *bin, GstPad *pad)
{
    GstElement *sink = makeElement("fakesink");
    g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
    buildChain(bin, pad, {sink});
}

GstRemoteVideoTrack::GstRemoteVideoTrack(std::string id, VideoCodecInfo codec, std::unique_ptr<VideoDecoder> decoder,
                                         std::shared_ptr<const RtpArrivalClock> clock,
                                         std::shared_ptr<const ReceiveLatency> latency)
    : m_id(std::move(id)), m_codec(std::move(codec)), m_decoder(std::move(decoder)), m_clock(std::move(clock)),
      m_latency(std::move(latency))
{
    if (m_decoder) {
        m_decoder->setFrameCallback([this](VideoFrame frame) { deliver(frame); });
        m_decoder->setKeyFrameRequest([this] { requestKeyFrame(); });
        // A queue that falls behind drops frame after frame; one request per burst is enough.
        m_decodeQueue = std::make_unique<DecoderFrameQueue>([this](const EncodedVideoFrame &frame) { return decode(frame); },
                                                            [this] { requestKeyFrameAfterLoss(); });
    }
}

GstRemoteVideoTrack::~GstRemoteVideoTrack()
{
    m_decodeQueue.reset(); // its thread calls into this track
    if (m_entry)
        gst_object_unref(m_entry);
}

void GstRemoteVideoTrack::attach(GstBin *bin, GstPad *pad)
{
    const std::string &name = m_codec.name;
    bool decodingOrderNumbers = false;
    if (GstCaps *caps = gst_pad_get_current_caps(pad)) {
        const GstStructure *structure = gst_caps_get_structure(caps, 0);
        gst_structure_get_uint(structure, "ssrc", &m_ssrc);
        decodingOrderNumbers = declaresDecodingOrderNumbers(structure);
        gst_caps_unref(caps);
    }
    const bool own = m_decoder != nullptr;
    // Packets straight from the entry probe into our own depacketizer: a few microseconds each on
    // the jitter buffer's thread, which also decodes a frame that finds the decode queue idle; the
    // queue's thread is the one hop otherwise. A queue here would add a hop to every frame, an
    // appsink a sample and a signal per packet.
    const bool rtpToOwnDecoder = own && (name == "AV1" || name == "H264" || name == "H265");
    if (rtpToOwnDecoder && name == "H264")
        m_nalUnits = std::make_unique<H264RtpDepacketizer>();
    else if (rtpToOwnDecoder && name == "H265")
        m_nalUnits = std::make_unique<H265RtpDepacketizer>(decodingOrderNumbers);
    std::vector<GstElement *> chain;
    if (!rtpToOwnDecoder) {
        chain.push_back(makeElement("queue"));
        g_object_set(chain[0], "max-size-time", guint64(200 * GST_MSECOND), "max-size-buffers", 0u, "max-size-bytes", 0u,
                     nullptr);
    }
    auto depay = [](const char *factory) {
        GstElement *element = makeElement(factory);
        // Our own gap check asks for key frames on every codec; the depayloader may add its own.
        if (g_object_class_find_property(G_OBJECT_GET_CLASS(element), "request-keyframe"))
            g_object_set(element, "request-keyframe", TRUE, nullptr);
        return element;
    };
    m_depacketizesHere = rtpToOwnDecoder;
    if (name == "H264" && !own) {
        // The stack's own decoder.
        chain.push_back(depay("rtph264depay"));
        chain.push_back(makeElement("h264parse"));
        chain.push_back(makeElement("avdec_h264"));
        // Frame threads hold one picture back per thread; slice threads cost no latency.
        if (g_object_class_find_property(G_OBJECT_GET_CLASS(chain.back()), "thread-type"))
            gst_util_set_object_arg(G_OBJECT(chain.back()), "thread-type", "slice");
        timeStackDecoder(chain.back());
        chain.push_back(makeElement("videoconvert"));
        chain.push_back(appSink("video/x-raw,format=I420"));
    } else {
        chain.push_back(makeElement("fakesink"));
    }
    GstElement *last = chain.back();
    if (GST_IS_APP_SINK(last))
        g_signal_connect(last, "new-sample", G_CALLBACK(onSample), this);
    else
        g_object_set(last, "sync", FALSE, "async", FALSE, nullptr);
    m_entry = gst_element_get_static_pad(chain.front(), "sink");
    gst_pad_add_probe(m_entry, GST_PAD_PROBE_TYPE_BUFFER, onArrival, this, nullptr);
    buildChain(bin, pad, chain);
}

GstPadProbeReturn GstRemoteVideoTrack::onArrival(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    auto *self = static_cast<GstRemoteVideoTrack *>(data);
    GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    GstClockTime pts = GST_BUFFER_PTS(buffer);
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    std::optional<std::chrono::steady_clock::time_point> networkArrival;
    std::uint32_t rtpTimestamp = 0;
    bool gap = false;
    std::chrono::steady_clock::time_point frameArrival;
    const bool isRtp = gst_rtp_buffer_map(buffer, GST_MAP_READ, &rtp);
    if (isRtp) {
        const std::uint16_t sequence = gst_rtp_buffer_get_seq(&rtp);
        rtpTimestamp = gst_rtp_buffer_get_timestamp(&rtp);
        if (self->m_clock)
            networkArrival = self->m_clock->arrivalOf(gst_rtp_buffer_get_ssrc(&rtp), rtpTimestamp);
        // The jitter buffer hands packets on in order; a forward jump is what it gave up on.
        const auto last = self->m_lastSequence.exchange(sequence);
        gap = last >= 0 && std::uint16_t(sequence - std::uint16_t(last)) > 1
              && std::uint16_t(sequence - std::uint16_t(last)) < 0x8000;
    }
    {
        std::lock_guard lock(self->m_arrivalMutex);
        auto &arrivals = self->m_arrivals;
        // The PTS is what finds a unit's RTP timestamp again behind the depayloader and the
        // stack's decoder, so each frame gets one of its own: the jitter buffer repeats the last
        // PTS rather than go back when packets come late, and may give none at all.
        if (isRtp && !arrivals.empty() && arrivals.back().rtpTimestamp == rtpTimestamp)
            pts = arrivals.back().pts;
        else if (isRtp && !arrivals.empty() && (!GST_CLOCK_TIME_IS_VALID(pts) || pts <= arrivals.back().pts))
            pts = arrivals.back().pts + 1;
        else if (isRtp && !GST_CLOCK_TIME_IS_VALID(pts))
            pts = 0;
        // The first packet of a frame sets its arrival; later packets share its PTS.
        if (arrivals.empty() || arrivals.back().pts != pts) {
            arrivals.push_back({pts, networkArrival.value_or(std::chrono::steady_clock::now()), rtpTimestamp});
            if (arrivals.size() > 256)
                arrivals.pop_front();
        }
        frameArrival = arrivals.back().time;
    }
    if (isRtp && self->m_depacketizesHere) {
        // Our own depacketizer takes the packet here, already mapped; the sink behind only keeps
        // the pad linked, and the PTS matters to no element after.
        if (self->m_enabled)
            self->depacketize(rtp, frameArrival);
        gst_rtp_buffer_unmap(&rtp);
        // A gap the jitter buffer gave up on asks for a key frame here too: the depacketizer
        // keeps a unit that opens a new sequence after the hole, but cannot know that one is
        // coming, and a sender that waits to be asked would never send it.
        if (gap)
            self->requestKeyFrameAfterLoss();
        return GST_PAD_PROBE_DROP;
    }
    if (isRtp)
        gst_rtp_buffer_unmap(&rtp);
    if (pts != GST_BUFFER_PTS(buffer)) {
        buffer = gst_buffer_make_writable(buffer);
        GST_BUFFER_PTS(buffer) = pts;
        GST_PAD_PROBE_INFO_DATA(info) = buffer;
    }
    if (gap)
        self->requestKeyFrameAfterLoss();
    return GST_PAD_PROBE_OK;
}

GstRemoteVideoTrack::Arrival GstRemoteVideoTrack::arrivalOf(GstClockTime pts)
{
    std::lock_guard lock(m_arrivalMutex);
    auto it = std::find_if(m_arrivals.rbegin(), m_arrivals.rend(), [pts](const auto &e) { return e.pts == pts; });
    if (it != m_arrivals.rend())
        return *it;
    Arrival unknown{pts, std::chrono::steady_clock::now(), 0};
    unknown.rtpTimestampKnown = false;
    return unknown;
}

GstRemoteVideoTrack::Arrival GstRemoteVideoTrack::arrivalAfter(GstClockTime pts)
{
    std::lock_guard lock(m_arrivalMutex);
    auto it = std::find_if(m_arrivals.begin(), m_arrivals.end(), [pts](const auto &e) { return e.pts == pts; });
    if (it == m_arrivals.end() || ++it == m_arrivals.end())
        return Arrival{GST_CLOCK_TIME_NONE, std::chrono::steady_clock::now(), 0};
    return *it;
}

GstFlowReturn GstRemoteVideoTrack::onSample(GstElement *sink, gpointer data)
{
    auto *self = static_cast<GstRemoteVideoTrack *>(data);
    GstSample *sample = gst_app_sink_pull_sample(GST_APP_SINK(sink));
    if (!sample)
        return GST_FLOW_OK;
    GstBuffer *buffer = gst_sample_get_buffer(sample);
    if (buffer && self->m_enabled && !self->m_decoder)
        self->handleDecoded(sample);
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

void GstRemoteVideoTrack::depacketize(GstRTPBuffer &rtp, std::chrono::steady_clock::time_point arrival)
{
    const auto *payload = static_cast<const std::uint8_t *>(gst_rtp_buffer_get_payload(&rtp));
    const std::size_t size = gst_rtp_buffer_get_payload_len(&rtp);
    const std::uint16_t sequence = gst_rtp_buffer_get_seq(&rtp);
    const std::uint32_t timestamp = gst_rtp_buffer_get_timestamp(&rtp);
    const bool marker = gst_rtp_buffer_get_marker(&rtp);
    std::vector<EncodedVideoFrame> frames;
    bool loss = false;
    if (m_codec.name == "AV1") {
        auto result = m_av1.push(payload, size, sequence, timestamp, marker, arrival);
        loss = result.lossDetected;
        if (result.frame)
            frames.push_back(std::move(*result.frame));
    } else if (m_nalUnits) {
        auto result = m_nalUnits->push(payload, size, sequence, timestamp, marker, arrival);
        loss = result.lossDetected;
        frames = std::move(result.frames);
    }
    if (loss)
        requestKeyFrameAfterLoss();
    if (m_decodeQueue)
        for (EncodedVideoFrame &frame : frames)
            m_decodeQueue->push(std::move(frame), paceBursts());
}

bool GstRemoteVideoTrack::decode(const EncodedVideoFrame &frame)
{
    if (m_decoder->decode(frame) == DecodeResult::ok)
        return true;
    // Every unit until the key frame fails the same way; one request per burst is enough.
    requestKeyFrameAfterLoss();
    return false;
}

namespace {

// The stack decoder's output buffer, mapped and held until the last view of it is gone: the
// picture's only copy is the one the display conversion makes.
struct MappedPicture
{
    GstVideoFrame frame;
    bool mapped = false;
    ~MappedPicture()
    {
        if (mapped)
            gst_video_frame_unmap(&frame);
    }
};

} // namespace

void GstRemoteVideoTrack::handleDecoded(GstSample *sample)
{
    GstVideoInfo info;
    GstBuffer *buffer = gst_sample_get_buffer(sample);
    if (!gst_video_info_from_caps(&info, gst_sample_get_caps(sample)))
        return;
    auto mapped = std::make_shared<MappedPicture>();
    mapped->mapped = gst_video_frame_map(&mapped->frame, &info, buffer, GST_MAP_READ); // holds a buffer reference
    if (!mapped->mapped)
        return;
    VideoFrame frame;
    frame.width = GST_VIDEO_INFO_WIDTH(&info);
    frame.height = GST_VIDEO_INFO_HEIGHT(&info);
    frame.format = PixelFormat::i420;
    for (guint plane = 0; plane < GST_VIDEO_FRAME_N_PLANES(&mapped->frame); ++plane) {
        const auto *data = static_cast<const std::uint8_t *>(GST_VIDEO_FRAME_PLANE_DATA(&mapped->frame, plane));
        const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&mapped->frame, plane);
        const int rows = GST_VIDEO_FRAME_COMP_HEIGHT(&mapped->frame, plane);
        frame.planeViews.emplace_back(data, std::size_t(stride) * rows);
        frame.strides.push_back(stride);
    }
    frame.storage = mapped;
    // Pictures the decoder made up around a loss come without a PTS: in decode order, such a
    // picture is the unit that arrived after the one shown last. One past the newest unit stands
    // for no unit at all; without a timestamp of its own it would only upset the pacing.
    const GstClockTime pts = GST_BUFFER_PTS(buffer);
    const Arrival arrival = GST_CLOCK_TIME_IS_VALID(pts) ? arrivalOf(pts) : arrivalAfter(m_lastDecodedPts);
    if (!GST_CLOCK_TIME_IS_VALID(arrival.pts))
        return;
    m_lastDecodedPts = arrival.pts;
    frame.arrival = arrival.time;
    frame.rtpTimestamp = arrival.rtpTimestamp;
    frame.rtpTimestampKnown = arrival.rtpTimestampKnown;
    // The queue in front of the depayloader takes in what comes meanwhile.
    if (paceBursts() && frame.rtpTimestampKnown)
        std::this_thread::sleep_until(m_stackPacer.due(frame.rtpTimestamp, std::chrono::steady_clock::now()));
    else
        m_stackPacer.reset();
    deliver(frame);
}

void GstRemoteVideoTrack::deliver(const VideoFrame &frame)
{
    std::lock_guard lock(m_sinkMutex);
    for (auto *sink : m_sinks)
        sink->onFrame(frame);
}

void GstRemoteVideoTrack::addSink(VideoSink *sink)
{
    std::lock_guard lock(m_sinkMutex);
    if (std::find(m_sinks.begin(), m_sinks.end(), sink) == m_sinks.end())
        m_sinks.push_back(sink);
}

void GstRemoteVideoTrack::removeSink(VideoSink *sink)
{
    std::lock_guard lock(m_sinkMutex);
    std::erase(m_sinks, sink);
}

void GstRemoteVideoTrack::requestKeyFrameAfterLoss()
{
    // One request per burst of loss: a PLI per lost packet would only slow the sender's answer.
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    auto last = m_lastLossRequest.load();
    if (now - last < std::chrono::nanoseconds(std::chrono::milliseconds(100)).count()
        || !m_lastLossRequest.compare_exchange_strong(last, now))
        return;
    // Units keep failing until a key frame comes: a second request within the second means the
    // first one went unanswered.
    sendKeyFrameRequest(m_firAgreed && now - last < std::chrono::nanoseconds(std::chrono::seconds(1)).count());
}

void GstRemoteVideoTrack::requestKeyFrame() { sendKeyFrameRequest(false); }

void GstRemoteVideoTrack::sendKeyFrameRequest(bool insist)
{
    // Travels upstream into webrtcbin, whose RTP session turns it into a PLI, or a FIR when all
    // headers are asked for.
    if (!m_entry)
        return;
    GstEvent *event = gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, insist, ++m_keyFrameCount);
    if (m_ssrc)
        gst_structure_set(gst_event_writable_structure(event), "ssrc", G_TYPE_UINT, m_ssrc, nullptr);
    gst_pad_push_event(m_entry, event);
}

GstRemoteAudioTrack::GstRemoteAudioTrack(std::string id, std::shared_ptr<AudioPlayoutBuffer> buffer)
    : m_id(std::move(id)), m_buffer(std::move(buffer))
{
}

void GstRemoteAudioTrack::attach(GstBin *bin, GstPad *pad)
{
    // Decoded in the playout buffer's layout, so the device pulls it without a second conversion;
    // the channel mask makes audioconvert put surround channels where the buffer expects them.
    const std::string raw = playoutPcmCaps(m_buffer->channels(), m_buffer->sampleRate());
    GstElement *sink = appSink(raw.c_str());
    g_signal_connect(sink, "new-sample", G_CALLBACK(onSample), this);
    buildChain(bin, pad,
               {makeElement("queue"), makeElement("rtpopusdepay"), makeElement("opusdec"), makeElement("audioconvert"),
                makeElement("audioresample"), capsFilter(raw.c_str()), sink});
}

GstFlowReturn GstRemoteAudioTrack::onSample(GstElement *sink, gpointer data)
{
    auto *self = static_cast<GstRemoteAudioTrack *>(data);
    GstSample *sample = gst_app_sink_pull_sample(GST_APP_SINK(sink));
    if (!sample)
        return GST_FLOW_OK;
    GstMapInfo map;
    GstBuffer *buffer = gst_sample_get_buffer(sample);
    if (self->m_enabled && buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        const std::size_t frameBytes = std::size_t(self->m_buffer->channels()) * sizeof(std::int16_t);
        self->m_buffer->write(reinterpret_cast<const std::int16_t *>(map.data), map.size / frameBytes);
        gst_buffer_unmap(buffer, &map);
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

} // namespace veltrana::rtc
