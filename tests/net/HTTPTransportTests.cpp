/*
 * Drives NetworkAccessHTTPTransport over real local connections. Tests usually register a response
 * on the fixture's server, run the transport's task to its end and compare the result, or the
 * typed exception, with what was served. The cancellation test instead holds on to a started task
 * and pumps the event loop itself, because it has to act while the body is still on its way. Each
 * test gets a fresh server and transport, but loops inside a test reuse both, so routes and
 * recorded requests carry over between passes.
 */
#include "VeltranaPhone/net/NetworkAccessHTTPTransport.h"
#include "tests/support/LocalHTTPServer.h"
#include "tests/support/TaskTesting.h"

#include <QTcpServer>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace veltrana;
using veltrana::testing::LocalHTTPServer;
using veltrana::testing::runSync;
using veltrana::testing::Started;
using Framing = LocalHTTPServer::Framing;

namespace {

QByteArray bytes(qsizetype count)
{
    // Cycles through the alphabet instead of repeating one letter, so that reordered or shifted
    // pieces of a body show up in a comparison, not just a wrong length. Index 26 is 'a' again,
    // and bytes(3) is "abc".
    QByteArray body(count, 'x');
    for (qsizetype i = 0; i < count; ++i)
        body[i] = static_cast<char>('a' + i % 26);
    return body;
}

// Runs the event loop until `condition` holds or `limit` has gone by.
template <typename Condition>
bool waitUntil(Condition condition, std::chrono::milliseconds limit = 2s)
{
    return veltrana::testing::processEventsUntil(std::move(condition), limit);
}

class HTTPTransportTest : public ::testing::Test
{
protected:
    HTTPRequest get(const QString &path) const { return HTTPRequest(server.url(path)); }

    LocalHTTPServer server;
    // Declared after the server and so destroyed before it: the client side goes away while the
    // server still exists.
    NetworkAccessHTTPTransport transport{std::make_shared<QNetworkAccessManager>()};
};

// One bounded download and how it must end. The response doubles as the expectation: without a
// failure, its body and status are what the caller must get back.
struct BoundedCase
{
    const char *name;
    qint64 limit;
    LocalHTTPServer::Response response;
    std::optional<HTTPTransportError::Kind> failure; // none: the whole body comes back
};

} // namespace

