/*
 * Tests the catalog client's market lookup, paged reading and cancellation against a scripted
 * session provider and a fake HTTP transport. The session answer supplies the market, the page
 * format turns market, locale and continuation into a request, and the parsed reply either names a
 * next page or ends the read. A session answered beforehand lets a fetch run straight through,
 * while an unanswered one keeps the operation in flight so it can be counted and cancelled. Each
 * test also checks that the client's count of running operations falls back to zero, whether the
 * work succeeded, failed or was cancelled.
 */
#include "VeltranaPhone/core/AsyncResult.h"
#include "VeltranaPhone/core/Errors.h"
#include "VeltranaPhone/xbox/catalog/XboxCloudCatalogClient.h"

#include "tests/support/FakeHTTPTransport.h"
#include "tests/xbox/catalog/CatalogItems.h"
#include "tests/support/TaskTesting.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <functional>

namespace veltrana::xbox {
namespace {

using veltrana::testing::FakeHTTPTransport;
using veltrana::testing::processEventsUntil;
using veltrana::testing::runSync;
using veltrana::testing::Started;

// GS sessions the test hands out; a held request ends only when answered or cancelled.
class HeldSessions final : public XboxCloudGSSessionProviding
{
public:
    // Counts the request before anything can fail, so refused logins are counted too. A set
    // failure wins over an answer already in `held`. Otherwise the coroutine waits on its own copy
    // of the handle; copies share one result, so setting `held` later wakes it, and the caller's
    // token can end the wait early.
    QCoro::Task<XboxCloudGSSession> session(XboxCloudAuthorizedAccount, CancellationToken cancel) override
    {
        ++requests;
        if (failure)
            std::rethrow_exception(failure);
        const AsyncResult<XboxCloudGSSession> reply = held;
        co_return co_await reply.wait(cancel);
    }
    QCoro::Task<> invalidateSession(XboxCloudAuthorizedAccount) override { co_return; }
    QCoro::Task<std::optional<XboxCloudGSSession>> storedSession(XboxCloudAuthorizedAccount) override
    {
        co_return stored;
    }

    // Fills in just the token and the market; the other session fields keep their defaults.
    static XboxCloudGSSession inMarket(const char *market)
    {
        XboxCloudGSSession session;
        session.gsToken = QStringLiteral("GS");
        session.market = QString::fromUtf8(market);
        return session;
    }

