#include "VeltranaPhone/core/AsyncResult.h"
#include "VeltranaPhone/core/Errors.h"
#include "VeltranaPhone/xbox/catalog/XboxCloudCatalogClient.h"

#include "tests/support/FakeHTTPTransport.h"
#include "tests/support/TaskTesting.h"

#include <gtest/gtest.h>

namespace veltrana::xbox {
namespace {

using veltrana::testing::processEventsUntil;
using veltrana::testing::runSync;
using veltrana::testing::Started;

// GS sessions the test hands out; a held request ends only when answered or cancelled.
class HeldSessions final : public XboxCloudGSSessionProviding
{
public:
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

    static XboxCloudGSSession inMarket(const char *market)
    {
        XboxCloudGSSession session;
        session.gsToken = QStringLiteral("GS");
        session.market = QString::fromUtf8(market);
        return session;
    }

    AsyncResult<XboxCloudGSSession> held;
    std::optional<XboxCloudGSSession> stored;
    std::exception_ptr failure;
    int requests = 0;
};

struct XboxCloudCatalogClientTest : ::testing::Test
{
    std::shared_ptr<HeldSessions> sessions = std::make_shared<HeldSessions>();
    XboxCloudCatalogClient client{XboxCloudCatalogClient::Parts{sessions, nullptr, nullptr, nullptr, {}, {}}};
    XboxCloudAuthorizedAccount account{"authorization-1", "scope-1", std::nullopt, {}};
};

TEST_F(XboxCloudCatalogClientTest, TheMarketComesFromTheAccountsGSSession)
{
    sessions->stored = HeldSessions::inMarket("DE");
    EXPECT_EQ(runSync(client.catalogMarket(account)), QStringLiteral("DE"));
    EXPECT_EQ(sessions->requests, 0) << "a session already held needs no login";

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
    sessions->held.setValue(HeldSessions::inMarket("US"));
    EXPECT_THROW(runSync(client.fetchCatalog(account, QStringLiteral("en-US"))), XboxCatalogServiceUnavailable);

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
    const auto transport = std::make_shared<veltrana::testing::FakeHTTPTransport>();
    XboxFresnoCatalogDiscoveryClient discovery({transport, [] { return QDateTime::currentDateTimeUtc(); }});
    EXPECT_THROW(runSync(discovery.discoverTitleIDs({}, QStringLiteral("en-US"), {})), XboxCatalogServiceUnavailable);
    EXPECT_TRUE(transport->sent().isEmpty());

    XboxCloudCatalogClient unwired{{}};
    EXPECT_EQ(runSync(unwired.catalogMarket(account)), std::nullopt);
}

} // namespace
} // namespace veltrana::xbox
