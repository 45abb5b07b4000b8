/*
 * Runs session creation and polling against a scripted transport, then checks the requests that
 * went out and the session or error that came back. Replies are queued before the call and used up
 * in order, so the queue is a script of the exchange and the count of sent requests shows whether
 * the client retried, followed a server or stopped. Creation tests cover the choice of base
 * address, the fallback to the default base and the bases that are refused. Poll tests cover the
 * move from a base to the server named in the reply. A new request in the client shifts the later
 * replies and indexes here.
 */
#include "SessionTestSupport.h"

#include "VeltranaPhone/gfn/session/CloudMatchError.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace veltrana {
namespace {

using testing::ScriptedClient;
using testing::sessionReply;
using testing::thrownBy;

// Written without a trailing slash on purpose: some tests append one, and the zone reported by the
// client is expected to carry one.
const QString zoneBase = QStringLiteral("https://np-ams-06.session.gfn-service.example");
const QString defaultBase = QStringLiteral("https://prod.session.gfn-service.example");

// Passing no base makes the client start at its default base; passing one makes that base the
// first candidate. Language and layout are set to differently written values, so a swap of the two
// query parameters would show up.
SessionCreateRequest createRequest(std::optional<QString> base)
{
    SessionCreateRequest request;
    request.appId = QStringLiteral("100013311");
    request.token = QStringLiteral("id-token");
    request.streamingBaseUrl = std::move(base);
    request.settings.gameLanguage = QStringLiteral("de_DE");
    request.settings.keyboardLayout = QStringLiteral("de-DE");
    return request;
}

// Reads the value of the first metaData entry by position, not by key, so it depends on the order
// in which the client writes that array. A missing step on the path gives an empty string instead
// of an error.
QString subSessionId(const QByteArray &body)
{
    return QJsonDocument::fromJson(body)
        .object()
        .value(QLatin1String("sessionRequestData"))
        .toObject()
        .value(QLatin1String("metaData"))
        .toArray()
        .first()
        .toObject()
        .value(QLatin1String("value"))
        .toString();
}

// With no base in the request, one POST to the default base is the whole exchange. The identity
// that the client makes up for it must come back in the session info, because polling and stopping
// take the same ids as arguments.
TEST(CloudMatchCreate, PostsTheSortedBodyWithCreateHeadersAndQuery)
{
    ScriptedClient s;
    s.transport->enqueue(200, sessionReply(QStringLiteral("S1"), 1));
    const SessionInfo info = s.run(s.client->createSession(createRequest(std::nullopt)));

    // ASSERT rather than EXPECT, so that the test ends here instead of indexing a request that was
    // never sent.
    ASSERT_EQ(s.transport->sent().size(), 1);
    const HTTPRequest &post = s.request(0);
    EXPECT_EQ(post.method, "POST");
    // The address is compared without its query, and the parameters are then looked up by name, so
    // their order is not fixed by this test.
    EXPECT_EQ(post.url.toString(QUrl::RemoveQuery), defaultBase + QStringLiteral("/v2/session"));
    const QUrlQuery query(post.url);
    EXPECT_EQ(query.queryItemValue(QStringLiteral("languageCode")), QStringLiteral("de_DE"));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("keyboardLayout")), QStringLiteral("de-DE"));
    EXPECT_EQ(post.header("nv-client-streamer"), "NVIDIA-CLASSIC");
    EXPECT_EQ(post.header("Authorization"), "GFNJWT id-token");
    EXPECT_FALSE(post.header("Origin").isEmpty());
    EXPECT_EQ(post.header("Content-Length"), QByteArray::number(post.body.size()));
    EXPECT_EQ(post.timeout, std::chrono::seconds(60));
    // Only the opening bytes are compared: accountLinked as the first inner key is the sign that
    // keys are sorted.
    EXPECT_TRUE(post.body.startsWith("{\"sessionRequestData\":{\"accountLinked\""));

    // The client id must be the one actually sent. Its 36 characters fit an upper-case UUID: 32
    // hex digits and 4 hyphens.
    EXPECT_EQ(info.clientId, QString::fromLatin1(post.header("nv-client-id")));
    EXPECT_EQ(info.deviceId, QStringLiteral("DEVICE-1"));
    EXPECT_EQ(info.clientId.size(), 36);
    EXPECT_EQ(info.clientId, info.clientId.toUpper());
    EXPECT_EQ(info.streamingBaseUrl, defaultBase);
    EXPECT_EQ(info.zone, QString()); // the default base is no zone
}

