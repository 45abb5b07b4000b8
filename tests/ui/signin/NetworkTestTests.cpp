/*
 * Drives the network test model through whole runs with scripted probes, then tries the real HEAD
 * probe against a loopback server. The scripts stand in for the two async inputs the model takes,
 * a target resolver and a probe, so a run is repeatable. Tests connect to changed before start(),
 * turn the event loop until the run ends or a probe is held, then read the texts and tones. Call 0
 * of a run is a warm-up whose time is dropped; ten timed calls follow.
 */
#include "VeltranaPhone/core/AsyncResult.h"
#include "VeltranaPhone/core/Errors.h"
#include "VeltranaPhone/ui/signin/CloudNetworkTestModel.h"
#include "tests/support/EventWaiting.h"
#include "tests/support/LocalHTTPServer.h"

#include <QNetworkAccessManager>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <memory>

namespace veltrana {
namespace {

using namespace std::chrono_literals;
using Tone = CloudNetworkTestModel::Tone;

// Probes that answer from a script at once (none = a failed probe); a probe may be held at a
// gate, like a request in flight, until the gate opens or the run is cancelled.
struct ScriptedProbes
{
    // Taken from the front, one per call that gets past the gate; once empty, further calls count
    // as failed.
    std::deque<std::optional<double>> answers;
    QStringList addresses;
    std::optional<int> holdAt; // the call (0 = warm-up) that waits
    AsyncResult<void> gate;
    bool heldCallCancelled = false;

