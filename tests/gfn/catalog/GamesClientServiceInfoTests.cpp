/*
 * Covers how the client finds its network identifier, how it reads the public game list, and which
 * locale code it uses by default. The network lookup hides its failures behind a fixed default,
 * whereas the public list reports a bad status or an unreadable body to its caller. Both run
 * against a fake transport whose record shows whether a request was needed at all.
 */
#include "VeltranaPhone/gfn/catalog/GamesError.h"

#include "tests/gfn/catalog/CatalogTestSupport.h"

#include "VeltranaPhone/core/Errors.h"

#include <QTimeZone>

#include <gtest/gtest.h>

namespace veltrana {
namespace {

using namespace veltrana::testing;

class ServiceInfo : public ::testing::Test, public CatalogClientFixture
{
protected:
    std::unique_ptr<GamesClient> client = makeClient();

    // Passing nullopt and passing an empty string both mean that the identifier is unknown and has
    // to be looked up.
    QString resolve(std::optional<QString> vpcId, const QString &base = QStringLiteral("https://base.test"))
    {
        return runSync(client->resolveVpcId(std::move(vpcId), QStringLiteral("tok"), base));
    }
};

TEST_F(ServiceInfo, aKnownIdentifierSendsNothing)
{
    EXPECT_EQ(resolve(QStringLiteral("NP-AMS-01")), QStringLiteral("NP-AMS-01"));
    EXPECT_TRUE(transport->sent().isEmpty());
}

TEST_F(ServiceInfo, theServerInformationNamesTheNetwork)
{
    transport->enqueue(200, R"({"requestStatus":{"serverId":"NP-PAR-02"}})");
    EXPECT_EQ(resolve(QString()), QStringLiteral("NP-PAR-02"));
    ASSERT_EQ(transport->sent().size(), 1);
    const HTTPRequest request = transport->sent().at(0).request;
    EXPECT_EQ(request.url.toString(), QStringLiteral("https://base.test/v2/serverInfo"));
    EXPECT_EQ(request.method, QByteArray("GET"));
    EXPECT_EQ(request.header("nv-client-type"), QByteArray("BROWSER"));
    EXPECT_EQ(request.header("Authorization"), QByteArray("GFNJWT tok"));

    // A base address with a trailing slash must lead to the same URL, without a doubled slash
    // before the path.
    transport->enqueue(200, R"({"requestStatus":{"serverId":"NP-PAR-02"}})");
    EXPECT_EQ(resolve(std::nullopt, QStringLiteral("https://base.test/")), QStringLiteral("NP-PAR-02"));
    EXPECT_EQ(transport->sent().at(1).request.url, transport->sent().at(0).request.url);
}

// Whatever goes wrong, the caller gets GFN-PC and no exception, even for a 401. The body of a 500
// is ignored although it names a server, and an identifier outside requestStatus does not count.
TEST_F(ServiceInfo, everyFailureFallsBackToThePCNetwork)
{
    const std::function<void()> replies[] = {
        [&] { transport->enqueue(500, R"({"requestStatus":{"serverId":"X"}})"); },
        [&] { transport->enqueue(200, "not json"); },
        [&] { transport->enqueue(200, R"({"requestStatus":{}})"); },
        [&] { transport->enqueue(200, R"({"vpcId":"X"})"); },
        // An empty identifier would make every catalog query ask for no network at all.
        [&] { transport->enqueue(200, R"({"requestStatus":{"serverId":""}})"); },
        [&] { transport->enqueue(401, ""); },
        [&] { transport->enqueueFailure(std::make_exception_ptr(NetworkError(NetworkError::Kind::timedOut, QNetworkReply::TimeoutError))); },
    };
    for (const auto &reply : replies) {
        reply();
        EXPECT_EQ(resolve(QString()), QStringLiteral("GFN-PC"));
    }
    // A base that is no usable URL is given up before anything is sent, so the record still holds
    // only the seven requests from the loop.
    EXPECT_EQ(resolve(QString(), QStringLiteral("not a url")), QStringLiteral("GFN-PC"));
    EXPECT_EQ(transport->sent().size(), 7);
}

// The caller supplies no network and the lookup brings back none, so the default has to appear in
// the variables of the GraphQL query itself.
TEST_F(ServiceInfo, theLookupFeedsTheCatalogQueries)
{
    transport->setFallback([](const HTTPRequest &request) {
        if (request.url.path() == QLatin1String("/v2/serverInfo"))
            return FakeHTTPTransport::reply(200, R"({"requestStatus":{"serverId":""}})");
        if (request.url.path() == QLatin1String("/graphql"))
            return FakeHTTPTransport::reply(200, R"({"data":{"apps":{"items":[{"id":"100"}]}}})");
        return FakeHTTPTransport::reply(404, "");
    });
    (void)runSync(client->fetchAppData("tok", "100", "https://base.test", QString()));
    EXPECT_EQ(requestVariables(graphQLRequests().at(0)).value("vpcId"), QStringLiteral("GFN-PC"));
}

TEST_F(ServiceInfo, publicListLocaleAndHeaders)
{
    // Two identical entries are both kept, as this call does not remove duplicates. The entry
    // without a status is left out.
    transport->enqueue(200, R"({"games":[{"status":"AVAILABLE","title":"Star Forge","id":"1"},{"status":"AVAILABLE","title":"Star Forge","id":"1"},{"title":"Hidden"}]})");
    const QList<GameInfo> games = runSync(client->fetchPublicGameList());
    EXPECT_EQ(gameIds(games), (QStringList{"1", "1"}));
    const HTTPRequest request = transport->sent().at(0).request;
    // The file name uses a hyphen in the locale, en-GB, where the GraphQL variables use en_GB.
    EXPECT_EQ(request.url.toString(), QStringLiteral("https://static.test/supported-public-game-list/locales/gfnpc-en-GB.json"));
    EXPECT_EQ(request.headers.size(), 2);
    EXPECT_EQ(request.header("Accept"), QByteArray("application/json"));
    EXPECT_TRUE(request.header("User-Agent").endsWith("GFN-PC/2.0.86.124"));
    EXPECT_TRUE(request.header("Authorization").isEmpty());
}

TEST_F(ServiceInfo, publicListFailures)
{
    transport->enqueue(401, "");
    EXPECT_THROW((void)runSync(client->fetchPublicGameList()), GamesError);
    transport->enqueue(404, "");
    try {
        (void)runSync(client->fetchPublicGameList());
    } catch (const GamesError &error) {
        EXPECT_EQ(error.kind(), GamesError::Kind::fetchFailed);
    }
    // This is valid JSON, but a plain string cannot be read as a list of games, so it is a
    // decoding error.
    transport->enqueue(200, "\"text\"");
    EXPECT_THROW((void)runSync(client->fetchPublicGameList()), JSONDecodeError);

    // With a host that cannot form a URL the result is an empty list instead of an error, and the
    // count stays at the three requests made above.
    configuration.publicListHost = QStringLiteral("no host");
    client = makeClient();
    EXPECT_TRUE(runSync(client->fetchPublicGameList()).isEmpty());
    EXPECT_EQ(transport->sent().size(), 3);
}

TEST(GamesClientLocale, theDefaultLocaleCodeIsTheServiceForm)
{
    // A default constructed QLocale copies the current default, which is global to the process and
    // is therefore put back at the end.
    const QLocale previous;
    QLocale::setDefault(QLocale(QStringLiteral("en_GB")));
    EXPECT_EQ(GamesClient::currentLocaleCode(), QStringLiteral("en_GB"));
    // Not every system locale is passed on: ca_ES yields en_US instead of its own code.
    QLocale::setDefault(QLocale(QStringLiteral("ca_ES")));
    EXPECT_EQ(GamesClient::currentLocaleCode(), QStringLiteral("en_US"));
    QLocale::setDefault(previous);
}

} // namespace
} // namespace veltrana
