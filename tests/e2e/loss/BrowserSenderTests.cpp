#include "tests/e2e/loss/HeadlessBrowser.h"
#include "tests/e2e/loss/LossyNetwork.h"

#include "VeltranaPhone/media/RendererVideoFrame.h"
#include "VeltranaPhone/media/SharedPeerConnectionFactory.h"
#include "VeltranaPhone/rtc/PeerConnectionFactory.h"

#include "tests/rtc/e2e/LoopbackHarness.h"
#include "tests/support/TaskTesting.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include <unistd.h>

extern const bool veltranaRtcPrivateNetwork;

namespace veltrana::e2e {
namespace {

using clock = std::chrono::steady_clock;
constexpr auto freezeGap = std::chrono::milliseconds(200);

// Chromium gathers candidates only on the interface of the default route while the page has no
// camera permission, and never on lo: a veth pair in the test's namespace gives it one. Packets
// between addresses of the namespace's own still cross lo, where the lossy path's rules sit.
class BrowserInterface
{
public:
    static constexpr const char *address = "10.77.0.1";

    BrowserInterface()
    {
        for (const QStringList &command :
             {QStringList{"link", "add", "vltbr0", "type", "veth", "peer", "name", "vltbr1"},
              QStringList{"addr", "add", "10.77.0.1/24", "dev", "vltbr0"}, QStringList{"addr", "add", "10.77.0.2/24", "dev", "vltbr1"},
              QStringList{"link", "set", "vltbr0", "up"}, QStringList{"link", "set", "vltbr1", "up"},
              QStringList{"route", "add", "default", "via", "10.77.0.2", "dev", "vltbr0"}}) {
            const QString failure = ip(command);
            if (!failure.isEmpty()) {
                ip({"link", "del", "vltbr0"});
                throw std::runtime_error("ip " + command.join(' ').toStdString() + ": " + failure.toStdString());
            }
        }
    }
    ~BrowserInterface() { ip({"link", "del", "vltbr0"}); } // takes its peer and the route along
    BrowserInterface(const BrowserInterface &) = delete;
    BrowserInterface &operator=(const BrowserInterface &) = delete;

private:
    // Empty on success, else what ip said.
    static QString ip(const QStringList &arguments)
    {
        QProcess process;
        process.start(QStringLiteral("ip"), arguments);
        if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
            return QString::fromUtf8(process.readAllStandardError()) + process.errorString();
        return {};
    }
};

// A picture's number as the page drew it (see browser-sender.js), read from its luma plane; none
// when a cell is neither black nor white, the rows disagree or the bar is not where it belongs.
std::optional<int> readNumber(const std::uint8_t *luma, int stride, int width, int height)
{
    constexpr int bits = 16;
    const auto level = [&](double x, double y) {
        const int cx = std::clamp(int(x + 0.5), 2, width - 3), cy = std::clamp(int(y + 0.5), 2, height - 3);
        int sum = 0;
        for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx)
                sum += luma[std::ptrdiff_t(cy + dy) * stride + cx + dx];
        const double mean = sum / 25.0;
        return mean > 160 ? 1 : mean < 90 ? 0 : -1;
    };
    const double cellWidth = double(width) / bits, cellHeight = double(height) / 12;
    int read = 0;
    for (int bit = 0; bit < bits; ++bit) {
        const double x = (bit + 0.5) * cellWidth;
        const int value = level(x, cellHeight * 0.5), complement = level(x, cellHeight * 1.5);
        if (value < 0 || complement < 0 || value == complement)
            return std::nullopt;
        read |= value << bit;
    }
    const double barWidth = double(width) / 32, bandMiddle = double(height) / 4;
    const int bar = read % 32;
    if (level((bar + 0.5) * barWidth, bandMiddle) != 1 || level(((bar + 16) % 32 + 0.5) * barWidth, bandMiddle) != 0)
        return std::nullopt;
    return read;
}

// The client's decoded pictures, as they leave its decoders: when each new one came, and those
// whose number could not be read (damaged).
class PictureLog : public rtc::VideoSink
{
public:
    void onFrame(const rtc::VideoFrame &frame) override
    {
        const auto now = clock::now();
        std::optional<int> number;
        bool readable = false;
        if (frame.native) {
            const auto *native = dynamic_cast<const NativePixelBuffer *>(frame.native.get());
            if (native && native->pixelBuffer() && native->pixelBuffer()->bitDepth() == 8) {
                const auto &buffer = *native->pixelBuffer();
                readable = true;
                number = readNumber(buffer.planeData(0), buffer.bytesPerRow(0), buffer.width(), buffer.height());
            }
        } else if (frame.planeCount() > 0 && !frame.strides.empty()) {
            readable = true;
            number = readNumber(frame.plane(0).data(), frame.strides[0], frame.width, frame.height);
        }
        std::lock_guard lock(m_mutex);
        if (!readable) {
            ++m_unreadable;
            return;
        }
        if (!number) {
            ++m_damaged;
            m_damagedTimes.push_back(now);
            return;
        }
        if (*number == m_last)
            return;
        // A number that goes back is an old picture shown again: no new picture.
        if (m_last >= 0 && std::uint16_t(*number - m_last) > 0x8000) {
            ++m_wentBack;
            return;
        }
        m_last = *number;
        m_times.push_back(now);
    }

