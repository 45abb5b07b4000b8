// The video path production uses against its decoder alone, fed the same stream, alternating
// frame by frame in one run: RTP packets into the receive branch (depacketizer, decode queue,
// our decoders), through the frame renderer to the display layer, one frame in flight. Beside
// the ratio (the median of nine rounds' own, the worst round's, and the ratio of the means) it
// prints the software pictures wrapped for the display (and the time a wrap takes), and the
// picture-sized allocations of our own
// code (operator new of 64 KiB or more) per frame. H.264 runs twice: through our own decoder,
// as the app does, and (codec 3) through
// GStreamer's depayloader, parser and decoder, the stack's own branch, for comparison; at 1080p
// that element copies every picture out of its 1088-row pool, which no counter here sees. A
// second benchmark breaks the path's time down by stage, a third runs AV1 1080p60 in real time
// (one tile and four), and a fourth measures the present interval's spread under arrival jitter
// with pacing off and on.
#include "bench/EncodedTestStream.h"

#include "VeltranaPhone/media/CloudVideoDecoderAV1.h"
#include "VeltranaPhone/media/CloudVideoDecoderFactory.h"
#include "VeltranaPhone/media/Dav1dDecodeSession.h"
#include "VeltranaPhone/media/VideoDecodeSession.h"
#include "VeltranaPhone/media/WebRTCFrameRenderer.h"
#include "VeltranaPhone/rtc/GstRemoteTracks.h"
#include "VeltranaPhone/rtc/GstRuntime.h"
#include "tests/rtc/Av1TestPayloader.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/video/video-event.h>

#include <sys/resource.h>

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <random>
#include <thread>

namespace {
std::atomic<std::uint64_t> pictureSizedAllocations{0};
constexpr std::size_t pictureSized = 64 * 1024;
} // namespace

void *operator new(std::size_t size)
{
    if (size >= pictureSized)
        pictureSizedAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void *memory = std::malloc(size ? size : 1))
        return memory;
    throw std::bad_alloc();
}
void operator delete(void *memory) noexcept
{
    std::free(memory);
}
void operator delete(void *memory, std::size_t) noexcept
{
    std::free(memory);
}

namespace {

using namespace veltrana;
using bench::BenchCodec;
using Clock = std::chrono::steady_clock;

constexpr int width = 1920;
constexpr int height = 1080;
constexpr int framesPerPass = 60;
constexpr std::int64_t bitRate = 19'000'000;
constexpr GstClockTime frameDuration = GST_SECOND / 60;

struct RtpPacket
{
    std::vector<std::uint8_t> bytes;
    int frame = 0;
};

const char *encodingName(BenchCodec codec)
{
    return bench::codecName(codec);
}

// H.264/H.265 through GStreamer's payloaders, AV1 through the test payloader; sequence numbers
// and timestamps as a sender would write them.
std::vector<RtpPacket> packetize(BenchCodec codec, const std::vector<bench::EncodedUnit> &units)
{
    std::vector<RtpPacket> packets;
    if (codec == BenchCodec::av1) {
        std::uint16_t sequence = 1000;
        for (std::size_t i = 0; i < units.size(); ++i) {
            for (const auto &payload : rtc::testing::packetizeAv1TemporalUnit(units[i])) {
                RtpPacket packet;
                packet.frame = int(i);
                packet.bytes = {0x80, std::uint8_t((payload.marker ? 0x80 : 0) | 96), std::uint8_t(sequence >> 8),
                                std::uint8_t(sequence)};
                ++sequence;
                const std::uint32_t timestamp = std::uint32_t(i * 1500);
                for (int shift = 24; shift >= 0; shift -= 8)
                    packet.bytes.push_back(std::uint8_t(timestamp >> shift));
                packet.bytes.insert(packet.bytes.end(), {0x12, 0x34, 0x56, 0x78});
                packet.bytes.insert(packet.bytes.end(), payload.bytes.begin(), payload.bytes.end());
                packets.push_back(std::move(packet));
            }
        }
        return packets;
    }
    const bool h264 = codec == BenchCodec::h264;
    const std::string description = std::string("appsrc name=src format=time caps=") +
                                    (h264 ? "video/x-h264" : "video/x-h265") +
                                    ",stream-format=byte-stream,alignment=au ! " + (h264 ? "h264parse" : "h265parse") +
                                    " ! " + (h264 ? "rtph264pay" : "rtph265pay") +
                                    " mtu=1200 pt=96 ! appsink name=sink sync=false";
    GstElement *pipeline = gst_parse_launch(description.c_str(), nullptr);
    GstElement *src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
    GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    for (std::size_t i = 0; i < units.size(); ++i) {
        GstBuffer *buffer = gst_buffer_new_memdup(units[i].data(), units[i].size());
        GST_BUFFER_PTS(buffer) = GST_BUFFER_DTS(buffer) = i * frameDuration;
        gst_app_src_push_buffer(GST_APP_SRC(src), buffer);
    }
    gst_app_src_end_of_stream(GST_APP_SRC(src));
    while (GstSample *sample = gst_app_sink_pull_sample(GST_APP_SINK(sink))) {
        GstBuffer *buffer = gst_sample_get_buffer(sample);
        GstMapInfo map;
        if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            packets.push_back({{map.data, map.data + map.size}, int(GST_BUFFER_PTS(buffer) / frameDuration)});
            gst_buffer_unmap(buffer, &map);
        }
        gst_sample_unref(sample);
    }
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(src);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    return packets;
}