// A 503 from the requested zone leads to a second POST at the default base. Both attempts must
// carry the same client id and the same body, sub-session id included, so that they count as one
// creation. The session then belongs to the base that accepted it, which is why the zone is empty.
TEST(CloudMatchCreate, RefusedZoneFallsBackToTheDefaultWithTheSameIdentity)
{
    ScriptedClient s;
    s.transport->enqueue(503, "busy");
    s.transport->enqueue(200, sessionReply(QStringLiteral("S1"), 1));
    // The added slash must not show up as a double slash before the path; the first URL check
    // below covers that.
    const SessionInfo info = s.run(s.client->createSession(createRequest(zoneBase + QLatin1Char('/'))));

    ASSERT_EQ(s.transport->sent().size(), 2);
    EXPECT_TRUE(s.request(0).url.toString().startsWith(zoneBase + QStringLiteral("/v2/session?")));
    EXPECT_TRUE(s.request(1).url.toString().startsWith(defaultBase + QStringLiteral("/v2/session?")));
    EXPECT_EQ(s.request(0).header("nv-client-id"), s.request(1).header("nv-client-id"));
    EXPECT_EQ(s.request(0).body, s.request(1).body);
    EXPECT_EQ(subSessionId(s.request(0).body), subSessionId(s.request(1).body));
    EXPECT_EQ(info.zone, QString());
    EXPECT_EQ(info.streamingBaseUrl, defaultBase);
}

// When the requested zone accepts at once, it is reported as the session's zone, with a trailing
// slash added to the base as given.
TEST(CloudMatchCreate, FirstCandidateGivesItsOwnZone)
{
    ScriptedClient s;
    s.transport->enqueue(200, sessionReply(QStringLiteral("S1"), 1));
    const SessionInfo info = s.run(s.client->createSession(createRequest(zoneBase)));
    EXPECT_EQ(info.zone, QStringLiteral("https://np-ams-06.session.gfn-service.example/"));
}

// Three ways in which a creation ends after one request even though a zone was given: fallback
// switched off, a refusal inside a successful HTTP reply, and a network failure. The count of one
// in each block proves that the default base was not tried.
TEST(CloudMatchCreate, RefusalsThatEndTheCreation)
{
    {
        ScriptedClient s;
        auto request = createRequest(zoneBase);
        // This flag alone separates the block from the 503 case that falls back; the reply body
        // then becomes the error's message.
        request.skipNvidiaFallback = true;
        s.transport->enqueue(503, R"({"error":"busy"})");
        const auto error = thrownBy<CloudMatchError>([&] { s.run(s.client->createSession(request)); });
        EXPECT_EQ(error.kind(), CloudMatchError::Kind::sessionCreateFailed);
        EXPECT_EQ(error.message(), QStringLiteral("{\"error\":\"busy\"}"));
        EXPECT_EQ(s.transport->sent().size(), 1);
    }
    {
        ScriptedClient s;
        // HTTP succeeds here, and the refusal sits in requestStatus. Code 11 with this description
        // must surface as an API status and be recognised as the session limit, not be retried
        // elsewhere.
        s.transport->enqueue(200, R"({"requestStatus":{"statusCode":11,"statusDescription":"SESSION_LIMIT_EXCEEDED_STATUS"}})");
        const auto error =
            thrownBy<CloudMatchError>([&] { s.run(s.client->createSession(createRequest(zoneBase))); });
        EXPECT_EQ(error.kind(), CloudMatchError::Kind::apiStatus);
        EXPECT_EQ(error.statusCode(), 11);
        EXPECT_TRUE(error.isSessionLimitExceeded());
        EXPECT_EQ(s.transport->sent().size(), 1);
    }
    {
        ScriptedClient s;
        // A transport error reaches the caller as NetworkError, not wrapped in a CloudMatchError.
        s.transport->enqueueFailure(std::make_exception_ptr(
            NetworkError(NetworkError::Kind::timedOut, QNetworkReply::TimeoutError)));
        EXPECT_THROW(s.run(s.client->createSession(createRequest(zoneBase))), NetworkError);
        EXPECT_EQ(s.transport->sent().size(), 1);
    }
}

