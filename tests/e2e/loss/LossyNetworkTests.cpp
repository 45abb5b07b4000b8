#include "tests/e2e/CloudGameHarness.h"
#include "tests/e2e/loss/LossyNetwork.h"

#include "tests/rtc/e2e/LoopbackHarness.h"
#include "tests/support/TaskTesting.h"

#include <QElapsedTimer>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

#include <unistd.h>

extern const bool veltranaRtcPrivateNetwork;

namespace veltrana::e2e {
namespace {

struct CodecCase
{
    const char *name;
};

void PrintTo(const CodecCase &codec, std::ostream *out)
{
    *out << codec.name;
}

// The largest figure of the client's inbound video streams (the RTX stream is one of them).
double inboundVideoFigure(const rtc::StatsReport &report, const char *name)
{
    double largest = -1;
    for (const auto &[id, entry] : report)
        if (entry.type == "inbound-rtp" && entry.text("kind") && *entry.text("kind") == "video")
            if (const double *value = entry.number(name))
                largest = std::max(largest, *value);
    return largest;
}

// What a stretch of the stream looked like on screen.
struct StreamFigures
{
    double seconds = 0;
    long long shown = 0; // new pictures the window took
    int freezes = 0; // gaps of more than freezeGap between new pictures
    double longestGapMs = 0;
    int keyFrameRequests = 0; // that reached the server
    long long fullBufferDrops = 0; // datagrams a socket's full receive buffer dropped
    int bandSamples = 0;
    std::vector<std::string> damaged; // band samples off its green