// The display layer as far as the renderer sees it: keeps the picture on screen until the next.
class HoldingPresenter final : public VideoFramePresenter
{
public:
    [[nodiscard]] VideoPresenterStatus status() const override { return VideoPresenterStatus::rendering; }
    [[nodiscard]] bool requiresFlushToResumeDecoding() const override { return false; }
    [[nodiscard]] bool isReadyForMoreMediaData() const override { return true; }
    void enqueue(VideoSampleBuffer sample) override
    {
        const auto now = Clock::now();
        std::lock_guard lock(m_lock);
        m_shown = std::move(sample);
        m_times.push_back(now);
        m_changed.notify_all();
    }
    void flush(bool, std::function<void()> completion) override
    {
        if (completion)
            completion();
    }
    void loadPerformanceMetrics(std::function<void(std::optional<VideoLayerMetrics>)> completion) override
    {
        completion(std::nullopt);
    }
    void setNotifications(Notifications) override {}

    bool waitFor(std::size_t count, std::chrono::milliseconds limit)
    {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, limit, [&] { return m_times.size() >= count; });
    }
    [[nodiscard]] std::vector<Clock::time_point> times()
    {
        std::lock_guard lock(m_lock);
        return m_times;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::optional<VideoSampleBuffer> m_shown;
    std::vector<Clock::time_point> m_times;
};

// The receive branch as a stream builds it, fed from an appsrc instead of webrtcbin.
struct ReceivePath
{
    GstElement *pipeline = nullptr;
    GstElement *source = nullptr;
    std::unique_ptr<rtc::GstRemoteVideoTrack> track;
    std::shared_ptr<VideoPipelineDiagnostics> diagnostics = std::make_shared<VideoPipelineDiagnostics>();
    std::shared_ptr<WebRTCFrameRenderer> renderer = WebRTCFrameRenderer::create(diagnostics);
    std::shared_ptr<HoldingPresenter> presenter = std::make_shared<HoldingPresenter>();

    // `av1Sessions`, where given, opens the AV1 decoder's sessions in place of the default.
    ReceivePath(BenchCodec codec, bool stackH264, DecodeSessionOpener av1Sessions = {})
    {
        diagnostics->setEnabled(true);
        renderer->setSampleBufferRenderer(presenter);
        CloudVideoDecoderFactory factory(std::make_shared<StackVideoDecoderFactory>(true), true);
        const rtc::VideoCodecInfo info{encodingName(codec), {}};
        std::unique_ptr<rtc::VideoDecoder> decoder;
        if (codec == BenchCodec::av1 && av1Sessions)
            decoder = std::make_unique<CloudVideoDecoderAV1>(defaultDecoderChain(), std::move(av1Sessions));
        else if (!stackH264)
            decoder = factory.createDecoder(info);
        track = std::make_unique<rtc::GstRemoteVideoTrack>("video", info, std::move(decoder));
        pipeline = gst_pipeline_new(nullptr);
        source = rtc::makeElement("appsrc");
        GstCaps *caps = gst_caps_new_simple("application/x-rtp", "media", G_TYPE_STRING, "video", "clock-rate",
                                            G_TYPE_INT, 90000, "encoding-name", G_TYPE_STRING, encodingName(codec),
                                            "payload", G_TYPE_INT, 96, nullptr);
        g_object_set(source, "caps", caps, "format", GST_FORMAT_TIME, "is-live", TRUE, nullptr);
        gst_caps_unref(caps);
        gst_bin_add(GST_BIN(pipeline), source);
        GstPad *pad = gst_element_get_static_pad(source, "src");
        track->attach(GST_BIN(pipeline), pad);
        gst_object_unref(pad);
        track->addSink(renderer.get());
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
    }
    ~ReceivePath()
    {
        track->removeSink(renderer.get());
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
    }

    // Later passes continue the stream: sequence numbers and timestamps keep counting.
    static std::uint32_t timestampOf(const RtpPacket &packet, int pass, int framesInPass = framesPerPass)
    {
        const auto &bytes = packet.bytes;
        const std::uint32_t timestamp = (std::uint32_t(bytes[4]) << 24) | (bytes[5] << 16) | (bytes[6] << 8) | bytes[7];
        return timestamp + std::uint32_t(pass * framesInPass * 1500);
    }
    // The packet as the pass sends it, ready to go in.
    static GstBuffer *buffer(const RtpPacket &packet, int pass, std::size_t packetsPerPass,
                             int framesInPass = framesPerPass)
    {
        const auto sequence = std::uint16_t(((packet.bytes[2] << 8) | packet.bytes[3]) + pass * packetsPerPass);
        return restamped(packet, sequence, timestampOf(packet, pass, framesInPass), pass * framesInPass + packet.frame);
    }
    // The packet with the sequence number and timestamp given, as the `frame`th of the stream sent.
    static GstBuffer *restamped(const RtpPacket &packet, std::uint16_t sequence, std::uint32_t timestamp, int frame)
    {
        std::vector<std::uint8_t> bytes = packet.bytes;
        bytes[2] = std::uint8_t(sequence >> 8);
        bytes[3] = std::uint8_t(sequence);
        for (int i = 0; i < 4; ++i)
            bytes[4 + i] = std::uint8_t(timestamp >> (24 - 8 * i));
        GstBuffer *buffer = gst_buffer_new_memdup(bytes.data(), bytes.size());
        GST_BUFFER_PTS(buffer) = GstClockTime(frame) * frameDuration;
        return buffer;
    }
    void push(GstBuffer *buffer) { gst_app_src_push_buffer(GST_APP_SRC(source), buffer); }
    void push(const RtpPacket &packet, int pass, std::size_t packetsPerPass) { push(buffer(packet, pass, packetsPerPass)); }
};