    NetworkProbe probe()
    {
        // The coroutine reaches the script through this, so a ScriptedProbes has to outlive the
        // model; the tests declare it first, which destroys it last.
        return [this](QString address, CancellationToken token) -> QCoro::Task<std::optional<double>> {
            const int call = int(addresses.size());
            // Logged before any wait, so a held call already shows in the count: with holdAt 5,
            // size() is 6 while the gate is shut.
            addresses << address;
            if (holdAt == call) {
                try {
                    co_await gate.wait(token);
                } catch (const CancellationError &) {
                    heldCallCancelled = true;
                }
                if (heldCallCancelled)
                    co_return std::nullopt;
            }
            if (answers.empty())
                co_return std::nullopt;
            const std::optional<double> answer = answers.front();
            answers.pop_front();
            co_return answer;
        };
    }
};

CloudNetworkTestModel::ResolveTarget target(QString address, std::optional<QString> name)
{
    return [address, name]() -> QCoro::Task<CloudNetworkTestTarget> {
        co_return CloudNetworkTestTarget{address, name};
    };
}

struct Snapshot
{
    QString ping;
    Tone pingTone;
    QString jitter;
    QString loss;
    Tone lossTone;
    bool running;
    bool routed;
};

struct RunCase
{
    // Becomes the test's name suffix, so GoogleTest needs it unique and made of letters, digits or
    // underscores.
    const char *name;
    std::vector<std::optional<double>> probes; // the ten timed ones; the warm-up answers 999
    QString ping;
    Tone pingTone;
    QString jitter;
    QString loss;
    Tone lossTone;
};

class NetworkTestRun : public ::testing::TestWithParam<RunCase>
{
};

TEST_P(NetworkTestRun, ShowsPingJitterAndLossWhenDone)
{
    const RunCase &c = GetParam();
    ScriptedProbes probes;
    probes.answers.push_back(999.0); // the warm-up counts for nothing
    probes.answers.insert(probes.answers.end(), c.probes.begin(), c.probes.end());
    CloudNetworkTestModel model(target(QStringLiteral("https://zone.example/"), QStringLiteral("Frankfurt")),
                                probes.probe());
    std::vector<Snapshot> snapshots;
    QObject::connect(&model, &CloudNetworkTestModel::changed, [&] {
        snapshots.push_back({model.pingText(), model.pingToneValue(), model.jitterText(), model.lossText(),
                             model.lossToneValue(), model.isRunning(), model.hasRoutedTo()});
    });
    // Already running with an ellipsis before start(), so the wait below cannot pass on a run that
    // has yet to begin.
    EXPECT_TRUE(model.isRunning());
    EXPECT_EQ(model.pingText(), QStringLiteral("\u2026"));
    model.start();
    ASSERT_TRUE(testing::processEventsUntil([&] { return !model.isRunning(); }, 5s));
    EXPECT_EQ(probes.addresses.size(), 11);
    EXPECT_EQ(model.pingText(), c.ping);
    EXPECT_EQ(model.pingToneValue(), c.pingTone);
    EXPECT_EQ(model.jitterText(), c.jitter);
    EXPECT_EQ(model.lossText(), c.loss);
    EXPECT_EQ(model.lossToneValue(), c.lossTone);
    EXPECT_EQ(model.routedToText(), QStringLiteral("Frankfurt"));
    // One change for the target, one per probe; the jitter only with the last.
    ASSERT_EQ(snapshots.size(), 11u);
    // Stops short of the last snapshot, the one where the jitter may appear and the run may have
    // ended.
    for (size_t i = 0; i + 1 < snapshots.size(); ++i) {
        EXPECT_EQ(snapshots[i].jitter, QStringLiteral("\u2026")) << "after change " << i;
        EXPECT_TRUE(snapshots[i].running);
    }
}

// Ping is the mean of the successes, jitter the mean step between neighbouring ones.
// TenGoodProbes: 230 / 10 = 23 ms; the steps 4, 2, 8, 9, 2, 2, 3, 2, 3 add up to 35, and 35 / 9
// rounds to 3.9 ms. A single success has no neighbour and gives 0.0 ms, while no success leaves
// both at the ellipsis.
INSTANTIATE_TEST_SUITE_P(
    Cases, NetworkTestRun,
    ::testing::Values(
        RunCase{"TenGoodProbes", {20, 24, 22, 30, 21, 23, 25, 22, 20, 23}, "23 ms", Tone::good, "3.9 ms", "0 %",
                Tone::good},
        RunCase{"OneSuccess",
                {std::nullopt, std::nullopt, 40.0, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                 std::nullopt, std::nullopt, std::nullopt},
                "40 ms", Tone::fair, "0.0 ms", "90 %", Tone::poor},
        RunCase{"NoSuccess", std::vector<std::optional<double>>(10, std::nullopt), "\u2026", Tone::pending, "\u2026",
                "100 %", Tone::poor},
        RunCase{"SlowServer", std::vector<std::optional<double>>(10, 150.0), "150 ms", Tone::bad, "0.0 ms", "0 %",
                Tone::good}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(NetworkTestFigures, PingAndLossColours)
{
    // Each band takes in its lower bound: 30 is already fair, 80 poor, 150 bad. NaN compares false
    // with every number and still has to land in bad.
    const std::pair<double, Tone> pings[] = {{0, Tone::good},      {29.9, Tone::good}, {30, Tone::fair},
                                             {79.9, Tone::fair},   {80, Tone::poor},   {149.9, Tone::poor},
                                             {150, Tone::bad},     {NAN, Tone::bad}};
    for (const auto &[ms, tone] : pings)
        EXPECT_EQ(CloudNetworkTestModel::pingTone(ms), tone) << ms;
    EXPECT_EQ(CloudNetworkTestModel::lossTone(0), Tone::good);
    EXPECT_EQ(CloudNetworkTestModel::lossTone(10), Tone::poor);
}

TEST(NetworkTestRunning, LossCountsOutOfTenFromTheFirstProbe)
{
    ScriptedProbes probes;
    probes.answers = {999.0, std::nullopt, 20.0, std::nullopt, 22.0};
    // Hold the fifth timed probe so the figures after the third can be read.
    probes.holdAt = 5;
    CloudNetworkTestModel model(target(QStringLiteral("https://zone.example/"), std::nullopt), probes.probe());
    std::vector<QString> losses;
    QObject::connect(&model, &CloudNetworkTestModel::changed, [&] { losses.push_back(model.lossText()); });
    model.start();
    ASSERT_TRUE(testing::processEventsUntil([&] { return probes.addresses.size() == 6; }, 5s));
    // Changes: target, then probes 1..4.
    ASSERT_EQ(losses.size(), 5u);
    // Index 0 is the target, so index 3 follows the third probe: two lost, over the planned ten
    // and not the three sent, gives 20 %.
    EXPECT_EQ(losses[3], QStringLiteral("20 %"));
    EXPECT_EQ(model.lossToneValue(), Tone::poor);
    // (20 + 22) / 2 = 21; failed probes are left out of the mean.
    EXPECT_EQ(model.pingText(), QStringLiteral("21 ms"));
    EXPECT_FALSE(model.hasRoutedTo()) << "a target without a name has no routed-to row";

    // Closing the sheet ends the request in flight and the run with it.
    model.stop();
    ASSERT_TRUE(testing::processEventsUntil([&] { return probes.heldCallCancelled; }, 5s));
    // Extra turns of the event loop, in which a run that carried on after the cancelled probe
    // would ask a seventh time.
    testing::processEventsFor(20ms);
    EXPECT_EQ(probes.addresses.size(), 6);
    EXPECT_TRUE(model.isRunning()) << "a stopped run is not a finished one";
    EXPECT_EQ(model.jitterText(), QStringLiteral("\u2026"));
}

// The real probe against a server on loopback.
TEST(NetworkTestProbe, AnyReplyIsARoundTripAndOnlyTransportFailuresFail)
{
    testing::LocalHTTPServer server;
    server.route("/missing", testing::LocalHTTPServer::Response{404, {}, {}});
    server.route("/ok", testing::LocalHTTPServer::Response{200, {}, {}});
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    // The port is read while the socket still listens; closing it then leaves an address that
    // refuses connections.
    const QString refused = QStringLiteral("http://127.0.0.1:%1/").arg(closed.serverPort());
    closed.close();

    QNetworkAccessManager network;
    const NetworkProbe probe = headRequestProbe(&network);
    struct Case
    {
        QString address;
        bool succeeds;
    };
    const Case cases[] = {
        {server.url(QStringLiteral("/ok")).toString(), true},
        {server.url(QStringLiteral("/missing")).toString(), true},
        {refused, false},
        {QStringLiteral("not a url"), false},
        {QString(), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.address.toStdString());
        // The outer optional says the probe has finished, the inner one that it got a reply; a
        // single one could not tell a failure from a probe still under way.
        std::optional<std::optional<double>> outcome;
        auto run = [&]() -> QCoro::Task<> {
            QCoro::Task<std::optional<double>> probing = probe(c.address, {});
            outcome = co_await probing;
        };
        // run stays in scope through the wait, because the coroutine reads its captures through
        // that closure when it resumes.
        QCoro::Task<> running = run();
        ASSERT_TRUE(testing::processEventsUntil([&] { return outcome.has_value(); }, 10s));
        EXPECT_EQ(outcome->has_value(), c.succeeds);
        if (outcome->has_value()) {
            EXPECT_GE(**outcome, 0.0);
            EXPECT_LT(**outcome, 5000.0);
        }
    }
    // Only /ok and /missing reach this server, with one request each.
    ASSERT_EQ(server.requests().size(), 2);
    EXPECT_EQ(server.requests().at(0).method, QByteArray("HEAD"));
}

} // namespace
} // namespace veltrana