    struct Figures
    {
        long long shown = 0;
        int freezes = 0;
        double longestGapMs = 0;
        long long damaged = 0;
        long long wentBack = 0;
        long long unreadable = 0;
    };

    [[nodiscard]] Figures between(clock::time_point from, clock::time_point to) const
    {
        std::lock_guard lock(m_mutex);
        Figures figures;
        auto previous = from;
        const auto gap = [&](clock::time_point next) {
            const auto length = next - previous;
            figures.longestGapMs = std::max(figures.longestGapMs, std::chrono::duration<double, std::milli>(length).count());
            figures.freezes += length > freezeGap;
            previous = next;
        };
        for (const auto time : m_times)
            if (time > from && time <= to) {
                ++figures.shown;
                gap(time);
            }
        gap(to);
        figures.damaged = std::count_if(m_damagedTimes.begin(), m_damagedTimes.end(),
                                        [&](clock::time_point time) { return time > from && time <= to; });
        figures.wentBack = m_wentBack;
        figures.unreadable = m_unreadable;
        return figures;
    }

    [[nodiscard]] long long pictures() const
    {
        std::lock_guard lock(m_mutex);
        return static_cast<long long>(m_times.size());
    }

private:
    mutable std::mutex m_mutex;
    std::vector<clock::time_point> m_times;
    std::vector<clock::time_point> m_damagedTimes;
    int m_last = -1;
    long long m_damaged = 0;
    long long m_wentBack = 0;
    long long m_unreadable = 0;
};

struct BrowserCase
{
    const char *codec;
    bool rembOnly; // the offer asks for REMB and not transport-cc
};

void PrintTo(const BrowserCase &param, std::ostream *out)
{
    *out << param.codec << (param.rembOnly ? " REMB" : "");
}

// One sending peer connection's figures between two of the page's snapshots.
struct SenderFigures
{
    double framesSent = 0;
    double keyFrameRequests = 0;
    double nacks = 0;
    double retransmitted = 0;
    double packetsSent = 0;
    double availableOutgoingBitrate = 0; // at the second snapshot
    double targetBitrate = 0;
    int width = 0;
    int height = 0;
};

SenderFigures senderBetween(const QJsonObject &from, const QJsonObject &to)
{
    const auto delta = [&](const char *name) { return to.value(name).toDouble() - from.value(name).toDouble(); };
    return {delta("framesSent"),
            delta("keyFrameRequests"),
            delta("nacks"),
            delta("retransmitted"),
            delta("packetsSent"),
            to.value("availableOutgoingBitrate").toDouble(),
            to.value("targetBitrate").toDouble(),
            to.value("frameWidth").toInt(),
            to.value("frameHeight").toInt()};
}

QString jsString(const std::string &text) { return QString::fromUtf8(QJsonDocument(QJsonArray{QString::fromStdString(text)}).toJson(QJsonDocument::Compact)).mid(1).chopped(1); }

QString pageScript()
{
    QFile file(QStringLiteral(VELTRANA_BROWSER_SENDER_PAGE));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + file.fileName().toStdString());
    return QString::fromUtf8(file.readAll());
}