// The decoder alone, with the settings the path gives it.
class BareDecoder
{
public:
    BareDecoder(BenchCodec codec, bool stackH264)
    {
        if (!stackH264) {
            const DecodedCodec decoded = codec == BenchCodec::h264   ? DecodedCodec::h264
                                         : codec == BenchCodec::h265 ? DecodedCodec::h265
                                                                     : DecodedCodec::av1;
            m_session = openDecodeSession(decoded, {DecoderBackend::software});
            return;
        }
        // What avdec_h264 does in a live pipeline: libavcodec's H.264 with slice threads.
        m_context = avcodec_alloc_context3(avcodec_find_decoder(AV_CODEC_ID_H264));
        m_context->thread_type = FF_THREAD_SLICE;
        m_context->thread_count = 0;
        avcodec_open2(m_context, m_context->codec, nullptr);
    }
    ~BareDecoder()
    {
        av_frame_free(&m_frame);
        avcodec_free_context(&m_context);
    }
    int decode(const bench::EncodedUnit &unit)
    {
        int pictures = 0;
        if (m_session) {
            // The sender's pace, which the path's decoder takes from the RTP timestamps.
            m_session->noteSenderSpacing(std::chrono::nanoseconds(frameDuration));
            (void)m_session->send(unit);
            while (m_session->receive(m_frame) == 0) {
                ++pictures;
                av_frame_unref(m_frame);
            }
            return pictures;
        }
        AVPacket *packet = av_packet_alloc();
        av_new_packet(packet, int(unit.size()));
        std::copy(unit.begin(), unit.end(), packet->data);
        avcodec_send_packet(m_context, packet);
        av_packet_free(&packet);
        while (avcodec_receive_frame(m_context, m_frame) == 0) {
            ++pictures;
            av_frame_unref(m_frame);
        }
        return pictures;
    }

private:
    std::unique_ptr<DecodeSession> m_session;
    AVCodecContext *m_context = nullptr;
    AVFrame *m_frame = av_frame_alloc();
};

const std::vector<bench::EncodedUnit> &testStream(BenchCodec codec)
{
    static std::map<BenchCodec, std::vector<bench::EncodedUnit>> streams;
    auto &units = streams[codec];
    if (units.empty())
        units = bench::encodeTestStream(codec, width, height, framesPerPass, framesPerPass, bitRate);
    return units;
}

// The stream a benchmark's argument names, as units and as packets; none when it cannot be encoded.
struct BenchInput
{
    bool stackH264 = false; // argument 3: H.264 through GStreamer's own elements
    BenchCodec codec = BenchCodec::h264;
    const std::vector<bench::EncodedUnit> *units = nullptr;
    std::vector<RtpPacket> packets;
};

std::optional<BenchInput> benchInput(benchmark::State &state)
{
    rtc::ensureGstInitialised();
    BenchInput input;
    input.stackH264 = state.range(0) == 3;
    input.codec = input.stackH264 ? BenchCodec::h264 : BenchCodec(state.range(0));
    input.units = &testStream(input.codec);
    if (input.units->size() != std::size_t(framesPerPass)) {
        state.SkipWithError("encoder unavailable");
        return std::nullopt;
    }
    input.packets = packetize(input.codec, *input.units);
    return input;
}