    [[nodiscard]] double rate() const { return seconds > 0 ? double(shown) / seconds : 0; }
};

constexpr auto freezeGap = std::chrono::milliseconds(200);

// The namespace's count of UDP datagrams dropped because a socket's receive buffer was full
// ("RcvbufErrors"): loss the path's rules did not make, and which no figure of theirs shows.
long long fullBufferDrops()
{
    std::ifstream snmp("/proc/self/net/snmp");
    std::vector<std::string> names;
    for (std::string line; std::getline(snmp, line);) {
        if (line.rfind("Udp: ", 0) != 0)
            continue;
        std::istringstream fields(line.substr(5));
        std::vector<std::string> row{std::istream_iterator<std::string>(fields), std::istream_iterator<std::string>()};
        if (names.empty()) {
            names = std::move(row);
            continue;
        }
        const auto at = std::find(names.begin(), names.end(), "RcvbufErrors");
        if (at != names.end() && std::size_t(at - names.begin()) < row.size())
            return std::stoll(row[std::size_t(at - names.begin())]);
    }
    return 0;
}

// Watches the stream for `length`: the window's own upload times give the pictures shown and the
// freezes between them, the server its key-frame requests, and the fixed band a sample every
// quarter second.
StreamFigures watch(CloudGameHarness &game, std::chrono::milliseconds length)
{
    using clock = std::chrono::steady_clock;
    StreamFigures figures;
    const auto server = game.service().signaling().peer();
    const int requests = server ? server->keyFrameRequests() : 0;
    const long long drops = fullBufferDrops();
    const auto from = clock::now();
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < length.count()) {
        rtc::testing::settle(std::chrono::milliseconds(250));
        const QColor band = game.bandColour();
        ++figures.bandSamples;
        if (band.green() < 200 || band.red() > 60 || band.blue() > 60)
            figures.damaged.push_back(std::to_string(elapsed.elapsed()) + " ms: " + band.name().toStdString());
    }
    const auto to = clock::now();
    figures.seconds = std::chrono::duration<double>(to - from).count();
    figures.keyFrameRequests = server ? server->keyFrameRequests() - requests : 0;
    figures.fullBufferDrops = fullBufferDrops() - drops;
    auto previous = from;
    const auto gap = [&](clock::time_point next) {
        const auto length = next - previous;
        figures.longestGapMs = std::max(figures.longestGapMs, std::chrono::duration<double, std::milli>(length).count());
        if (length > freezeGap)
            ++figures.freezes;
        previous = next;
    };
    for (const auto time : game.streamWindow()->uploadTimes())
        if (time > from && time <= to) {
            ++figures.shown;
            gap(time);
        }
    gap(to);
    return figures;
}

// The video's first NACKs against what the path did to the video: a packet the path delivered
// anyway was only reordered, and its request a retransmission sent for nothing.
struct RequestFigures
{
    long long videoPackets = 0; // sent while the path was lossy, delivered or not
    long long videoLost = 0;
    long long firstRequests = 0; // distinct video packets that NACKs named
    long long onlyReordered = 0; // of those, packets the path delivered
    long long askedBeforeArrival = 0; // of those, asked for before they came to the client
    long long lostUnasked = 0;
    // Of the packets only reordered: how long the path held them, and how long after they came a
    // NACK for them reached the server (negative: before).
    std::vector<double> reorderedDelayMs;
    std::vector<double> requestAfterArrivalMs;
};

double percentile(std::vector<double> values, int percent)
{
    if (values.empty())
        return 0;
    const auto at = values.begin() + std::ptrdiff_t((values.size() - 1) * std::size_t(percent) / 100);
    std::nth_element(values.begin(), at, values.end());
    return *at;
}

RequestFigures requestFigures(const std::vector<LossyNetwork::PassedRtp> &passed,
                              const std::vector<rtc::testing::LoopbackServerPeer::NackedPacket> &nacked, std::uint32_t video)
{
    using clock = std::chrono::steady_clock;
    RequestFigures figures;
    std::vector<const LossyNetwork::PassedRtp *> packets;
    for (const auto &packet : passed)
        if (packet.ssrc == video)
            packets.push_back(&packet);
    if (packets.empty())
        return figures;
    std::sort(packets.begin(), packets.end(), [](const auto *a, const auto *b) { return a->queuedAt < b->queuedAt; });
    // Packets still on the path when the trace was read count as neither delivered nor lost.
    const clock::time_point cutoff = packets.back()->queuedAt - std::chrono::milliseconds(200);
    const std::uint16_t first = packets.front()->sequence;
    const auto offset = [first](std::uint16_t sequence) { return long(std::uint16_t(sequence - first)); };
    long last = -1;
    std::map<long, const LossyNetwork::PassedRtp *> delivered;
    for (const auto *packet : packets) {
        if (packet->queuedAt > cutoff)
            break;
        last = std::max(last, offset(packet->sequence));
        delivered.emplace(offset(packet->sequence), packet);
    }
    figures.videoPackets = last + 1;
    figures.videoLost = figures.videoPackets - long(delivered.size());
    std::set<long> asked;
    for (const auto &request : nacked) {
        const long at = offset(request.sequence);
        if (request.ssrc != video || at > last || !asked.insert(at).second)
            continue;
        ++figures.firstRequests;
        const auto found = delivered.find(at);
        if (found == delivered.end())
            continue;
        ++figures.onlyReordered;
        const auto *packet = found->second;
        figures.reorderedDelayMs.push_back(std::chrono::duration<double, std::milli>(packet->releasedAt - packet->queuedAt).count());
        const double after = std::chrono::duration<double, std::milli>(request.firstAt - packet->releasedAt).count();
        figures.requestAfterArrivalMs.push_back(after);
        // The request crossed the path back, 20 ms at the least.
        if (after < 20.0)
            ++figures.askedBeforeArrival;
    }
    for (long at = 0; at <= last; ++at)
        if (!delivered.contains(at) && !asked.contains(at))
            ++figures.lostUnasked;
    return figures;
}

class LossyStream : public ::testing::TestWithParam<CodecCase>
{
protected:
    void SetUp() override
    {
        // The rules would change the host's own network outside a namespace of ours.
        if (!veltranaRtcPrivateNetwork || geteuid() != 0)
            GTEST_SKIP() << "needs root in a private network namespace";
    }