TEST_F(HTTPTransportTest, BoundedRequestAcceptsBodiesUpToTheLimitOnly)
{
    // The limit is inclusive: with limit 10, ten bytes pass and eleven are refused. Chunked and
    // close-delimited bodies announce no size, so they can be judged only by counting what
    // arrives. The large rows send 1,048,576 bytes, above 100,000 but below 2 << 20, which is
    // 2,097,152.
    const BoundedCase cases[] = {
        {"exact length declared", 10, {200, {}, bytes(10)}, std::nullopt},
        {"declared over the limit", 10, {200, {}, bytes(11)}, HTTPTransportError::Kind::responseTooLarge},
        // The body never comes: only refusing on the declared length can end this request.
        {"declared over the limit, body withheld", 10, {200, {}, bytes(11), Framing::contentLength, std::nullopt, 0},
         HTTPTransportError::Kind::responseTooLarge},
        {"undeclared, exactly the limit", 10, {200, {}, bytes(10), Framing::chunked}, std::nullopt},
        {"undeclared, one byte over", 10, {200, {}, bytes(11), Framing::chunked}, HTTPTransportError::Kind::responseTooLarge},
        {"close-delimited, exactly the limit", 10, {200, {}, bytes(10), Framing::closeDelimited}, std::nullopt},
        {"close-delimited, one byte over", 10, {200, {}, bytes(11), Framing::closeDelimited},
         HTTPTransportError::Kind::responseTooLarge},
        {"limit 0, empty body", 0, {204, {}, {}}, std::nullopt},
        {"limit 0, one byte", 0, {200, {}, bytes(1), Framing::chunked}, HTTPTransportError::Kind::responseTooLarge},
        {"large streamed body over the limit", 100'000, {200, {}, bytes(1 << 20), Framing::chunked},
         HTTPTransportError::Kind::responseTooLarge},
        {"large streamed body within the limit", 2 << 20, {200, {}, bytes(1 << 20), Framing::chunked}, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one path, so the test relies on a later registration replacing the
        // earlier one.
        server.route("/case", c.response);
        if (c.failure) {
            // A plain try block is used because the error's kind is checked, not just its type.
            // ADD_FAILURE does not leave the loop, so the remaining rows still run.
            try {
                runSync(transport.data(get(QStringLiteral("/case")), c.limit));
                ADD_FAILURE() << "expected a refusal";
            } catch (const HTTPTransportError &error) {
                EXPECT_EQ(error.kind(), *c.failure);
            }
        } else {
            const HTTPResult result = runSync(transport.data(get(QStringLiteral("/case")), c.limit));
            EXPECT_EQ(result.body, c.response.body);
            EXPECT_EQ(result.response.statusCode, c.response.status);
        }
    }
}

TEST_F(HTTPTransportTest, NegativeLimitIsRefusedBeforeAnythingIsSent)
{
    server.route("/case", LocalHTTPServer::Response{200, {}, bytes(3)});
    try {
        // Zero is a usable limit, as the table above shows; a negative one has its own error kind,
        // distinct from responseTooLarge.
        runSync(transport.data(get(QStringLiteral("/case")), -1));
        ADD_FAILURE() << "expected a refusal";
    } catch (const HTTPTransportError &error) {
        EXPECT_EQ(error.kind(), HTTPTransportError::Kind::invalidResponseSizeLimit);
    }
    // Gives a wrongly sent request the chance to reach the server. Without it the list could be
    // empty merely because the event loop had not run.
    QCoreApplication::processEvents();
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(HTTPTransportTest, ErrorStatusesComeBackAsResponsesWithTheirBodies)
{
    const QByteArray body = R"({"error":"internal"})";
    // QNetworkReply reports 4xx and 5xx statuses as errors, so the transport has to tell them
    // apart from failed connections and still deliver the body. Both forms of data() are tried;
    // the 20-byte body is far below the limit of 1024.
    for (int status : {500, 404, 401, 429}) {
        SCOPED_TRACE(status);
        server.route("/fail", LocalHTTPServer::Response{status, {{"Retry-After", "5"}}, body});
        const HTTPResult plain = runSync(transport.data(get(QStringLiteral("/fail"))));
        EXPECT_EQ(plain.response.statusCode, status);
        EXPECT_EQ(plain.body, body);
        // Sent as "Retry-After" and looked up in lower case, so header lookup must ignore case.
        EXPECT_EQ(plain.response.header("retry-after"), "5");
        const HTTPResult bounded = runSync(transport.data(get(QStringLiteral("/fail")), 1024));
        EXPECT_EQ(bounded.response.statusCode, status);
        EXPECT_EQ(bounded.body, body);
    }
}

TEST_F(HTTPTransportTest, SendsTheRequestAsBuilt)
{
    // The reply is computed from the received request, so the client's result proves which method
    // and body arrived.
    server.route("/echo", [](const LocalHTTPServer::Request &request) {
        return LocalHTTPServer::Response{201, {}, request.method + " " + request.body};
    });
    HTTPRequest request(server.url(QStringLiteral("/echo?x=1")), "POST");
    request.setHeader("Content-Type", "application/json");
    request.setHeader("X-Custom", "first");
    request.setHeader("x-custom", "second"); // replaces, whatever the case
    request.body = R"({"a":1})";
    const HTTPResult result = runSync(transport.data(request));
    EXPECT_EQ(result.response.statusCode, 201);
    EXPECT_EQ(result.body, R"(POST {"a":1})");
    // The reply has a declared length: "POST " and the seven bytes of JSON make 12.
    EXPECT_EQ(result.response.expectedContentLength, result.body.size());
    // Stops the test here if nothing was recorded, since the lines below index the first request.
    // The recorded path keeps its query although the route was registered without one.
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests()[0].path, "/echo?x=1");
    EXPECT_EQ(server.requests()[0].header("x-custom"), "second");
}

TEST_F(HTTPTransportTest, PlainRequestReadsLargeBodiesWhole)
{
    server.route("/big", LocalHTTPServer::Response{200, {}, bytes(3 << 20), Framing::chunked});
    const HTTPResult result = runSync(transport.data(get(QStringLiteral("/big"))));
    EXPECT_EQ(result.body, bytes(3 << 20));
    // Chunked framing carries no Content-Length, and -1 stands for that unknown length.
    EXPECT_EQ(result.response.expectedContentLength, -1);
}

TEST_F(HTTPTransportTest, CancellingWhileTheBodyStreamsEndsWithCancellationNotAPartialBody)
{
    // Only the first 5 of the 100 declared bytes are sent, so the request cannot complete before
    // it is cancelled.
    server.route("/slow", LocalHTTPServer::Response{200, {}, bytes(100), Framing::contentLength, std::nullopt, 5});
    for (const bool bounded : {false, true}) {
        SCOPED_TRACE(bounded ? "bounded" : "plain");
        CancellationSource cancel;
        // Recorded requests add up over both passes. The second pass must wait for growth beyond
        // this count, as a non-empty list would already be true.
        const auto before = server.requests().size();
        // The limit of 1000 exceeds the 100-byte body, so in the bounded pass the limit cannot be
        // what ends the task.
        Started<HTTPResult> task(bounded ? transport.data(get(QStringLiteral("/slow")), 1000, cancel.token())
                                         : transport.data(get(QStringLiteral("/slow")), cancel.token()));
        ASSERT_TRUE(waitUntil([&] { return server.requests().size() > before; }));
        // The condition never holds, so this simply runs the event loop for 50 ms; the result is
        // ignored on purpose.
        waitUntil([] { return false; }, 50ms); // let the first body bytes arrive
        EXPECT_FALSE(task.isDone());
        cancel.cancel();
        ASSERT_TRUE(waitUntil([&] { return task.isDone(); }));
        EXPECT_THROW(task.rethrow(), CancellationError);
    }
}

TEST_F(HTTPTransportTest, NetworkFailuresBecomeTypedErrors)
{
    // A port that was just free: nothing listens there.
    quint16 closedPort = 0;
    {
        // Listening on port 0 lets the system choose a free port. The number is copied out before
        // the block ends, because leaving it destroys the probe and closes the port.
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        closedPort = probe.serverPort();
    }
    try {
        runSync(transport.data(HTTPRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(closedPort)))));
        ADD_FAILURE() << "expected a network error";
    } catch (const NetworkError &error) {
        EXPECT_EQ(error.kind(), NetworkError::Kind::cannotConnectToHost);
    }

    // Headers arrive, then silence: the request's own time-out ends it.
    server.route("/stall", LocalHTTPServer::Response{200, {}, bytes(100), Framing::contentLength, std::nullopt, 0});
    HTTPRequest stalled = get(QStringLiteral("/stall"));
    stalled.timeout = 300ms;
    try {
        runSync(transport.data(stalled));
        ADD_FAILURE() << "expected a time-out";
    } catch (const NetworkError &error) {
        EXPECT_EQ(error.kind(), NetworkError::Kind::timedOut);
    }

    // The bracket of the IPv6 host is never closed, which makes the QUrl invalid. Only the error's
    // type is required here, not a particular kind.
    const HTTPRequest malformed(QUrl(QStringLiteral("http://[::1")));
    EXPECT_THROW(runSync(transport.data(malformed)), NetworkError);
}