void BM_PathVersusDecoder(benchmark::State &state)
{
    // One frame in flight: the next unit goes in once this one's picture is out, which at frame
    // delay 2 would wait for two more.
    Dav1dDecodeSession::fixFrameDelayOfNewSessions(1);
    const std::optional<BenchInput> input = benchInput(state);
    if (!input)
        return;
    const bool stackH264 = input->stackH264;
    const auto codec = input->codec;
    const auto &units = *input->units;
    const std::vector<RtpPacket> &packets = input->packets;
    std::int64_t bytes = 0;
    for (const auto &unit : units)
        bytes += std::int64_t(unit.size());

    ReceivePath path(codec, stackH264);
    BareDecoder decoder(codec, stackH264);
    double decoderSeconds = 0;
    double pathSeconds = 0;
    int pathFrames = 0;
    int shown = 0;
    int lost = 0;
    std::uint64_t allocations = 0;
    // Each round's own ratio. The two sides alternate frame by frame, the decoder's unit and then
    // the path's packets of the same frame: on a shared machine a burst of load lasting a few
    // frames then falls on both, where a round of each back to back let it fall on one side only
    // and swung a round's ratio between 0.5 and 2.
    std::vector<double> roundRatios;
    int pass = 0;
    const int warmUpPasses = 1;
    const int measuredPasses = 9;
    for (auto _ : state) {
        for (int round = 0; round < warmUpPasses + measuredPasses; ++round, ++pass) {
            const bool measured = round >= warmUpPasses;
            // The packets are made before the clock runs, as the network stack hands them over made.
            std::vector<std::vector<GstBuffer *>> frames(framesPerPass);
            for (const RtpPacket &packet : packets)
                frames[std::size_t(packet.frame)].push_back(ReceivePath::buffer(packet, pass, packets.size()));
            const std::uint64_t allocationsBefore = pictureSizedAllocations.load();
            double roundDecoderSeconds = 0;
            double roundPathSeconds = 0;
            for (int frame = 0; frame < framesPerPass; ++frame) {
                auto start = Clock::now();
                benchmark::DoNotOptimize(decoder.decode(units[std::size_t(frame)]));
                roundDecoderSeconds += std::chrono::duration<double>(Clock::now() - start).count();

                start = Clock::now();
                for (GstBuffer *buffer : frames[std::size_t(frame)])
                    path.push(buffer);
                // One frame in flight: the next goes in once this one reached the display layer.
                // Its time ends there, not when this thread wakes to see it.
                if (path.presenter->waitFor(std::size_t(shown + 1), std::chrono::milliseconds(500))) {
                    ++shown;
                    roundPathSeconds += std::chrono::duration<double>(path.presenter->times().back() - start).count();
                } else {
                    ++lost;
                }
            }
            if (measured) {
                decoderSeconds += roundDecoderSeconds;
                pathSeconds += roundPathSeconds;
                roundRatios.push_back(roundPathSeconds / roundDecoderSeconds);
                pathFrames += framesPerPass;
                allocations += pictureSizedAllocations.load() - allocationsBefore;
            }
        }
    }
    const double decoderMicroseconds = decoderSeconds * 1e6 / pathFrames;
    const double pathMicroseconds = pathSeconds * 1e6 / pathFrames;
    state.counters["decoder_us"] = decoderMicroseconds;
    state.counters["path_us"] = pathMicroseconds;
    // Every round's ratio in the order run, for a limit that must hold in each.
    std::fprintf(stderr, "%s path / decoder by round:", stackH264 ? "H264 (stack)" : encodingName(codec));
    for (const double ratio : roundRatios)
        std::fprintf(stderr, " %.3f", ratio);
    std::fprintf(stderr, "\n");
    std::sort(roundRatios.begin(), roundRatios.end());
    state.counters["ratio"] = roundRatios[roundRatios.size() / 2];
    state.counters["worst_round_ratio"] = roundRatios.back();
    state.counters["ratio_of_means"] = pathMicroseconds / decoderMicroseconds;
    const VideoPipelineSnapshot snapshot = path.diagnostics->snapshot();
    // A wrap is no copy: the picture-sized allocations below are what would show one.
    state.counters["wrapped_per_frame"] = double(snapshot.softwareConvertedFrames) / double(std::max(1, shown));
    state.counters["wrap_us"] = snapshot.averageConversionMs * 1000;
    state.counters["allocs_per_frame"] = double(allocations) / double(pathFrames);
    state.counters["mbit_per_s"] = double(bytes) * 8 * 60 / framesPerPass / 1e6;
    state.counters["lost_frames"] = lost;
}

// Where the path's time goes: the moment each frame leaves every element of the receive branch
// (its last packet, for elements before the depayloader), reaches the track's sinks and reaches
// the display layer, one frame in flight. Each figure is the mean time from the stage before, in
// microseconds; "pushed" is when the frame's last packet went in.
class StageClock final : public rtc::VideoSink
{
public:
    StageClock(ReceivePath &path) : m_path(path)
    {
        // Walk the branch from the source, in order, marking what leaves each element.
        GstPad *pad = gst_element_get_static_pad(path.source, "src");
        while (GstPad *peer = pad ? gst_pad_get_peer(pad) : nullptr) {
            gst_object_unref(pad);
            GstElement *element = gst_pad_get_parent_element(peer);
            gst_object_unref(peer);
            const std::string factory = GST_OBJECT_NAME(gst_element_get_factory(element));
            pad = gst_element_get_static_pad(element, "src");
            GstPad *marked = pad ? pad : gst_element_get_static_pad(element, "sink");
            addStage(marked, pad ? factory : factory + " in");
            if (!pad)
                gst_object_unref(marked);
            gst_object_unref(element);
        }
        if (pad)
            gst_object_unref(pad);
        m_order.push_back("track sinks");
        m_order.push_back("display layer");
        path.track->removeSink(path.renderer.get());
        path.track->addSink(this);
    }
    ~StageClock() override
    {
        m_path.track->removeSink(this);
        m_path.track->addSink(m_path.renderer.get());
    }
    void onFrame(const rtc::VideoFrame &frame) override
    {
        int index = -1;
        {
            std::lock_guard lock(m_lock);
            if (auto it = m_frameOfTimestamp.find(frame.rtpTimestamp); it != m_frameOfTimestamp.end())
                index = it->second;
        }
        mark("track sinks", index);
        m_path.renderer->onFrame(frame);
    }
    void expect(std::uint32_t rtpTimestamp, int frame)
    {
        std::lock_guard lock(m_lock);
        m_frameOfTimestamp[rtpTimestamp] = frame;
    }
    void mark(const std::string &stage, int frame) { markAt(stage, frame, Clock::now()); }
    void markAt(const std::string &stage, int frame, Clock::time_point time)
    {
        std::lock_guard lock(m_lock);
        m_marks[stage][frame] = time;
    }
    void reset()
    {
        std::lock_guard lock(m_lock);
        m_marks.clear();
    }
    // Mean microseconds from each stage to the next, over the frames every stage saw.
    [[nodiscard]] std::vector<std::pair<std::string, double>> breakdown()
    {
        std::lock_guard lock(m_lock);
        std::vector<std::pair<std::string, double>> result;
        static const std::string pushed = "pushed";
        const std::string *previous = &pushed;
        for (const std::string &stage : m_order) {
            // A stage that sees nothing (a sink whose packets a probe takes first) is passed over.
            if (m_marks[stage].empty())
                continue;
            double total = 0;
            int count = 0;
            for (const auto &[frame, time] : m_marks[stage]) {
                auto before = m_marks[*previous].find(frame);
                if (before == m_marks[*previous].end())
                    continue;
                total += std::chrono::duration<double, std::micro>(time - before->second).count();
                ++count;
            }
            result.emplace_back(stage, count ? total / count : -1);
            previous = &stage;
        }
        return result;
    }

private:
    void addStage(GstPad *pad, const std::string &name)
    {
        m_order.push_back(name);
        m_names.push_back(std::make_unique<std::pair<StageClock *, std::string>>(this, name));
        gst_pad_add_probe(
            pad, GST_PAD_PROBE_TYPE_BUFFER,
            [](GstPad *, GstPadProbeInfo *info, gpointer data) {
                auto *stage = static_cast<std::pair<StageClock *, std::string> *>(data);
                const GstClockTime pts = GST_BUFFER_PTS(GST_PAD_PROBE_INFO_BUFFER(info));
                if (GST_CLOCK_TIME_IS_VALID(pts))
                    stage->first->mark(stage->second, int((pts + frameDuration / 2) / frameDuration));
                return GST_PAD_PROBE_OK;
            },
            m_names.back().get(), nullptr);
    }

