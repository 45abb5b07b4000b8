/*
 * Runs a cloud launch through the client classes against one local HTTPS server that answers for
 * the different Xbox hosts. The fixture registers a route per endpoint, and two counters pick the
 * next state and SDP reply, so what comes back depends on the order of the calls. The GS session
 * feeds the access context of the session API, and the handle created there yields the signalling
 * context for SDP and ICE. The second test uses the signalling client alone and checks how it
 * classifies a lost connection. Session polling runs on a stepping clock, while signalling sleeps
 * in real time.
 */
#include "VeltranaPhone/platform/InMemoryPreferencesStore.h"
#include "VeltranaPhone/xbox/session/XboxCloudCompatibilityProfile.h"
#include "VeltranaPhone/xbox/session/XboxCloudGSSessionProvider.h"
#include "VeltranaPhone/xbox/session/XboxCloudInstallationIdentityStore.h"
#include "VeltranaPhone/xbox/session/XboxCloudSessionLaunch.h"
#include "VeltranaPhone/xbox/session/XboxCloudSignalingAPI.h"

#include "tests/support/TaskTesting.h"
#include "tests/xbox/session/XboxSessionTestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpServer>

#include <gtest/gtest.h>

namespace veltrana::xbox {
namespace {

using veltrana::testing::runSync;

const XboxLiveRelyingParty cloudGaming{QStringLiteral("http://gssv.xboxlive.com/")};
const QByteArray sessionPath = "/v5/sessions/cloud/ABC123";

QByteArray loginReply()
{
    // East is the default region, with fallbackPriority -1, and West has 1; the first test expects
    // only West among the fallback names.
    const QJsonObject region{{QStringLiteral("name"), QStringLiteral("EastUS")},
                             {QStringLiteral("baseUri"), QStringLiteral("https://eastus.gssv-play-prod.xboxlive.com")},
                             {QStringLiteral("isDefault"), true},
                             {QStringLiteral("fallbackPriority"), -1},
                             {QStringLiteral("systemUpdateGroups"), QJsonArray{QStringLiteral("g1")}}};
    const QJsonObject west{{QStringLiteral("name"), QStringLiteral("WestUS")},
                           {QStringLiteral("baseUri"), QStringLiteral("https://westus.gssv-play-prod.xboxlive.com")},
                           {QStringLiteral("isDefault"), false},
                           {QStringLiteral("fallbackPriority"), 1}};
    return testing::jsonBody({{QStringLiteral("gsToken"), QStringLiteral("GS-TOKEN")},
                              {QStringLiteral("durationInSeconds"), 14400},
                              {QStringLiteral("market"), QStringLiteral("US")},
                              {QStringLiteral("offeringSettings"), QJsonObject{{QStringLiteral("regions"), QJsonArray{region, west}}}}});
}

// The Xbox side of one stream launch, end to end over real HTTPS on loopback: an XSTS credential
// becomes a GS session, a cloud session is created, polled through the queue to "Provisioned"
// (moving to a transfer host that names port 443), kept alive, its media negotiated over the
// signalling service, and deleted.
class XboxSessionEndToEndTest : public ::testing::Test
{
protected:
    XboxSessionEndToEndTest()
    {
        m_credentials->make = [this](const XboxCloudAuthorizedAccount &) {
            // Valid for an hour on the stepping clock, which the provider is given too, so expiry
            // does not depend on the real date.
            return XboxXSTSCredential{QStringLiteral("XSTS"), QStringLiteral("uhs"), cloudGaming, m_clock.current.addSecs(3600), {}};
        };
        auto &server = m_service.server();
        server.route("/v2/login/user", [](const e2e::HTTPSRequest &) { return e2e::HTTPSResponse{200, loginReply()}; });
        server.route("/v5/sessions/cloud/play", [](const e2e::HTTPSRequest &request) {
            // X-Test-Host names the host the client addressed. Since the hosts all end at this one
            // server, it is how the routes tell the region's host from the transfer host.
            EXPECT_EQ(request.header("X-Test-Host"), QByteArray("eastus.gssv-play-prod.xboxlive.com"));
            EXPECT_FALSE(request.header("X-MS-Device-Info").isEmpty());
            return e2e::HTTPSResponse{200, R"({"sessionPath":"v5/sessions/cloud/ABC123"})"};
        });
        server.route(sessionPath + "/state", [this](const e2e::HTTPSRequest &) {
            // One reply per poll, and the last one repeats: a fifth poll would find m_statePolls
            // at 4 and still read index 3. ReadyToConnect carries the transfer address, so the
            // connect that follows must already go to the new host.
            static const QByteArray replies[] = {
                R"({"state":"WaitingForResources","estimatedTotalWaitTimeInSeconds":20})",
                R"({"state":"ReadyToConnect","transferUri":"https://transfer.gssv-play-prod.xboxlive.com:443"})",
                R"({"state":"Provisioning"})",
                R"({"state":"Provisioned"})",
            };
            return e2e::HTTPSResponse{200, replies[std::min<int>(m_statePolls++, 3)]};
        });
        server.route(sessionPath + "/connect", [](const e2e::HTTPSRequest &request) {
            EXPECT_EQ(request.header("X-Test-Host"), QByteArray("transfer.gssv-play-prod.xboxlive.com"));
            EXPECT_EQ(request.body, QByteArray(R"({"userToken":"MSA-TRANSFER"})"));
            return e2e::HTTPSResponse{200, {}};
        });
        server.route(sessionPath + "/configuration", [](const e2e::HTTPSRequest &) {
            // clientStreamingConfigOverrides is JSON inside a JSON string, hence the escaped
            // quotes; the client hands it on as an object, which the first test compares.
            return e2e::HTTPSResponse{200, R"({"serverDetails":{"ipV4Address":"127.0.0.1","ipV4Port":9,"srtp":{"key":"K"}},)"
                                           R"("keepAlivePulseInSeconds":30,"clientStreamingConfigOverrides":"{\"bitrate\":1}"})"};
        });
        server.route(sessionPath + "/keepalive", [](const e2e::HTTPSRequest &) { return e2e::HTTPSResponse{200, R"({"alive":true})"}; });
        server.route(sessionPath + "/sdp", [this](const e2e::HTTPSRequest &request) {
            EXPECT_EQ(request.header("X-Test-Host"), QByteArray("transfer.gssv-play-prod.xboxlive.com"));
            if (request.method == "POST")
                return e2e::HTTPSResponse{202, {}};
            // Only GETs reach this counter. The first finds an empty body, which means no answer
            // yet and makes the client poll again; the second gets the answer, itself JSON packed
            // in a string.
            if (m_sdpPolls++ == 0)
                return e2e::HTTPSResponse{200, {}};
            return e2e::HTTPSResponse{
                200, R"({"exchangeResponse":"{\"status\":\"success\",\"sdpType\":\"answer\",\"sdp\":\"v=0 answer\",)"
                     R"(\"reliableinput\":9,\"unreliableinput\":10,\"chat\":1}"})"};
        });
        server.route(sessionPath + "/ice", [](const e2e::HTTPSRequest &request) {
            if (request.method == "POST")
                return e2e::HTTPSResponse{202, {}};
            // Here exchangeResponse is a plain array, unlike the string used for SDP, so the
            // client has to read both forms.
            return e2e::HTTPSResponse{200, R"({"exchangeResponse":[{"candidate":"a=candidate:1 1 UDP 1 127.0.0.1 9 typ host",)"
                                           R"("sdpMid":"0","sdpMLineIndex":0}]})"};
        });
        server.route(sessionPath, [](const e2e::HTTPSRequest &request) {
            EXPECT_EQ(request.method, QByteArray("DELETE"));
            return e2e::HTTPSResponse{204, {}};
        });
    }