// A 403 can still name a session in its body. That session is deleted at the zone which reported
// it and its absence confirmed there, before the default base is tried: POST, DELETE, GET, POST.
// The DELETE reuses the client id of the failed POST.
TEST(CloudMatchCreate, ARefusedCreationThatLeftASessionDeletesIt)
{
    ScriptedClient s;
    s.transport->enqueue(403, sessionReply(QStringLiteral("PHANTOM"), 1));
    s.transport->enqueue(200, "");                                    // delete
    s.transport->enqueue(200, testing::listReply({}));                // confirmation
    s.transport->enqueue(200, sessionReply(QStringLiteral("S1"), 1)); // default base
    const SessionInfo info = s.run(s.client->createSession(createRequest(zoneBase)));
    EXPECT_EQ(info.sessionId, QStringLiteral("S1"));
    ASSERT_EQ(s.transport->sent().size(), 4);
    EXPECT_EQ(s.request(1).method, "DELETE");
    EXPECT_EQ(s.request(1).url.toString(), zoneBase + QStringLiteral("/v2/session/PHANTOM"));
    EXPECT_EQ(s.request(1).header("nv-client-id"), s.request(0).header("nv-client-id"));
    EXPECT_EQ(s.request(2).url.toString(), zoneBase + QStringLiteral("/v2/session"));

    // An empty session id or a body that is not JSON leaves nothing to delete, so only the two
    // POSTs remain.
    for (const QByteArray &refused : {sessionReply(QString(), 1), QByteArray("<html>")}) {
        ScriptedClient t;
        t.transport->enqueue(403, refused);
        t.transport->enqueue(200, sessionReply(QStringLiteral("S1"), 1));
        (void)t.run(t.client->createSession(createRequest(zoneBase)));
        EXPECT_EQ(t.transport->sent().size(), 2) << refused.constData();
    }
}

// The bases fail for different reasons: a foreign host, plain http on a service host, no host, and
// no scheme. Each must throw before anything is sent, and the empty list also shows that a refused
// base does not lead on to the default one.
TEST(CloudMatchCreate, BasesOutsideTheServiceNeverSeeTheToken)
{
    for (const char *base : {"https://evil.example", "http://np.gfn-service.example", "https://", "nonsense"}) {
        ScriptedClient s;
        const auto error = thrownBy<CloudMatchError>(
            [&] { s.run(s.client->createSession(createRequest(QString::fromLatin1(base)))); });
        EXPECT_EQ(error.kind(), CloudMatchError::Kind::untrustedServiceHost) << base;
        EXPECT_TRUE(s.transport->sent().isEmpty()) << base;
    }
}

TEST(CloudMatchCreate, ThePartnersDiscoveredServiceIsTrustedBesideTheDomain)
{
    // The discovered address ends in a slash while most bases below do not, so the comparison
    // cannot be one of whole strings.
    const QString partner = QStringLiteral("https://stream.partner.example/");
    struct Case
    {
        const char *base;
        std::optional<QString> discovered;
        bool trusted;
    };
    // The partner host matches without regard to letter case, and port 443 equals the implied
    // https port, while 8443 does not. Subdomains and parent domains of the partner do not match,
    // nor does a URL with user info. The service's own domain stays accepted beside the partner.
    const Case cases[] = {
        {"https://stream.partner.example", partner, true},
        {"https://STREAM.partner.example/", partner, true},
        {"https://stream.partner.example:443", partner, true},
        {"https://prod.session.gfn-service.example", partner, true},
        {"https://stream.partner.example", std::nullopt, false},
        {"https://stream.partner.example:8443", partner, false},
        {"http://stream.partner.example", partner, false},
        {"https://zone.stream.partner.example", partner, false},
        {"https://partner.example", partner, false},
        {"https://user:pw@stream.partner.example", partner, false},
        {"https://evil.example", partner, false},
        // A discovered address the token could not go to anyway trusts nothing.
        {"http://stream.partner.example", QStringLiteral("http://stream.partner.example"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.base) + " / " + c.discovered.value_or(QStringLiteral("none")).toStdString());
        ScriptedClient s({}, c.discovered);
        SessionCreateRequest request = createRequest(QString::fromLatin1(c.base));
        // Keeps the exchange to the base under test, so an accepted base means exactly one
        // request.
        request.skipNvidiaFallback = true;
        if (c.trusted) {
            s.transport->enqueue(200, sessionReply(QStringLiteral("S1"), 1));
            const SessionInfo info = s.run(s.client->createSession(request));
            ASSERT_EQ(s.transport->sent().size(), 1);
            EXPECT_EQ(s.request(0).url.host(), QUrl(QString::fromLatin1(c.base)).host().toLower());
            EXPECT_EQ(info.sessionId, QStringLiteral("S1"));
        } else {
            const auto error = thrownBy<CloudMatchError>([&] { s.run(s.client->createSession(request)); });
            EXPECT_EQ(error.kind(), CloudMatchError::Kind::untrustedServiceHost);
            EXPECT_TRUE(s.transport->sent().isEmpty());
        }
    }
    // The other requests at a base go by the same rule.
    ScriptedClient s({}, partner);
    // Listing sessions at the partner base works, and at a foreign host it fails with the same
    // error kind as creation.
    s.transport->enqueue(200, testing::sessionFixture(QStringLiteral("session-list.json")));
    EXPECT_EQ(s.run(s.client->getActiveSessions(QStringLiteral("tok"), partner)).size(), 2);
    EXPECT_EQ(thrownBy<CloudMatchError>(
                  [&] { s.run(s.client->getActiveSessions(QStringLiteral("tok"), QStringLiteral("https://evil.example"))); })
                  .kind(),
              CloudMatchError::Kind::untrustedServiceHost);
}