    ReceivePath &m_path;
    std::mutex m_lock;
    std::vector<std::string> m_order;
    std::vector<std::unique_ptr<std::pair<StageClock *, std::string>>> m_names;
    std::map<std::string, std::map<int, Clock::time_point>> m_marks;
    std::map<std::uint32_t, int> m_frameOfTimestamp;
};

void BM_PathStages(benchmark::State &state)
{
    // One frame in flight: the next unit goes in once this one's picture is out, which at frame
    // delay 2 would wait for two more.
    Dav1dDecodeSession::fixFrameDelayOfNewSessions(1);
    const std::optional<BenchInput> input = benchInput(state);
    if (!input)
        return;
    const std::vector<RtpPacket> &packets = input->packets;
    ReceivePath path(input->codec, input->stackH264);
    StageClock stages(path);
    int shown = 0;
    int pass = 0;
    for (auto _ : state) {
        for (int round = 0; round < 4; ++round, ++pass) {
            std::size_t next = 0;
            for (int frame = 0; frame < framesPerPass; ++frame) {
                if (next < packets.size())
                    stages.expect(ReceivePath::timestampOf(packets[next], pass), pass * framesPerPass + frame);
                for (; next < packets.size() && packets[next].frame == frame; ++next)
                    path.push(packets[next], pass, packets.size());
                stages.mark("pushed", pass * framesPerPass + frame);
                if (path.presenter->waitFor(std::size_t(shown + 1), std::chrono::milliseconds(500))) {
                    ++shown;
                    stages.markAt("display layer", pass * framesPerPass + frame, path.presenter->times().back());
                }
            }
            if (round == 0)
                stages.reset(); // warm-up
        }
    }
    double total = 0;
    for (const auto &[stage, microseconds] : stages.breakdown()) {
        state.counters[stage] = microseconds;
        total += std::max(0.0, microseconds);
    }
    state.counters["total"] = total;
}

// Frames due every 1/60 s arrive up to 8 ms late (uniformly) and go through the renderer on its
// own queue to the display layer; the figure is the 99th percentile of how far each present
// interval strays from 1/60 s.
void BM_PresentIntervalUnderJitter(benchmark::State &state)
{
    const bool paced = state.range(0) != 0;
    constexpr int frames = 360;
    constexpr auto nominal = std::chrono::nanoseconds(1'000'000'000 / 60);
    PixelBufferDescription description = describeDecodedPicture(width, height, true, 8, false, 1, 1, 1, false, false);
    auto buffer = std::make_shared<VideoPixelBuffer>(
        description, 8,
        std::vector<std::vector<std::uint8_t>>{std::vector<std::uint8_t>(std::size_t(width) * height, 100),
                                               std::vector<std::uint8_t>(std::size_t(width) * height / 2, 128)},
        std::vector<int>{width, width});
    double p99 = 0;
    for (auto _ : state) {
        auto diagnostics = std::make_shared<VideoPipelineDiagnostics>();
        auto renderer = WebRTCFrameRenderer::create(diagnostics);
        auto presenter = std::make_shared<HoldingPresenter>();
        renderer->setSampleBufferRenderer(presenter);
        renderer->configurePacing(paced, 60);
        std::mt19937 random(23);
        std::uniform_int_distribution<int> lateness(0, 8000);
        const auto start = Clock::now() + std::chrono::milliseconds(5);
        for (int i = 0; i < frames; ++i) {
            std::this_thread::sleep_until(start + i * nominal + std::chrono::microseconds(lateness(random)));
            renderer->renderFrame(RendererVideoFrame{buffer, width, height, std::uint32_t(i * 1500)});
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        renderer->shutdown();
        const auto times = presenter->times();
        std::vector<double> deviations;
        for (std::size_t i = 1; i < times.size(); ++i)
            deviations.push_back(std::abs(std::chrono::duration<double, std::milli>(times[i] - times[i - 1] - nominal).count()));
        std::sort(deviations.begin(), deviations.end());
        p99 = deviations.empty() ? 0 : deviations[std::min(deviations.size() - 1, deviations.size() * 99 / 100)];
        state.counters["shown"] = double(times.size());
    }
    state.counters["p99_deviation_ms"] = p99;
}

// AV1 at 1080p60 as a game server sends it (libaom's real-time mode, detailed moving picture,
// about 20 Mbit/s), one tile or four, arriving every 1/60 s through the whole path. Each frame's
// decode time (decode_*_ms) is a latency: it runs from its last packet going in to its picture
// reaching the track's sinks (what the depacketizer, the decode queue and the decoder, with the
// frame delay it chose, took); the renderer then counts the frames shown. The decoder's own time
// per unit (decoder_call_*, a CallClock's: inside the session's send and receives) is beside it,
// with the CPU time of the whole process per frame: at frame delay 2 a picture comes out when a
// later unit goes in, so its latency is two frame times at least however fast the decoder
// works. Beside it, the decoder alone on the same units at the same pace at frame delay 1, 2 and its own choice: the picture's latency each way, and what
// delay 2 costs (its picture comes out when the unit after the next goes in, so its latency is
// two frame times at least). Through the path, the clip plays over and over from a sender that
// answers a key-frame request by starting it again, so that the delay moves wherever the decoder
// would move it in a session (delay_used, delay_moves); the decoder alone goes through it twice,
// where a delay it chose in the first pass takes effect at the second's key frame. The load
// average is printed with the figures: this machine is shared.
constexpr int realTimeFrames = bench::av1RealTimeFrames;
// The path runs this long at 60 Hz, the clip over and over: 4 s of warm-up, then 30 s measured
// (VELTRANA_AV1_REAL_TIME_SECONDS changes the second).
const int warmUpFrames = 240;
const int measuredFrames = [] {
    const int seconds = qEnvironmentVariableIntValue("VELTRANA_AV1_REAL_TIME_SECONDS");
    return 60 * (seconds > 0 ? seconds : 30);
}();

double percentileOf(std::vector<double> values, double p)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(p * double(values.size())))];
}