    // Stays answered once set, so one setValue serves several fetches in the same test.
    AsyncResult<XboxCloudGSSession> held;
    // Returned by storedSession without raising `requests`, which is how a test tells a reused
    // session from a new login.
    std::optional<XboxCloudGSSession> stored;
    std::exception_ptr failure;
    int requests = 0;
};

// Gives the client a session provider and a transport but no page format. Fetches on this fixture
// can therefore get as far as the session and no further, which is enough for the market,
// cancellation and error tests.
struct XboxCloudCatalogClientTest : ::testing::Test
{
    std::shared_ptr<HeldSessions> sessions = std::make_shared<HeldSessions>();
    XboxCloudCatalogClient client{XboxCloudCatalogClient::Parts{
        sessions, nullptr, nullptr, std::make_shared<veltrana::testing::FakeHTTPTransport>(), {}, {}}};
    XboxCloudAuthorizedAccount account{"authorization-1", "scope-1", std::nullopt, {}};
};

// A page format of the test's own: "after" names the page asked for, the reply lists item
// identifiers and the next page's name. It stands for a service whose format this edition lacks.
class TestPageFormat final : public XboxCloudCatalogPageFormat
{
public:
    // The first page is asked for without "after", because the client has no continuation yet.
    // Market and locale go into each request, so a test can read them back from the sent URL.
    HTTPRequest request(const XboxCloudGSSession &session, const QString &localeIdentifier,
                        const std::optional<QString> &continuation) const override
    {
        QUrl url(QStringLiteral("https://catalog.test/list"));
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("market"), session.market);
        query.addQueryItem(QStringLiteral("locale"), localeIdentifier);
        if (continuation)
            query.addQueryItem(QStringLiteral("after"), *continuation);
        url.setQuery(query);
        return HTTPRequest(url);
    }
    XboxCloudCatalogPage page(const HTTPResult &reply) const override
    {
        // Runs before the reply is parsed, which lets a test act while the client is in the middle
        // of a page, with the request sent and its items not yet added.
        if (onPage)
            onPage();
        const QJsonObject object = QJsonDocument::fromJson(reply.body).object();
        XboxCloudCatalogPage page;
        for (const QJsonValue id : object.value(QStringLiteral("ids")).toArray()) {
            // The identifier BROKEN yields an item without routes, which the client is expected to
            // leave out of the snapshot while keeping the rest of the page.
            XboxCatalogItem item = testing::item(id.toString());
            if (id.toString() == QStringLiteral("BROKEN"))
                item.routes.clear();
            page.items.push_back(item);
        }
        // Without "next" the continuation stays unset, and that is what ends a read before its
        // limits do.
        if (object.contains(QStringLiteral("next")))
            page.continuation = object.value(QStringLiteral("next")).toString();
        return page;
    }
    std::function<void()> onPage;
};

// Pages of `size` identifiers named after their page, each naming the next until `last`.
FakeHTTPTransport::Handler pages(int size, int last = std::numeric_limits<int>::max())
{
    // The first request has no "after", so the value is empty, toInt gives 0 and the reply is page
    // 0. With size 2 and last 2, page 0 lists P0-0 and P0-1 and names "1", page 1 names "2", and
    // page 2 names nothing: three requests and six identifiers.
    return [size, last](const HTTPRequest &request) {
        const int number = QUrlQuery(request.url).queryItemValue(QStringLiteral("after")).toInt();
        QJsonArray ids;
        for (int i = 0; i < size; ++i)
            ids.append(QStringLiteral("P%1-%2").arg(number).arg(i));
        QJsonObject body{{QStringLiteral("ids"), ids}};
        if (number < last)
            body.insert(QStringLiteral("next"), QString::number(number + 1));
        return FakeHTTPTransport::reply(200, QJsonDocument(body).toJson());
    };
}

// Adds what a paged read needs: a page format, a transport the test can script and a fixed clock.
struct XboxCloudCatalogPagingTest : XboxCloudCatalogClientTest
{
    XboxCloudCatalogClient pagedClient(XboxCloudCatalogPolicy policy)
    {
        // The transport and format are taken when this is called, so a test that replaces
        // `transport` must do so before building its client. The clock reads `fetchedAt` through
        // the fixture each time it is asked.
        return XboxCloudCatalogClient({sessions, nullptr, nullptr, transport, policy, [this] { return fetchedAt; }, format});
    }
    std::shared_ptr<FakeHTTPTransport> transport = std::make_shared<FakeHTTPTransport>();
    std::shared_ptr<TestPageFormat> format = std::make_shared<TestPageFormat>();
    QDateTime fetchedAt = QDateTime(QDate(2026, 12, 15), QTime(21, 0), Qt::UTC);
};

TEST_F(XboxCloudCatalogClientTest, TheMarketComesFromTheAccountsGSSession)
{
    sessions->stored = HeldSessions::inMarket("DE");
    EXPECT_EQ(runSync(client.catalogMarket(account)), QStringLiteral("DE"));
    EXPECT_EQ(sessions->requests, 0) << "a session already held needs no login";

    // With nothing stored the lookup has to request a session. It stays pending on `held`, which
    // makes the running operation visible in the count before the answer JP arrives.
    sessions->stored.reset();
    Started<std::optional<QString>> asking(client.catalogMarket(account));
    EXPECT_EQ(client.cancellationState().count(), 1);
    sessions->held.setValue(HeldSessions::inMarket("JP"));
    ASSERT_TRUE(processEventsUntil([&] { return asking.isDone(); }, std::chrono::seconds(5)));
    EXPECT_EQ(asking.value(), QStringLiteral("JP"));
    EXPECT_EQ(client.cancellationState().count(), 0);
}

TEST_F(XboxCloudCatalogClientTest, CancelAllEndsEveryOperationInFlight)
{
    // `held` is never answered here, so both operations are stopped at the session wait and
    // cancellation is the one thing that can end them.
    Started<XboxCatalogFetch> catalog(client.fetchCatalog(account, QStringLiteral("en-US")));
    Started<XboxCatalogItem> details(client.fetchTitleDetails(account, QStringLiteral("9NBLGGH4R315"), QStringLiteral("en-US")));
    EXPECT_EQ(client.cancellationState().count(), 2);

    client.cancelAll();
    ASSERT_TRUE(processEventsUntil([&] { return catalog.isDone() && details.isDone(); }, std::chrono::seconds(5)));
    EXPECT_THROW((void)catalog.value(), CancellationError);
    EXPECT_THROW((void)details.value(), CancellationError);
    EXPECT_EQ(client.cancellationState().count(), 0);
}

TEST_F(XboxCloudCatalogClientTest, FetchesFailLoudlyAndPassSessionErrorsOn)
{
    // The session succeeds, so the error can only come from the step after it, where this client
    // has no page format.
    sessions->held.setValue(HeldSessions::inMarket("US"));
    EXPECT_THROW(runSync(client.fetchCatalog(account, QStringLiteral("en-US"))), XboxCatalogServiceUnavailable);

    // `held` is still answered from above, but the failure is checked first. The handler for
    // XboxCatalogServiceUnavailable stands before the one for Error so that a replaced error is
    // reported as such.
    sessions->failure = std::make_exception_ptr(Error("login refused"));
    try {
        (void)runSync(client.fetchCatalog(account, QStringLiteral("en-US")));
        ADD_FAILURE() << "the fetch succeeded without a session";
    } catch (const XboxCatalogServiceUnavailable &) {
        ADD_FAILURE() << "the session's own error was replaced";
    } catch (const Error &error) {
        EXPECT_EQ(error.text(), QStringLiteral("login refused"));
    }
    EXPECT_EQ(client.cancellationState().count(), 0);

    // The list endpoint's discovery fails the same way and sends nothing.
    const auto transport = std::make_shared<FakeHTTPTransport>();
    XboxFresnoCatalogDiscoveryClient discovery({transport, [] { return QDateTime::currentDateTimeUtc(); }});
    EXPECT_THROW(runSync(discovery.discoverTitleIDs({}, QStringLiteral("en-US"), {})), XboxCatalogServiceUnavailable);
    EXPECT_TRUE(transport->sent().isEmpty());

    // A client without its session provider or transport is a wiring slip, refused by name.
    try {
        // Construction itself must throw, and the error names both absent parts at once, session
        // provider first.
        XboxCloudCatalogClient unwired{{}};
        ADD_FAILURE() << "a client without its session provider was built";
    } catch (const MissingHookError &error) {
        EXPECT_EQ(error.hooks(), (QStringList{QStringLiteral("XboxCloudCatalogClient::Parts::sessionProvider"),
                                              QStringLiteral("XboxCloudCatalogClient::Parts::transport")}));
    }
}


// Each case makes a different limit the one that stops the read. The policy values are the page
// count, the item count and the response size, in that order.
TEST_F(XboxCloudCatalogPagingTest, ReadsPagesWithinThePolicy)
{
    sessions->held.setValue(HeldSessions::inMarket("NL"));
    const struct
    {
        const char *name;
        int pageSize;
        int lastPage;
        XboxCloudCatalogPolicy policy;
        int requests;
        std::size_t items;
    } cases[] = {
        {"the last page names no next one", 2, 2, {16, 4096, 2097152}, 3, 6},
        {"the page count runs out first", 1, std::numeric_limits<int>::max(), {3, 4096, 2097152}, 3, 3},
        {"the item limit is reached mid-page", 3, std::numeric_limits<int>::max(), {16, 5, 1024}, 2, 5},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new transport for each case keeps the list of sent requests from carrying over, since
        // the checks below count from its start.
        transport = std::make_shared<FakeHTTPTransport>();
        transport->setFallback(pages(c.pageSize, c.lastPage));
        XboxCloudCatalogClient client = pagedClient(c.policy);
        const XboxCatalogFetch fetch = runSync(client.fetchCatalog(account, QStringLiteral("nl-NL")));
        ASSERT_EQ(transport->sent().size(), c.requests);
        EXPECT_EQ(fetch.snapshot.items.size(), c.items);
        EXPECT_EQ(fetch.snapshot.items.front().id, QStringLiteral("P0-0"));
        EXPECT_EQ(fetch.snapshot.fetchedAt, fetchedAt);
        EXPECT_EQ(fetch.market, QStringLiteral("NL"));
        for (int i = 0; i < c.requests; ++i) {
            const FakeHTTPTransport::Sent &sent = transport->sent()[i];
            // The size limit travels with each request, so enforcing it is left to the transport.
            EXPECT_EQ(sent.maximumResponseBytes, c.policy.maximumPageResponseSize) << "page " << i;
            const QUrlQuery query(sent.request.url);
            EXPECT_EQ(query.queryItemValue(QStringLiteral("after")), i == 0 ? QString() : QString::number(i));
            EXPECT_EQ(query.queryItemValue(QStringLiteral("market")), QStringLiteral("NL"));
        }
        EXPECT_EQ(client.cancellationState().count(), 0);
    }
}

TEST_F(XboxCloudCatalogPagingTest, PagesBecomeAStorableSnapshotAndAFailedPageFailsTheRead)
{
    sessions->held.setValue(HeldSessions::inMarket("US"));
    // An item the catalog cannot accept is dropped; one seen again on a later page is merged.
    transport->enqueue(200, R"({"ids":["a","BROKEN"],"next":"1"})");
    transport->enqueue(200, R"({"ids":["A","b"]})");
    // Page 0 gives a and BROKEN, page 1 gives A and b. BROKEN is dropped, a and A count as one
    // title, and the identifiers come out in upper case as A and B.
    XboxCloudCatalogClient client = pagedClient({});
    const XboxCatalogSnapshot snapshot = runSync(client.fetchCatalog(account, QStringLiteral("en-US"))).snapshot;
    ASSERT_EQ(snapshot.items.size(), 2u);
    EXPECT_EQ(snapshot.items[0].id, QStringLiteral("A"));
    EXPECT_EQ(snapshot.items[1].id, QStringLiteral("B"));
    EXPECT_EQ(decodeXboxCatalogSnapshot(encode(snapshot)), snapshot) << "the disk cache keeps it";

    // A page beyond its size limit fails the whole read with the transport's own error.
    transport->enqueue(200, R"({"ids":["a"],"next":"1"})");
    // The second page is 2048 bytes against a limit of 1024. The first page was read without
    // trouble, yet the fetch must throw rather than return its one item.
    transport->enqueue(200, QByteArray(2048, ' '));
    XboxCloudCatalogClient small = pagedClient({16, 4096, 1024});
    try {
        (void)runSync(small.fetchCatalog(account, QStringLiteral("en-US")));
        ADD_FAILURE() << "an oversized page was read";
    } catch (const HTTPTransportError &error) {
        EXPECT_EQ(error.kind(), HTTPTransportError::Kind::responseTooLarge);
    }
    EXPECT_EQ(small.cancellationState().count(), 0);
}

TEST_F(XboxCloudCatalogPagingTest, CancelAllBetweenPagesSendsNoFurtherRequest)
{
    sessions->held.setValue(HeldSessions::inMarket("US"));
    // These pages never run out in practice, so without the cancellation the read would go on to
    // the policy's limits.
    transport->setFallback(pages(1));
    XboxCloudCatalogClient client = pagedClient({});
    int read = 0;
    // The second parse cancels while page 1 is being read. That page names a third, so two sent
    // requests prove that the client checks for cancellation before asking again. The hook refers
    // to locals and must not run after this test body.
    format->onPage = [&client, &read] {
        if (++read == 2)
            client.cancelAll();
    };
    EXPECT_THROW(runSync(client.fetchCatalog(account, QStringLiteral("en-US"))), CancellationError);
    EXPECT_EQ(transport->sent().size(), 2);
    EXPECT_EQ(client.cancellationState().count(), 0);
}

} // namespace
} // namespace veltrana::xbox
