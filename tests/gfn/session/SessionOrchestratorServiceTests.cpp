/*
 * Takes one session attempt from creation through polling to stop, with the orchestrator calling
 * the real session client and a scripted transport answering. Replies are queued before the calls
 * that consume them, so their order has to match the order of requests. The attempt number and the
 * created session are passed from one call to the next, and the requests recorded by the transport
 * are then checked by index.
 */
#include "SessionTestSupport.h"

#include "VeltranaPhone/gfn/session/SessionOrchestrator.h"

#include <gtest/gtest.h>

namespace veltrana {
namespace {

using testing::listReply;
using testing::ScriptedClient;
using testing::sessionReply;
using testing::Started;

const QString zoneBase = QStringLiteral("https://np-ams-06.session.gfn-service.example");

// One attempt against the real session client over a scripted service: the orchestrator's calls
// must reach the URLs and identities the client itself handed out.
TEST(SessionOrchestratorOverCloudMatch, CreatesPollsToReadyAndStopsWhereTheSessionLives)
{
    ScriptedClient s;
    // Not owning: the scripted client outlives the orchestrator.
    const std::shared_ptr<SessionOrchestrationClient> service(std::shared_ptr<void>(), s.client.get());
    // The scheduler takes its time from the same virtual clock that `s.run` moves forward, so
    // waits between polls end without real delay.
    SessionOrchestrator orchestrator(service, SessionOrchestrationScheduler::fromTimeSource(s.clock.timeSource()));
    orchestrator.resetAttempts(true);
    const auto attempt = orchestrator.currentAttempt();

    // The first reply answers the create and the other two answer the polls. Three states are
    // still reported, because position 3 comes from the created session itself, before any poll is
    // sent.
    s.transport->enqueue(200, sessionReply(QStringLiteral("S1"), 1, R"(,"queuePosition":3)"));
    s.transport->enqueue(200, sessionReply(QStringLiteral("S1"), 1, R"(,"queuePosition":2)"));
    s.transport->enqueue(200, sessionReply(QStringLiteral("S1"), 2));
    SessionCreateRequest request;
    request.appId = QStringLiteral("100013311");
    request.token = QStringLiteral("id-token");
    request.streamingBaseUrl = zoneBase + QLatin1Char('/');

    const SessionInfo created = s.run(orchestrator.startAttempt(request, attempt));
    QList<SessionReadinessState> states;
    const SessionInfo ready = s.run(orchestrator.pollUntilReady(
        created, request.token, attempt, 1, std::nullopt,
        [&states](const SessionInfo &, const std::optional<SessionReadinessState> &state) {
            if (state)
                states.append(*state);
        }));

    EXPECT_EQ(ready.status, 2);
    EXPECT_EQ(states, (QList<SessionReadinessState>{SessionReadinessState::inQueue(3),
                                                    SessionReadinessState::inQueue(2),
                                                    SessionReadinessState::ready()}));
    // An assertion, since the loop indexes the list. Index 0 is the create request, so polls begin
    // at 1.
    ASSERT_EQ(s.transport->sent().size(), 3);
    for (qsizetype i = 1; i < 3; ++i) {
        EXPECT_EQ(s.request(i).method, "GET");
        EXPECT_EQ(s.request(i).url.toString(), zoneBase + QStringLiteral("/v2/session/S1"));
        EXPECT_EQ(s.request(i).header("nv-client-id"), created.clientId.toLatin1());
        EXPECT_EQ(s.request(i).header("Authorization"), "GFNJWT id-token");
    }

    // Stopping uses two replies, the DELETE and then a session list, which brings the total from
    // three requests to five.
    s.transport->enqueue(204, "");
    s.transport->enqueue(200, listReply({}));
    const auto handle = orchestrator.ownedStopHandle();
    ASSERT_TRUE(handle);
    EXPECT_TRUE(s.run(orchestrator.stopOwnedSession(*handle)));
    ASSERT_EQ(s.transport->sent().size(), 5);
    EXPECT_EQ(s.request(3).method, "DELETE");
    EXPECT_TRUE(s.request(3).url.toString().endsWith(QStringLiteral("/v2/session/S1")));
    EXPECT_FALSE(orchestrator.ownedStopHandle());
}

} // namespace
} // namespace veltrana