double loadAverage()
{
    double load = -1;
    if (FILE *file = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(file, "%lf", &load) != 1)
            load = -1;
        std::fclose(file);
    }
    return load;
}

// Times each frame from its last packet to the track's sinks, and passes it on to the renderer.
class DecodeClock final : public rtc::VideoSink
{
public:
    explicit DecodeClock(ReceivePath &path) : m_path(path)
    {
        path.track->removeSink(path.renderer.get());
        path.track->addSink(this);
    }
    ~DecodeClock() override
    {
        m_path.track->removeSink(this);
        m_path.track->addSink(m_path.renderer.get());
    }
    void pushed(std::uint32_t rtpTimestamp)
    {
        std::lock_guard lock(m_lock);
        m_pushed[rtpTimestamp] = Clock::now();
    }
    void onFrame(const rtc::VideoFrame &frame) override
    {
        {
            std::lock_guard lock(m_lock);
            if (auto it = m_pushed.find(frame.rtpTimestamp); it != m_pushed.end())
                m_milliseconds.push_back(std::chrono::duration<double, std::milli>(Clock::now() - it->second).count());
        }
        m_path.renderer->onFrame(frame);
    }
    [[nodiscard]] std::vector<double> milliseconds()
    {
        std::lock_guard lock(m_lock);
        return m_milliseconds;
    }
    void reset()
    {
        std::lock_guard lock(m_lock);
        m_milliseconds.clear();
    }

private:
    ReceivePath &m_path;
    std::mutex m_lock;
    std::map<std::uint32_t, Clock::time_point> m_pushed;
    std::vector<double> m_milliseconds;
};

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// CPU time of every thread of the process, those that ended too (dav1d's, when a session closes).
double cpuMilliseconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return 1000.0 * double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + 1e-3 * double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

// The decoder's own time for each unit, apart from the picture's latency: how long the thread
// that decodes spends inside the session's send and the receives after it (dav1d_send_data,
// dav1d_get_picture and what our session does around them). At frame delay 1 that is the unit's
// whole decode; at 2 it is mostly the wait for a frame slot while dav1d's threads finish an
// earlier unit. Under one frame time, the decoder keeps a 60 Hz pace, whatever the latency.
class CallClock
{
public:
    void sent(double milliseconds, int frameDelay = 0)
    {
        std::lock_guard lock(m_lock);
        m_units.push_back(milliseconds);
        if (frameDelay) {
            if (m_delay && frameDelay != m_delay)
                ++m_moves;
            m_delay = frameDelay;
            m_unitsAtTwo += frameDelay == 2 ? 1 : 0;
        }
    }
    // The frame delay of the session after the last unit, its moves and units at delay 2 since
    // the last reset.
    [[nodiscard]] int delay()
    {
        std::lock_guard lock(m_lock);
        return m_delay;
    }
    [[nodiscard]] int moves()
    {
        std::lock_guard lock(m_lock);
        return m_moves;
    }
    [[nodiscard]] std::size_t unitsAtTwo()
    {
        std::lock_guard lock(m_lock);
        return m_unitsAtTwo;
    }
    void received(double milliseconds)
    {
        std::lock_guard lock(m_lock);
        if (!m_units.empty())
            m_units.back() += milliseconds;
    }
    [[nodiscard]] std::vector<double> milliseconds()
    {
        std::lock_guard lock(m_lock);
        return m_units;
    }
    void reset()
    {
        std::lock_guard lock(m_lock);
        m_units.clear();
        m_moves = 0;
        m_unitsAtTwo = 0;
    }

private:
    std::mutex m_lock;
    std::vector<double> m_units;
    int m_delay = 0;
    int m_moves = 0;
    std::size_t m_unitsAtTwo = 0;
};