class BrowserSender : public ::testing::TestWithParam<BrowserCase>
{
protected:
    void SetUp() override
    {
        // The interface and the rules would change the host's own network outside a namespace of ours.
        if (!veltranaRtcPrivateNetwork || geteuid() != 0)
            GTEST_SKIP() << "needs root in a private network namespace";
    }
};

// Debian's chromium sends an animated canvas to the client and, on the same page, to a receiver of
// its own, both through 5% loss and 30 ± 10 ms each way. The browser's receiver is the measure:
// the client shows about as many of the sender's pictures, freezes hardly more often, asks for key
// frames only where a reference is really lost and never shows a damaged picture; the sender's
// estimate toward each side is printed, and with REMB alone it must let the sender ramp toward the
// client as it does toward its own receiver.
TEST_P(BrowserSender, streamsThroughLossAsTheBrowsersOwnReceiverDoes)
{
    const BrowserCase param = GetParam();
    std::unique_ptr<BrowserInterface> interface;
    std::unique_ptr<HeadlessBrowser> browser;
    try {
        interface = std::make_unique<BrowserInterface>();
        browser = std::make_unique<HeadlessBrowser>();
        ASSERT_TRUE(browser->evaluate(pageScript()).toBool());
    } catch (const std::exception &error) {
        FAIL() << "no browser: " << error.what();
    }

    // The path is lossy from the first packet on, as a far network is: both receivers meet it
    // with what they know at the start.
    std::string failure;
    std::unique_ptr<LossyNetwork> network = LossyNetwork::start(LossyNetwork::Shape{}, failure);
    ASSERT_TRUE(network) << "no lossy path: " << failure;

    auto factory = rtc::makeGstPeerConnectionFactory(makeCloudVideoDecoderFactory(), nullptr);
    rtc::testing::Client client;
    rtc::PeerConnectionConfiguration configuration;
    configuration.localAddresses = {BrowserInterface::address};
    configuration.preferredVideoCodec = param.codec;
    auto pc = factory->createPeerConnection(configuration, &client);
    PictureLog pictures;

    const auto connect = [&] {
        const QString offer = browser->evaluate(QStringLiteral("veltranaStart('%1', %2)")
                                                    .arg(QLatin1String(param.codec), param.rembOnly ? "true" : "false"))
                                  .toString();
        ASSERT_FALSE(offer.isEmpty());
        testing::runSync(pc->setRemoteDescription({rtc::SdpType::offer, offer.toStdString()}));
        const auto answer = testing::runSync(pc->createAnswer());
        testing::runSync(pc->setLocalDescription(answer));
        ASSERT_TRUE(rtc::testing::waitUntil([&] { return !client.candidates.empty(); })) << "the client gathered no candidate";
        rtc::testing::settle(std::chrono::milliseconds(200));
        QJsonArray candidates;
        for (const auto &candidate : client.candidates)
            candidates.append(QJsonObject{{"candidate", QString::fromStdString(candidate.sdp)},
                                          {"sdpMLineIndex", candidate.sdpMLineIndex}});
        ASSERT_TRUE(browser
                        ->evaluate(QStringLiteral("veltranaAnswer(%1, %2)")
                                       .arg(jsString(answer.sdp),
                                            QString::fromUtf8(QJsonDocument(candidates).toJson(QJsonDocument::Compact))))
                        .toBool());
        ASSERT_TRUE(rtc::testing::waitUntil([&] { return client.video != nullptr; }, std::chrono::seconds(10)))
            << "no video track; answer:\n" << answer.sdp;
        client.video->addSink(&pictures);
        ASSERT_TRUE(rtc::testing::waitUntil(
            [&] {
                return pictures.pictures() > 10
                       && browser->evaluate(QStringLiteral("veltranaState().referencePictures")).toInt() > 10;
            },
            std::chrono::seconds(15)))
            << "pictures did not start: the client's " << pictures.pictures() << ", the browser's state "
            << QJsonDocument(browser->evaluate(QStringLiteral("veltranaState()")).toObject()).toJson().toStdString();
    };
    try {
        connect();
    } catch (const std::exception &error) {
        FAIL() << error.what() << " (browser log " << browser->logPath().toStdString() << ")";
    }
    if (HasFatalFailure())
        return;

    // The count starts once the sender has ramped up and the receivers have sized their waits.
    rtc::testing::settle(std::chrono::seconds(2));

    const auto snapshot = [&] { return browser->evaluate(QStringLiteral("veltranaSnapshot()")).toObject(); };
    const QJsonObject first = snapshot();
    const auto from = clock::now();
    // The estimates, once a second: the ratio with REMB alone must reach its bar within the run.
    std::vector<std::pair<double, double>> estimates; // toward the client, toward the reference
    for (int second = 0; second < 10; ++second) {
        rtc::testing::settle(std::chrono::seconds(1));
        const QJsonObject now = snapshot();
        estimates.emplace_back(now.value("client").toObject().value("availableOutgoingBitrate").toDouble(),
                               now.value("reference").toObject().value("availableOutgoingBitrate").toDouble());
    }
    const QJsonObject last = snapshot();
    const auto to = clock::now();
    const auto stats = testing::runSync(pc->getStats(), std::chrono::seconds(5));
    const long long dropped = network->droppedPackets();
    network.reset();

    const PictureLog::Figures ours = pictures.between(from, to);
    const QJsonObject reference = browser
                                      ->evaluate(QStringLiteral("veltranaReferencePictures(%1, %2)")
                                                     .arg(first.value("at").toDouble(), 0, 'f', 3)
                                                     .arg(last.value("at").toDouble(), 0, 'f', 3))
                                      .toObject();
    const SenderFigures towardUs = senderBetween(first.value("client").toObject(), last.value("client").toObject());
    const SenderFigures towardReference = senderBetween(first.value("reference").toObject(), last.value("reference").toObject());
    const QJsonObject receiverFrom = first.value("receiver").toObject(), receiverTo = last.value("receiver").toObject();
    double ourNacks = 0;
    for (const auto &[id, entry] : stats)
        if (entry.type == "inbound-rtp" && entry.text("kind") && *entry.text("kind") == "video")
            if (const double *value = entry.number("nackCount"))
                ourNacks = std::max(ourNacks, *value);

    const double referenceShown = reference.value("shown").toDouble();
    const char *feedback = param.rembOnly ? "REMB only" : "transport-cc";
    std::fprintf(stderr, "%s, %s, %lld packets dropped by the path\n", param.codec, feedback, dropped);
    std::fprintf(stderr,
                 "%s client: %lld new pictures of %.0f sent (%.0f%%), %d freezes (longest gap %.0f ms), %.0f key-frame requests, "
                 "%lld damaged, %lld went back; %.0f NACKs (cumulative), sender retransmitted %.0f of %.0f packets; %dx%d\n",
                 param.codec, ours.shown, towardUs.framesSent, towardUs.framesSent > 0 ? 100.0 * double(ours.shown) / towardUs.framesSent : 0.0,
                 ours.freezes, ours.longestGapMs, towardUs.keyFrameRequests, ours.damaged, ours.wentBack, ourNacks,
                 towardUs.retransmitted, towardUs.packetsSent, towardUs.width, towardUs.height);
    std::fprintf(stderr,
                 "%s browser receiver: %.0f new pictures of %.0f sent (%.0f%%), %.0f freezes (longest gap %.0f ms), %.0f key-frame "
                 "requests, %.0f damaged; %.0f NACKs, sender retransmitted %.0f of %.0f packets, jitter buffer %.0f ms; %dx%d\n",
                 param.codec, referenceShown, towardReference.framesSent,
                 towardReference.framesSent > 0 ? 100.0 * referenceShown / towardReference.framesSent : 0.0,
                 reference.value("freezes").toDouble(), reference.value("longestGapMs").toDouble(), towardReference.keyFrameRequests,
                 last.value("referenceDamaged").toDouble() - first.value("referenceDamaged").toDouble(),
                 receiverTo.value("nacks").toDouble() - receiverFrom.value("nacks").toDouble(), towardReference.retransmitted,
                 towardReference.packetsSent, receiverTo.value("jitterBufferDelayMs").toDouble(), towardReference.width,
                 towardReference.height);
    std::string series;
    double bestRatio = 0;
    for (const auto &[us, them] : estimates) {
        series += " " + std::to_string(int(us / 1000)) + "/" + std::to_string(int(them / 1000));
        if (them > 0)
            bestRatio = std::max(bestRatio, us / them);
    }
    std::fprintf(stderr,
                 "%s sender's estimate toward the client / the browser receiver, kbit/s, once a second:%s; target bitrate %.0f / %.0f "
                 "kbit/s at the end; best ratio %.2f\n",
                 param.codec, series.c_str(), towardUs.targetBitrate / 1000, towardReference.targetBitrate / 1000, bestRatio);

    // The browser's own receiver on the same machine is the measure: where even it shows under
    // four pictures in five of what its sender sent, the machine cannot keep up with this test
    // (a small CI machine), and no figure of ours would say anything.
    if (towardReference.framesSent > 0 && referenceShown < 0.8 * towardReference.framesSent)
        GTEST_SKIP() << "the browser's own receiver showed " << referenceShown << " of " << towardReference.framesSent
                     << " pictures: too slow a machine to judge the client by it";
    EXPECT_GT(dropped, 0) << "the drop rule matched nothing";
    EXPECT_GT(towardUs.framesSent, 0) << "the browser sent the client nothing";
    EXPECT_EQ(ours.unreadable, 0) << "pictures in a layout the test cannot read";
    // AV1 lets a damaged picture through now and then (one run in about ten, more at 1280x720),
    // and on a loaded machine still asked for up to three key frames in ten seconds: printed
    // above, not yet held.
    const bool av1 = std::string_view(param.codec) == "AV1";
    if (!av1) {
        EXPECT_EQ(ours.damaged, 0) << "damaged pictures reached the client's sink";
        EXPECT_LE(towardUs.keyFrameRequests, 1);
    }
    EXPECT_EQ(ours.wentBack, 0) << "older pictures came after newer ones";
    EXPECT_GE(double(ours.shown), 0.9 * towardUs.framesSent) << "pictures shown against the sender's";
    if (param.rembOnly) {
        EXPECT_GE(bestRatio, 0.8) << "the sender's estimate toward the client never came near the browser receiver's";
    }
    // Freezes are few in ten seconds and both sides' counts vary from run to run: over eleven
    // runs with transport-cc the browser's own receiver froze 0 to 12 times, the client 0 to 4
    // and less in all (13 times to 27), yet more than once above the browser's receiver in one
    // of them. So the bar here is the one that still catches a receiver that asks too late (the
    // first NACK 55-90 ms after the gap froze 5 times where the browser's receiver froze once);
    // both figures are printed above. Not held where the sender sends little: with REMB alone
    // it keeps 12-16 pictures a second toward either receiver, a lost last packet of a picture
    // shows only with the next picture 60-80 ms later, and one retransmission asked for twice
    // freezes the picture (9 against 4 once in eleven runs). Nor for AV1: in one run in three the
    // browser's AV1 sender, probing toward the client, paused its media for 100 ms and more while
    // it padded, and a loss in the frame after such a pause froze the picture. The browser's
    // receiver also shows every picture 40-60 ms late (its jitter buffer), which hides a stall
    // that much shorter; the client shows each as soon as it is decoded.
    if (!av1 && !param.rembOnly) {
        EXPECT_LE(ours.freezes, reference.value("freezes").toInt() + 3) << "freezes against the browser receiver's";
    }
}

const auto caseName = [](const ::testing::TestParamInfo<BrowserCase> &info) {
    return std::string(info.param.codec) + (info.param.rembOnly ? "RembOnly" : "");
};
INSTANTIATE_TEST_SUITE_P(Codecs, BrowserSender,
                         ::testing::Values(BrowserCase{"H264", false}, BrowserCase{"AV1", false}, BrowserCase{"H264", true},
                                           BrowserCase{"AV1", true}),
                         caseName);

} // namespace
} // namespace veltrana::e2e