// Status 2 with a connection address on another host makes the client poll again at that address,
// with the same client and device ids. The second reply names the same address and no third
// request follows, so the base returned is the server's.
TEST(CloudMatchPoll, FollowsAReadySessionToItsServerOnce)
{
    ScriptedClient s;
    const QByteArray ready = sessionReply(
        QStringLiteral("S1"), 2, R"(,"connectionInfo":[{"usage":14,"ip":"10.1.2.3","port":322}])");
    s.transport->enqueue(200, ready);
    s.transport->enqueue(200, ready);
    const SessionInfo info = s.run(s.client->pollSession(
        QStringLiteral("S1"), QStringLiteral("tok"), zoneBase, std::nullopt, std::nullopt,
        QStringLiteral("CID"), QStringLiteral("DID")));
    ASSERT_EQ(s.transport->sent().size(), 2);
    EXPECT_EQ(s.request(0).url.toString(), zoneBase + QStringLiteral("/v2/session/S1"));
    EXPECT_EQ(s.request(1).url.toString(), QStringLiteral("https://10.1.2.3/v2/session/S1"));
    EXPECT_EQ(s.request(1).header("nv-client-id"), "CID");
    EXPECT_EQ(s.request(1).header("x-device-id"), "DID");
    // Unlike the creation request, a poll carries no Origin header.
    EXPECT_TRUE(s.request(0).header("Origin").isEmpty());
    EXPECT_EQ(info.streamingBaseUrl, QStringLiteral("https://10.1.2.3"));
}

// Two reasons not to follow: status 1, although another address is present, and status 2 with the
// base's own host in different letter case.
TEST(CloudMatchPoll, StaysWhenQueuedOrOnTheSameHost)
{
    for (const auto &[status, ip] : {std::pair(1, "10.1.2.3"), std::pair(2, "NP-AMS-06.session.gfn-service.example")}) {
        ScriptedClient s;
        // The fragment opens with a comma because it continues a JSON object; the address is
        // spliced between two raw strings, whose quotes close around it.
        s.transport->enqueue(200, sessionReply(QStringLiteral("S1"), status,
                                               QByteArray(R"(,"connectionInfo":[{"usage":14,"ip":")") + ip
                                                   + R"(","port":322}])"));
        (void)s.run(s.client->pollSession(QStringLiteral("S1"), QStringLiteral("tok"), zoneBase,
                                          std::nullopt, std::nullopt, QStringLiteral("C"),
                                          QStringLiteral("D")));
        EXPECT_EQ(s.transport->sent().size(), 1) << ip;
    }
}

// An explicit server address takes the place of the base from the first poll on. The error's
// context names the operation, which tells failures of the same kind apart.
TEST(CloudMatchPoll, FailuresAndRefusedTargets)
{
    ScriptedClient s;
    s.transport->enqueue(404, "");
    const auto error = thrownBy<CloudMatchError>([&] {
        s.run(s.client->pollSession(QStringLiteral("S1"), QStringLiteral("t"), zoneBase,
                                    QStringLiteral("10.0.0.1"), std::nullopt, QStringLiteral("C"),
                                    QStringLiteral("D")));
    });
    EXPECT_EQ(error.kind(), CloudMatchError::Kind::requestFailed);
    EXPECT_EQ(error.context(), QStringLiteral("pollSession"));
    EXPECT_EQ(s.request(0).url.toString(), QStringLiteral("https://10.0.0.1/v2/session/S1"));

    // Input that cannot form a proper URL is refused before sending: a session id that would climb
    // out of its path, a malformed host, and an empty address. The last one is a present but empty
    // optional, so it must not be read as "no server address" and fall back to the base.
    const struct
    {
        const char *sessionId;
        std::optional<QString> serverIp;
        CloudMatchError::Kind kind;
    } refused[] = {
        {"../x", std::nullopt, CloudMatchError::Kind::invalidRequestURL},
        {"S1", QStringLiteral("bad host/[x"), CloudMatchError::Kind::invalidRequestURL},
        {"S1", QString(), CloudMatchError::Kind::invalidRequestURL},
    };
    for (const auto &c : refused) {
        ScriptedClient t;
        const auto e = thrownBy<CloudMatchError>([&] {
            t.run(t.client->pollSession(QString::fromLatin1(c.sessionId), QStringLiteral("t"), zoneBase,
                                        c.serverIp, std::nullopt, QStringLiteral("C"), QStringLiteral("D")));
        });
        EXPECT_EQ(e.kind(), c.kind) << c.sessionId;
        EXPECT_TRUE(t.transport->sent().isEmpty());
    }
}

} // namespace
} // namespace veltrana