    XboxCloudGSSession gsSession()
    {
        auto provider = XboxCloudGSSessionProvider::make(
            {m_credentials, XboxCloudOfferingServiceConfiguration::production(XboxCloudCompatibilityProfile::production()),
             m_service.transport(), m_clock.now(), cloudGaming});
        const XboxCloudAuthorizedAccount account{QStringLiteral("AUTH"), QStringLiteral("scope"), std::nullopt, m_clock.current.addDays(1)};
        return runSync(provider->session(account));
    }
    // Leaves the vector base and the client session identifier to the API's own defaults, so the
    // test reads the base back from the API. Sleeps go to m_clock, which records them and moves on
    // at once.
    std::shared_ptr<XboxCloudSessionAPI> sessionAPI(const XboxCloudGSSession &session)
    {
        const auto &profile = XboxCloudCompatibilityProfile::production();
        XboxCloudInstallationIdentityStore identity(std::make_shared<InMemoryPreferencesStore>());
        XboxCloudSessionAPI::Parts parts;
        parts.access = makeSessionAccessContext(
            session, makeLinuxDeviceInformation(profile, identity.installationIdentifier(), XboxCloudDeviceForm::handheld),
            makeLinuxSessionCompatibilityProfile(profile), [](CancellationToken) -> QCoro::Task<QString> { co_return QStringLiteral("MSA-TRANSFER"); });
        parts.transport = m_service.transport();
        parts.now = m_clock.now();
        parts.sleep = m_clock.sleep();
        return XboxCloudSessionAPI::make(std::move(parts));
    }
    // Both sleep functions are real, so they add nothing to m_clock.sleeps. The clock can be
    // replaced on its own, which lets a test jump past the deadline without waiting for it.
    std::shared_ptr<XboxCloudSignalingAPI> signalingAPI(NowFunction now = [] { return QDateTime::currentDateTimeUtc(); })
    {
        const TimeSource system = TimeSource::system();
        return XboxCloudSignalingAPI::make({m_service.transport(), system.sleep, system.sleep, std::move(now), 0.1, 300, 30});
    }