// The path's decoder session, with its calls timed by a CallClock.
class CallTimedSession final : public DecodeSession
{
public:
    CallTimedSession(std::unique_ptr<DecodeSession> inner, std::shared_ptr<CallClock> clock)
        : m_inner(std::move(inner)), m_clock(std::move(clock))
    {
    }
    [[nodiscard]] DecoderBackend backend() const override { return m_inner->backend(); }
    [[nodiscard]] bool acceptsNewFormat() const override { return m_inner->acceptsNewFormat(); }
    [[nodiscard]] bool hardwareRefused() const override { return m_inner->hardwareRefused(); }
    [[nodiscard]] int send(std::span<const std::uint8_t> unit, std::int64_t pts) override
    {
        const auto start = Clock::now();
        const int status = m_inner->send(unit, pts);
        const auto *dav1d = dynamic_cast<const Dav1dDecodeSession *>(m_inner.get());
        m_clock->sent(millisecondsSince(start), dav1d ? dav1d->frameDelay() : 0);
        return status;
    }
    [[nodiscard]] int receive(AVFrame *out) override
    {
        const auto start = Clock::now();
        const int status = m_inner->receive(out);
        m_clock->received(millisecondsSince(start));
        return status;
    }
    void noteSenderSpacing(std::chrono::nanoseconds spacing) override { m_inner->noteSenderSpacing(spacing); }
    [[nodiscard]] bool takeKeyFrameWish() override { return m_inner->takeKeyFrameWish(); }

private:
    std::unique_ptr<DecodeSession> m_inner;
    std::shared_ptr<CallClock> m_clock;
};

// What the decoder alone did at 60 Hz, in milliseconds, for the second pass: each picture's
// latency (from its unit going in), each unit's time inside the session's calls (CallClock's), and
// the CPU time of all threads per unit over both passes.
struct BareDecoderRun
{
    std::vector<double> latency;
    std::vector<double> calls;
    double cpuPerUnit = 0;
    int endedAtDelay = 0;
};

// The decoder alone at 60 Hz, frame delay fixed (1, 2) or its own (0), fed the stream twice as the
// path is (its own choice takes effect at the key frame that opens the second pass).
BareDecoderRun bareDecoderAt60Hz(const std::vector<bench::EncodedUnit> &units, int frameDelay)
{
    BareDecoderRun run;
    const double cpuBefore = cpuMilliseconds();
    Dav1dDecodeSession session(frameDelay);
    AVFrame *picture = av_frame_alloc();
    std::vector<Clock::time_point> sent(2 * units.size());
    const auto take = [&] {
        while (session.receive(picture) == 0) {
            const auto i = std::size_t(picture->pts);
            if (picture->pts >= 0 && i >= units.size() && i < sent.size())
                run.latency.push_back(millisecondsSince(sent[i]));
            av_frame_unref(picture);
        }
    };
    const auto start = Clock::now() + std::chrono::milliseconds(5);
    for (std::size_t i = 0; i < sent.size(); ++i) {
        std::this_thread::sleep_until(start + i * std::chrono::nanoseconds(frameDuration));
        sent[i] = Clock::now();
        session.noteSenderSpacing(std::chrono::nanoseconds(frameDuration));
        (void)session.send(units[i % units.size()], std::int64_t(i));
        take();
        if (i >= units.size())
            run.calls.push_back(millisecondsSince(sent[i]));
    }
    run.endedAtDelay = session.frameDelay();
    (void)session.finish();
    take();
    av_frame_free(&picture);
    run.cpuPerUnit = (cpuMilliseconds() - cpuBefore) / double(sent.size());
    return run;
}