    static FakeGFNServiceOptions options()
    {
        FakeGFNServiceOptions options;
        options.videoCodec = QString::fromLatin1(GetParam().name);
        options.pendingPolls = 0;
        options.pollIntervalSeconds = 0;
        options.httpsPort = 443;
        // What a game server sends: 1080p at 60 pictures a second, 20 Mbit/s.
        options.video = FakeVideoOptions::realistic();
        return options;
    }
};

// 5% of the packets lost each way and 30 ± 10 ms of delay: lost video packets come back by
// retransmission, so the stream keeps its rate and no picture shows damage. The same stream
// without loss first, on the same machine, is the measure for what the loss costs.
TEST_P(LossyStream, keepsItsRateAndCleanPicturesUnderLossAndDelay)
{
    CloudGameHarness game(options());
    ASSERT_NO_FATAL_FAILURE(game.signIn());
    ASSERT_NO_FATAL_FAILURE(game.readAccount());
    ASSERT_NO_FATAL_FAILURE(game.createAndWaitForSeat());
    ASSERT_NO_FATAL_FAILURE(game.connectStream());
    ASSERT_NO_FATAL_FAILURE(game.receiveVideo());
    const auto server = game.service().signaling().peer();
    ASSERT_TRUE(server);

    const StreamFigures lossless = watch(game, std::chrono::seconds(10));
    // AV1 decodes in software here, with little room to spare at 1080p60: a machine whose decoder
    // already falls behind without loss (late pictures dropped, key frames asked for) cannot tell
    // the path's recovery from its own slowness.
    if (std::string_view(GetParam().name) == "AV1") {
        const auto streamed = game.service().signaling().streamedClip();
        const int fps = streamed ? streamed->framesPerSecond : 60;
        if (lossless.keyFrameRequests > 0 || lossless.freezes > 0 || lossless.rate() < 0.9 * fps)
            GTEST_SKIP() << "this machine does not decode the AV1 stream in real time without loss: "
                         << lossless.rate() << " pictures/s of " << fps << ", " << lossless.freezes << " freezes, "
                         << lossless.keyFrameRequests << " key-frame requests";
    }

    std::string failure;
    std::unique_ptr<LossyNetwork> network = LossyNetwork::start(LossyNetwork::Shape{}, failure);
    ASSERT_TRUE(network) << "no lossy path: " << failure;
    // Let the jitter buffers take in the new delay before the count starts.
    rtc::testing::settle(std::chrono::seconds(1));
    const StreamFigures lossy = watch(game, std::chrono::seconds(10));

    const auto report = testing::runSync(game.controller()->peerConnection()->getStats(), std::chrono::seconds(5));
    const double nacks = inboundVideoFigure(report, "nackCount");
    const auto retransmissions = server->retransmissions();
    const long long dropped = network->droppedPackets();
    const long long delayed = network->delayedPackets();
    const auto videoSsrc = server->videoSsrc();
    const RequestFigures requests = requestFigures(network->passedRtp(), server->nackedPackets(), videoSsrc.value_or(0));
    const auto clip = game.service().signaling().streamedClip();
    std::fprintf(stderr, "%s %dx%d at %d pictures/s, %d kbit/s\n", GetParam().name, clip ? clip->width : 0,
                 clip ? clip->height : 0, clip ? clip->framesPerSecond : 0, clip ? clip->bitrateKbps : 0);
    for (const auto &[name, figures] : {std::pair{"lossless", &lossless}, std::pair{"under loss", &lossy}})
        std::fprintf(stderr,
                     "%s %s: %.1f pictures/s (%lld in %.1f s, %.0f%% of lossless), %d freezes over %lld ms "
                     "(longest gap %.0f ms), %d key-frame requests, %zu of %d band samples damaged, %lld datagrams dropped "
                     "by full socket buffers\n",
                     GetParam().name, name, figures->rate(), figures->shown, figures->seconds,
                     lossless.rate() > 0 ? 100.0 * figures->rate() / lossless.rate() : 0.0, figures->freezes,
                     static_cast<long long>(freezeGap.count()), figures->longestGapMs, figures->keyFrameRequests,
                     figures->damaged.size(), figures->bandSamples, figures->fullBufferDrops);
    std::fprintf(stderr,
                 "%s under loss: %lld packets dropped, %lld delayed; NACKs sent %.0f, retransmission requests %lld, "
                 "packets retransmitted %lld\n",
                 GetParam().name, dropped, delayed, nacks, retransmissions.requests, retransmissions.packets);
    std::fprintf(stderr,
                 "%s under loss: %lld first NACKs for %lld of %lld video packets lost (%lld lost never asked for); "
                 "%lld for packets only reordered (%lld asked for before they came), held %.1f/%.1f/%.1f ms "
                 "(median/95th/max) on the path, asked for %.1f/%.1f ms (median/5th) after they came\n",
                 GetParam().name, requests.firstRequests, requests.videoLost, requests.videoPackets, requests.lostUnasked,
                 requests.onlyReordered, requests.askedBeforeArrival, percentile(requests.reorderedDelayMs, 50),
                 percentile(requests.reorderedDelayMs, 95), percentile(requests.reorderedDelayMs, 100),
                 percentile(requests.requestAfterArrivalMs, 50), percentile(requests.requestAfterArrivalMs, 5));
    network.reset();

    EXPECT_TRUE(lossless.damaged.empty()) << lossless.damaged.size() << " damaged band samples without loss, first "
                                          << lossless.damaged.front();
    EXPECT_GE(lossy.rate(), 25.0) << "pictures arrive too slowly under loss";
    // A key frame's burst overflowed the client's socket at the default buffer: loss on top of the
    // path's, in runs of packets, and without loss too.
    EXPECT_EQ(lossless.fullBufferDrops, 0) << "datagrams dropped by a full receive buffer without loss";
    EXPECT_EQ(lossy.fullBufferDrops, 0) << "datagrams dropped by a full receive buffer under loss";
    // Retransmission, not key frames, brings the stream through: nine pictures in ten of what the
    // same stream showed without loss, at most one freeze and one key-frame request in the ten
    // seconds. (H.264 froze 0-2 times while SRTP refused the packets a reordered key frame put
    // behind its replay window; since, H.264 and H.265 make none on a quiet machine.)
    EXPECT_LE(lossy.freezes, 1) << "longest gap " << lossy.longestGapMs << " ms";
    EXPECT_LE(lossy.keyFrameRequests, 1);
    EXPECT_GE(lossy.rate(), 0.9 * lossless.rate()) << "pictures shown under loss, against the lossless run";
    // Packets the path only reordered are not asked for: requests stay within a few times the
    // losses (every one was asked for 12-13 times when three reordered packets sent a NACK).
    EXPECT_LT(retransmissions.requests, 6 * dropped) << "retransmission requests against packets lost";
    // The first NACK waits out the late tail of the path's packets, so fewer of its requests name a
    // packet the path only held back than name one it lost. (Waiting out one packet in twenty, on
    // this path that reorders nearly every packet, asked for half to two and a half times as
    // many reordered packets as lost ones; one in a hundred, a tenth to two thirds as many.)
    EXPECT_LT(requests.onlyReordered, requests.videoLost) << "first NACKs for packets the path only reordered, against video packets lost";
    EXPECT_TRUE(lossy.damaged.empty()) << lossy.damaged.size() << " damaged band samples, first " << lossy.damaged.front();
    EXPECT_GT(dropped, 0) << "the drop rule matched nothing";
    EXPECT_GT(delayed, 0) << "no packet went through the delay queue";
    EXPECT_GT(retransmissions.requests, 0) << "no NACK reached the server";
    EXPECT_GT(retransmissions.packets, 0) << "the server retransmitted nothing";
    EXPECT_GT(nacks, 0) << "the client's statistics count no NACK";
    // The audio offers no NACK: asking for its packets would only crowd the video's requests.
    EXPECT_EQ(server->nackedStreams().size(), 1u) << "NACKs named streams besides the video";
    ASSERT_NO_FATAL_FAILURE(game.leave());
}

const auto codecName = [](const ::testing::TestParamInfo<CodecCase> &info) { return std::string(info.param.name); };
INSTANTIATE_TEST_SUITE_P(Codecs, LossyStream, ::testing::Values(CodecCase{"H264"}, CodecCase{"H265"}, CodecCase{"AV1"}),
                         codecName);

} // namespace
} // namespace veltrana::e2e