    testing::SteppingClock m_clock;
    testing::LocalXboxService m_service;
    std::shared_ptr<testing::FakeXSTSCredentials> m_credentials = std::make_shared<testing::FakeXSTSCredentials>();
    int m_statePolls = 0;
    int m_sdpPolls = 0;
};

TEST_F(XboxSessionEndToEndTest, ACredentialBecomesAProvisionedSessionThatNegotiatesMediaAndIsDeleted)
{
    const XboxCloudGSSession session = gsSession();
    EXPECT_EQ(session.fallbackRegionNames, QStringList{QStringLiteral("WestUS")});
    auto api = sessionAPI(session);
    const XboxCloudSessionHandle handle = runSync(api->createSession({QStringLiteral("TITLE"), std::nullopt,
                                                                      {QStringLiteral("2.0"), false, false, 0, QStringLiteral("en-US"),
                                                                       true, 0, QStringLiteral("web"), QStringLiteral("linux"), false}}));
    QStringList states;
    const XboxCloudProvisionedSession provisioned =
        runSync(api->waitUntilReadyToConnect(handle, [&states](XboxCloudSessionStateSnapshot snapshot) -> QCoro::Task<> {
            states << snapshot.state.name();
            co_return;
        }));
    EXPECT_EQ(states, (QStringList{QStringLiteral("WaitingForResources"), QStringLiteral("ReadyToConnect"), QStringLiteral("Provisioning"),
                                   QStringLiteral("Provisioned")}));
    // 10 s after the queue reply and 2 s after Provisioning; ReadyToConnect leads to the connect
    // and the next poll without a sleep.
    EXPECT_EQ(m_clock.sleeps, (QList<double>{10, 2}));
    EXPECT_EQ(provisioned.configuration.serverDetails.ipV4Address, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(provisioned.configuration.clientStreamingConfigOverrides, XboxCloudJSONValue(QJsonObject{{QStringLiteral("bitrate"), 1}}));
    EXPECT_EQ(runSync(api->keepAlive(handle)), XboxCloudJSONValue(QJsonObject{{QStringLiteral("alive"), true}}));

    // The transfer host named ":443"; the context still passes the endpoint rule.
    const XboxCloudSignalingContext context = api->signalingContext(handle);
    EXPECT_EQ(context.endpointBaseURL, QUrl(QStringLiteral("https://transfer.gssv-play-prod.xboxlive.com")));
    auto signaling = signalingAPI();
    const XboxCloudSDPAnswer answer =
        runSync(signaling->exchangeSDP(QStringLiteral("v=0 offer"), XboxCloudCompatibilityProfile::production().signalingConfiguration, context));
    EXPECT_EQ(answer.reliableinput, 9);
    EXPECT_EQ(answer.unreliableinput, 10);
    // The local list closes with an end marker that has no mid or line index; both entries belong
    // to one exchange.
    const auto remote = runSync(signaling->exchangeICE(
        {{QStringLiteral("a=candidate:2 1 UDP 1 127.0.0.1 10 typ host"), QStringLiteral("0"), 0, std::nullopt},
         {endOfCandidatesMarker, std::nullopt, std::nullopt, std::nullopt}},
        context));
    ASSERT_EQ(remote.size(), 1);
    EXPECT_EQ(remote[0].sdpMid, QStringLiteral("0"));

    runSync(api->deleteSession(handle));
    EXPECT_FALSE(api->knowsSession(handle));

    // The session's requests count one base up; the signalling requests extend the context's vector.
    QStringList vectors;
    for (const HTTPRequest &request : m_service.transport()->sent()) {
        if (request.url.path().endsWith(QStringLiteral("/sdp")) && request.method == "POST") {
            EXPECT_EQ(QJsonDocument::fromJson(request.body).object().value(QStringLiteral("cv")).toString(), context.correlationVector);
            // The body carries the context's vector as it is and the header the next step of it:
            // for a vector ending in .8.0, chopped(1) leaves .8. and the header must end in .8.1.
            EXPECT_EQ(QString::fromUtf8(request.header("MS-CV")), context.correlationVector.chopped(1) + QStringLiteral("1"));
        }
        // The login is sent by the session provider before the API exists, so it is not part of
        // the API's count.
        if (!request.url.path().endsWith(QStringLiteral("/login/user")))
            vectors << QString::fromUtf8(request.header("MS-CV"));
    }
    EXPECT_EQ(vectors.first(), api->correlationVectorBase() + QStringLiteral(".0"));
    // correlationVectorSequence() is the next unused number, so the last one used is one less. The
    // delete is the last request sent and must carry it.
    EXPECT_EQ(vectors.last(), api->correlationVectorBase() + QStringLiteral(".%1").arg(api->correlationVectorSequence() - 1));
}

TEST_F(XboxSessionEndToEndTest, ATransportErrorAfterTheDeadlineIsTheNegotiationTimeOut)
{
    // Listening without a port makes the system pick a free one; after close() nothing listens
    // there, so a connection to it is refused.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 closedPort = closed.serverPort();
    closed.close();

    const XboxCloudSignalingContext context{QUrl(QStringLiteral("https://transfer.gssv-play-prod.xboxlive.com")),
                                            QString::fromLatin1(sessionPath), QStringLiteral("GS"), QStringLiteral("CV.1.0"),
                                            QStringLiteral("AFD")};
    auto signaling = signalingAPI(m_clock.now());
    bool late = true;
    // The offer is accepted; the first poll finds the service gone, once the deadline has passed.
    m_service.transport()->beforeSend = [&](HTTPRequest &request) {
        // Changing only GETs lets the POST of the offer through to the server. The hook runs
        // before the request goes out, so the clock is already 31 s on, past the 30 s limit, when
        // the connection fails. It refers to variables of this test, so nothing may be sent once
        // the body has ended.
        if (request.method == "GET") {
            request.url.setPort(closedPort);
            if (late)
                m_clock.current = m_clock.current.addSecs(31);
        }
    };
    const auto failure = [&] {
        try {
            (void)runSync(signaling->exchangeSDP(QStringLiteral("v=0"), XboxCloudSDPConfiguration::standard(), context));
        } catch (const XboxCloudSignalingError &error) {
            return std::optional(error.kind());
        }
        // Spelled out because a lambda's returns must all deduce the same type.
        return std::optional<XboxCloudSignalingError::Kind>();
    };
    // The same refused connection has two meanings: after the deadline it is the polling time-out,
    // before it a transport failure. The second run starts on a clock already moved by 31 s, so
    // the deadline has to count from the start of each exchange.
    EXPECT_EQ(failure(), XboxCloudSignalingError::Kind::pollingTimedOut);
    late = false;
    EXPECT_EQ(failure(), XboxCloudSignalingError::Kind::transportFailure);
}

} // namespace
} // namespace veltrana::xbox