void BM_Av1RealTime(benchmark::State &state)
{
    Dav1dDecodeSession::fixFrameDelayOfNewSessions(0);
    rtc::ensureGstInitialised();
    const int tileColumnsLog2 = int(state.range(0));
    const auto &units = bench::av1RealTimeStream(tileColumnsLog2);
    if (units.size() != std::size_t(realTimeFrames)) {
        state.SkipWithError("encoder unavailable");
        return;
    }
    const std::vector<RtpPacket> packets = packetize(BenchCodec::av1, units);
    std::int64_t bytes = 0;
    for (const auto &unit : units)
        bytes += std::int64_t(unit.size());
    const double loadBefore = loadAverage();
    double shownShare = 0;
    std::vector<double> decode;
    std::vector<double> calls;
    double pathCpuPerFrame = 0;
    int delayMoves = 0, pathDelay = 0, keyFramesSent = 0;
    double unitsAtTwoShare = 0;
    for (auto _ : state) {
        auto callClock = std::make_shared<CallClock>();
        ReceivePath path(BenchCodec::av1, false,
                         [callClock](DecodedCodec codec, const std::vector<DecoderBackend> &chain,
                                     std::vector<DecoderSessionError> *failures) -> std::unique_ptr<DecodeSession> {
                             return std::make_unique<CallTimedSession>(openDecodeSession(codec, chain, failures), callClock);
                         });
        DecodeClock clock(path);
        // A sender that answers a key-frame request with its next picture, as a game server's
        // encoder does: the clip starts again at its key frame. The clip's own key frame comes
        // round every 4 s, where a decoder may move its delay too.
        std::atomic<bool> keyFrameAsked{false};
        GstPad *entry = gst_element_get_static_pad(path.source, "src");
        gst_pad_add_probe(entry, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM, [](GstPad *, GstPadProbeInfo *info, gpointer asked) {
            if (gst_video_event_is_force_key_unit(GST_PAD_PROBE_INFO_EVENT(info)))
                static_cast<std::atomic<bool> *>(asked)->store(true);
            return GST_PAD_PROBE_OK;
        }, &keyFrameAsked, nullptr);
        gst_object_unref(entry);
        std::vector<std::vector<const RtpPacket *>> packetsOfUnit(units.size());
        for (const RtpPacket &packet : packets)
            packetsOfUnit[std::size_t(packet.frame)].push_back(&packet);
        std::uint16_t sequence = 0;
        int sent = 0;
        std::size_t next = 0;
        // The first part warms up (the key frame, the threads, the delay's first choice); the
        // rest is measured.
        for (const int frames : {warmUpFrames, measuredFrames}) {
            const bool measured = frames == measuredFrames;
            clock.reset();
            callClock->reset();
            const double cpuBefore = cpuMilliseconds();
            const std::size_t shownBefore = path.presenter->times().size();
            keyFramesSent = 0;
            const auto start = Clock::now() + std::chrono::milliseconds(5);
            for (int i = 0; i < frames; ++i, ++sent) {
                if (keyFrameAsked.exchange(false) && next != 0) {
                    next = 0;
                    ++keyFramesSent;
                }
                std::this_thread::sleep_until(start + i * std::chrono::nanoseconds(frameDuration));
                const auto timestamp = std::uint32_t(sent * 1500);
                clock.pushed(timestamp);
                for (const RtpPacket *packet : packetsOfUnit[next])
                    path.push(ReceivePath::restamped(*packet, sequence++, timestamp, sent));
                next = (next + 1) % units.size();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (measured) {
                pathCpuPerFrame = (cpuMilliseconds() - cpuBefore) / frames;
                shownShare = double(path.presenter->times().size() - shownBefore) / frames;
                delayMoves = callClock->moves();
                pathDelay = callClock->delay();
                unitsAtTwoShare = double(callClock->unitsAtTwo()) / frames;
            }
        }
        decode = clock.milliseconds();
        calls = callClock->milliseconds();
    }
    const double frameMs = 1000.0 / 60;
    state.counters["shown_pct"] = 100 * shownShare;
    // The path's frame delay at the end, its moves over the measured part (a move is made only at
    // a key frame), the share of units decoded at delay 2 and the key frames the sender was asked for.
    state.counters["delay_used"] = pathDelay;
    state.counters["delay_moves"] = delayMoves;
    state.counters["at_delay2_pct"] = 100 * unitsAtTwoShare;
    state.counters["key_frames_asked"] = keyFramesSent;
    state.counters["decode_p50_ms"] = percentileOf(decode, 0.5);
    state.counters["decode_p99_ms"] = percentileOf(decode, 0.99);
    state.counters["p99_frame_times"] = percentileOf(decode, 0.99) / frameMs;
    state.counters["decoder_call_p50_ms"] = percentileOf(calls, 0.5);
    state.counters["decoder_call_p99_ms"] = percentileOf(calls, 0.99);
    state.counters["decoder_call_p99_frame_times"] = percentileOf(calls, 0.99) / frameMs;
    state.counters["path_cpu_ms_per_frame"] = pathCpuPerFrame;
    std::map<int, double> medians;
    for (const int delay : {1, 2, 0}) {
        const BareDecoderRun alone = bareDecoderAt60Hz(units, delay);
        const std::string name = delay ? "delay" + std::to_string(delay) : std::string("chosen");
        medians[delay] = percentileOf(alone.latency, 0.5);
        state.counters[name + "_p50_ms"] = medians[delay];
        state.counters[name + "_p99_ms"] = percentileOf(alone.latency, 0.99);
        state.counters[name + "_shown_pct"] = 100.0 * double(alone.latency.size()) / double(units.size());
        state.counters[name + "_call_p99_ms"] = percentileOf(alone.calls, 0.99);
        state.counters[name + "_cpu_ms_per_frame"] = alone.cpuPerUnit;
        if (!delay)
            state.counters["chosen_delay"] = alone.endedAtDelay;
    }
    // What delay 2 costs in latency, where delay 1 keeps up (elsewhere delay 1's own figure grows
    // with the queue it falls behind by).
    state.counters["delay2_extra_ms"] = medians[2] - medians[1];
    state.counters["delay2_extra_frames"] = (medians[2] - medians[1]) / frameMs;
    state.counters["mbit_per_s"] = double(bytes) * 8 * 60 / double(units.size()) / 1e6;
    state.counters["load_before"] = loadBefore;
    state.counters["load_after"] = loadAverage();
}

// Every codec, and H.264 once more through GStreamer's own elements; one pass of several rounds.
void perCodec(benchmark::internal::Benchmark *benchmark)
{
    benchmark->ArgNames({"codec"})
        ->Arg(int(BenchCodec::h264))
        ->Arg(int(BenchCodec::h265))
        ->Arg(int(BenchCodec::av1))
        ->Arg(3)
        ->Iterations(1)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
}

} // namespace

BENCHMARK(BM_PathVersusDecoder)->Apply(perCodec);
BENCHMARK(BM_PathStages)->Apply(perCodec);
BENCHMARK(BM_Av1RealTime)->ArgNames({"tile_columns_log2"})->Arg(0)->Arg(2)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PresentIntervalUnderJitter)->ArgNames({"paced"})->Arg(0)->Arg(1)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    // The render queue is a thread with a Qt event loop, and wants an application object.
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
