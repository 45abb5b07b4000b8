#include "tests/e2e/CloudGameHarness.h"
#include "tests/e2e/loss/LossyNetwork.h"

#include "tests/rtc/e2e/LoopbackHarness.h"
#include "tests/support/TaskTesting.h"

#include <QElapsedTimer>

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
        return options;
    }
};

// 5% of the packets lost each way and 30 ± 10 ms of delay: lost video packets come back by
// retransmission, so the stream keeps its rate and no picture shows damage.
TEST_P(LossyStream, keepsItsRateAndCleanPicturesUnderLossAndDelay)
{
    CloudGameHarness game(options());
    ASSERT_NO_FATAL_FAILURE(game.signIn());
    ASSERT_NO_FATAL_FAILURE(game.readAccount());
    ASSERT_NO_FATAL_FAILURE(game.createAndWaitForSeat());
    ASSERT_NO_FATAL_FAILURE(game.connectStream());
    ASSERT_NO_FATAL_FAILURE(game.receiveVideo());

    std::unique_ptr<LossyNetwork> network;
    try {
        network = std::make_unique<LossyNetwork>(LossyNetwork::Shape{});
    } catch (const std::exception &error) {
        FAIL() << "no lossy path: " << error.what();
    }
    // Let the jitter buffers take in the new delay before the count starts.
    rtc::testing::settle(std::chrono::seconds(1));

    const long long first = game.shownPictures();
    QElapsedTimer clock;
    clock.start();
    int samples = 0;
    std::vector<std::string> damaged;
    while (clock.elapsed() < 10000) {
        rtc::testing::settle(std::chrono::milliseconds(250));
        const QColor band = game.bandColour();
        ++samples;
        if (band.green() < 200 || band.red() > 60 || band.blue() > 60)
            damaged.push_back(std::to_string(clock.elapsed()) + " ms: " + band.name().toStdString());
    }
    const double rate = double(game.shownPictures() - first) * 1000.0 / double(clock.elapsed());

    const auto report = testing::runSync(game.controller()->peerConnection()->getStats(), std::chrono::seconds(5));
    const double nacks = inboundVideoFigure(report, "nackCount");
    const auto server = game.service().signaling().peer();
    ASSERT_TRUE(server);
    const auto retransmissions = server->retransmissions();
    const long long dropped = network->droppedPackets();
    const long long delayed = network->delayedPackets();
    std::fprintf(stderr,
                 "%s under loss: %.1f pictures/s, %zu of %d band samples damaged; %lld packets dropped, %lld delayed; "
                 "NACKs sent %.0f, retransmission requests %lld, packets retransmitted %lld; key-frame requests %d\n",
                 GetParam().name, rate, damaged.size(), samples, dropped, delayed, nacks, retransmissions.requests,
                 retransmissions.packets, server->keyFrameRequests());
    network.reset();

    EXPECT_GE(rate, 25.0) << "pictures arrive too slowly under loss";
    EXPECT_TRUE(damaged.empty()) << damaged.size() << " damaged band samples, first " << damaged.front();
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
INSTANTIATE_TEST_SUITE_P(Codecs, LossyStream, ::testing::Values(CodecCase{"H264"}, CodecCase{"H265"}), codecName);
// Not yet steady, though its pictures stay clean and retransmissions work: the test server's AV1
// encoder (the only one GStreamer 1.22 has here) ignores key-frame requests, so a packet lost for
// good costs the jitter buffer's whole wait and then up to its next key frame (a third of a
// second). On a loaded machine ten runs came out at 25.6-30.2 pictures/s: too close to the bound.
INSTANTIATE_TEST_SUITE_P(DISABLED_Codecs, LossyStream, ::testing::Values(CodecCase{"AV1"}), codecName);

} // namespace
} // namespace veltrana::e2e
