/*
 * Covers the decoding of subscription replies and the client that fetches them. The decoding tests
 * run literal JSON through the mes functions and compare plain values, with JSONDecodeError as the
 * result for replies that cannot be read. The client tests share a fixture that puts MESClient on
 * a fake transport: a test queues a reply, runs the call to its end with runSync, then reads the
 * recorded request for its URL and headers. Failures are told apart by the kind and text of
 * MESError.
 */
#include "VeltranaPhone/gfn/session/MESClient.h"
#include "VeltranaPhone/gfn/session/MESError.h"
#include "VeltranaPhone/gfn/session/MESSubscriptionDecoding.h"

#include "tests/support/FakeHTTPTransport.h"
#include "tests/support/TaskTesting.h"

#include <QUrlQuery>

#include <gtest/gtest.h>

namespace veltrana {
namespace {

using testing::FakeHTTPTransport;
using testing::runSync;

SubscriptionInfo decode(const char *body)
{
    return mes::makeSubscriptionInfo(QByteArray(body));
}

TEST(MESSubscriptionDecoding, ReadsTierMinutesResolutionsAndStorage)
{
    // The reply is an array whose entry is read as the subscription. The first addon has its type
    // in lower case and the second has none, so neither counts as storage, although the subType
    // "unlimited" is accepted in lower case. Taking either of them would give permanent storage
    // instead of the third addon's single-session kind.
    const SubscriptionInfo info = decode(R"([{
        "membershipTier":"ULTIMATE","subType":"unlimited",
        "remainingTimeInMinutes":1200,"totalTimeInMinutes":6000,
        "features":{"resolutions":[
            {"widthInPixels":1920,"heightInPixels":1080,"framesPerSecond":60},
            {"widthInPixels":3840,"heightInPixels":2160,"framesPerSecond":120,"isEntitled":false},
            {"widthInPixels":2560,"heightInPixels":1440,"framesPerSecond":120,"isEntitled":true}]},
        "addons":[
            {"type":"storage","subType":"PERMANENT_STORAGE"},
            {"subType":"PERMANENT_STORAGE"},
            {"type":"STORAGE","subType":"EPHEMERAL_STORAGE","status":"OK","attributes":[
                {"textValue":"no key"},
                {"key":"TOTAL_STORAGE_SIZE_IN_GB","textValue":"100"},
                {"key":"USED_STORAGE_SIZE_IN_GB","textValue":"-3"},
                {"key":"STORAGE_METRO_REGION","textValue":"EU-FRK"},
                {"key":"STORAGE_METRO_REGION_NAME","textValue":"Frankfurt"}]}]}])");

    EXPECT_EQ(info.membershipTier, QStringLiteral("ULTIMATE"));
    EXPECT_TRUE(info.isUnlimited);
    EXPECT_EQ(info.remainingMinutes, 1200);
    EXPECT_EQ(info.totalMinutes, 6000);
    // A resolution without isEntitled counts as entitled, and only an explicit false drops one. So
    // 1920x1080 stays, 3840x2160 goes, and the order of the reply is kept.
    const QList<EntitledResolution> entitled{{1920, 1080, 60}, {2560, 1440, 120}};
    EXPECT_EQ(info.entitledResolutions, entitled);
    ASSERT_TRUE(info.cloudStorage);
    // The used size is left at its default because "-3" is not an accepted size. The attribute
    // without a key is passed over and does not make the decoding fail.
    GFNCloudStorage storage;
    storage.kind = GFNCloudStorage::Kind::singleSession;
    storage.status = QStringLiteral("OK");
    storage.totalGB = 100;
    storage.regionCode = QStringLiteral("EU-FRK");
    storage.regionName = QStringLiteral("Frankfurt");
    EXPECT_EQ(*info.cloudStorage, storage);
    EXPECT_EQ(info.installToPlayAccess, true);
}

TEST(MESSubscriptionDecoding, TierFallsBackToTypeThenFree)
{
    // The bodies are bare objects here, which are accepted like the array form. A tier that is
    // present but empty still wins over the type, so the third case gives an empty text and not
    // PRIORITY. The type "free" comes out as "Free".
    const std::pair<const char *, const char *> cases[] = {
        {R"({"type":"free"})", "Free"},
        {R"({})", "Free"},
        {R"({"membershipTier":"","type":"PRIORITY"})", ""},
        {R"({"type":"PRIORITY"})", "PRIORITY"},
        {R"({"membershipTier":"Free"})", "Free"},
    };
    for (const auto &[body, tier] : cases) {
        const SubscriptionInfo info = decode(body);
        EXPECT_EQ(info.membershipTier, QString::fromUtf8(tier)) << body;
        EXPECT_FALSE(info.isUnlimited) << body;
        // Without an addons key the access is unknown. An empty addons list is a different answer,
        // namely false, as the next test shows.
        EXPECT_EQ(info.installToPlayAccess, std::nullopt) << body;
    }
}

TEST(MESSubscriptionDecoding, InstallToPlayFollowsTheStorageAddon)
{
    // There are three outcomes: false when the list holds no storage addon, true when the storage
    // kind is known, and no value when a storage addon exists but its subType is missing or
    // unknown.
    const std::pair<const char *, std::optional<bool>> cases[] = {
        {R"({"addons":[]})", false},
        {R"({"addons":[{"type":"BANDWIDTH"}]})", false},
        {R"({"addons":[{"type":"STORAGE","subType":"UNKNOWN"}]})", std::nullopt},
        {R"({"addons":[{"type":"STORAGE"}]})", std::nullopt},
        {R"({"addons":[{"type":"STORAGE","subType":"PERMANENT_STORAGE"}]})", true},
    };
    for (const auto &[body, access] : cases)
        EXPECT_EQ(decode(body).installToPlayAccess, access) << body;
}

TEST(MESSubscriptionDecoding, StorageSizesAcceptOnlyNonNegativeDecimalText)
{
    // The whole text must be digits after an optional sign, so a space, a unit or a fraction
    // refuses it. "-0" passes because its value is not negative. 9223372036854775807 is the
    // largest qint64, and one more gives no value instead of wrapping around.
    const std::pair<const char *, std::optional<qint64>> cases[] = {
        {"100", 100}, {"+7", 7}, {"0", 0}, {"-0", 0}, {"-3", std::nullopt}, {"", std::nullopt},
        {"+", std::nullopt}, {" 5", std::nullopt}, {"5GB", std::nullopt}, {"1.5", std::nullopt},
        {"9223372036854775807", 9223372036854775807}, {"9223372036854775808", std::nullopt},
    };
    for (const auto &[text, expected] : cases) {
        const QJsonArray attributes{QJsonObject{{"key", "SIZE"}, {"textValue", QString::fromUtf8(text)}}};
        EXPECT_EQ(mes::storageAttributeInt(attributes, QStringLiteral("SIZE"), {}), expected) << text;
    }
    // An attribute that has the key but no textValue ends the same way as a missing attribute: no
    // value and no exception.
    EXPECT_EQ(mes::storageAttributeInt({QJsonObject{{"key", "SIZE"}}}, QStringLiteral("SIZE"), {}), std::nullopt);
    EXPECT_EQ(mes::storageAttributeInt({}, QStringLiteral("SIZE"), {}), std::nullopt);
}

TEST(MESSubscriptionDecoding, RefusesRepliesThatDoNotDecode)
{
    // The resolution without framesPerSecond appears both bare and inside an array, so that both
    // forms are held to the same rule. An attribute key of the wrong type, here 5, fails the whole
    // reply, whereas a missing key is tolerated. An empty array has no subscription to read.
    const char *bodies[] = {
        "[]",
        R"({"features":{"resolutions":[{"widthInPixels":1920,"heightInPixels":1080}]}})",
        R"([{"features":{"resolutions":[{"widthInPixels":1920,"heightInPixels":1080}]}}])",
        R"({"remainingTimeInMinutes":"lots"})",
        R"({"addons":[{"type":"STORAGE","attributes":[{"key":5}]}]})",
        "not json",
    };
    for (const char *body : bodies)
        EXPECT_THROW(decode(body), JSONDecodeError) << body;
}

// GoogleTest builds a new fixture for each test, so queued replies and recorded requests do not
// carry over. The client is initialised from transport and configuration, so it must stay declared
// after both.
class MESClientTest : public ::testing::Test
{
protected:
    std::shared_ptr<FakeHTTPTransport> transport = std::make_shared<FakeHTTPTransport>();
    MESConfiguration configuration{QStringLiteral("mes.example.net"), QStringLiteral("11111111-2222-3333-4444-555555555555")};
    MESClient client{transport, configuration, [] { return QStringLiteral("de-DE"); }};

    // Needs at least one sent request, because back() on an empty list is undefined.
    [[nodiscard]] const HTTPRequest &lastRequest() const { return transport->sent().back().request; }
};

TEST_F(MESClientTest, SubscriptionRequestCarriesTheQueryAndNativeHeaders)
{
    transport->enqueue(200, R"({"membershipTier":"PRIORITY"})");
    const SubscriptionInfo info =
        runSync(client.fetchSubscription(QStringLiteral("TOKEN"), QString(), QStringLiteral("user 1")));
    EXPECT_EQ(info.membershipTier, QStringLiteral("PRIORITY"));

    const HTTPRequest &request = lastRequest();
    EXPECT_EQ(request.url.scheme(), QStringLiteral("https"));
    EXPECT_EQ(request.url.host(), QStringLiteral("mes.example.net"));
    EXPECT_EQ(request.url.path(), QStringLiteral("/v4/subscriptions"));
    // Comparing the lists fixes the order of the items as well as their values. The locale
    // callback returns "de-DE", which must arrive as "de_DE".
    const QList<std::pair<QString, QString>> items{{QStringLiteral("serviceName"), QStringLiteral("gfn_pc")},
                                                   {QStringLiteral("languageCode"), QStringLiteral("de_DE")},
                                                   {QStringLiteral("vpcId"), QStringLiteral("NP-AMS-08")},
                                                   {QStringLiteral("userId"), QStringLiteral("user 1")}};
    // Full decoding turns the escaped space in the user id back into "user 1", so the comparison
    // does not depend on how it was escaped.
    EXPECT_EQ(QUrlQuery(request.url).queryItems(QUrl::FullyDecoded), items);
    EXPECT_EQ(request.timeout, std::chrono::seconds(60));
    EXPECT_EQ(request.header("Authorization"), "GFNJWT TOKEN");
    EXPECT_EQ(request.header("nv-client-id"), "11111111-2222-3333-4444-555555555555");
    EXPECT_EQ(request.header("nv-client-type"), "NATIVE");
    EXPECT_EQ(request.header("nv-client-streamer"), "NVIDIA-CLASSIC");
    EXPECT_TRUE(request.header("Origin").isEmpty());
    // QUrl reports -1 when the address names no port, so the default of https applies.
    EXPECT_EQ(request.url.port(), -1);
}

TEST_F(MESClientTest, ADeploymentsOwnMembershipPortIsUsed)
{
    // Works on a copy, so the fixture's own client keeps its configuration. Both clients share the
    // transport, which is why lastRequest() sees this call too.
    MESConfiguration local = configuration;
    local.membershipPort = 8443;
    MESClient onItsPort{transport, local, [] { return QStringLiteral("de-DE"); }};
    transport->enqueue(200, R"({"membershipTier":"PRIORITY"})");
    (void)runSync(onItsPort.fetchSubscription(QStringLiteral("TOKEN"), QString(), QStringLiteral("user 1")));
    EXPECT_EQ(lastRequest().url.host(), QStringLiteral("mes.example.net"));
    EXPECT_EQ(lastRequest().url.port(), 8443);
}

TEST_F(MESClientTest, SubscriptionFailuresAreTyped)
{
    // The body carries a token on purpose: the error text may quote the reply, but with the
    // token's value replaced.
    transport->enqueue(500, R"({"accessToken":"SECRET"})");
    try {
        runSync(client.fetchSubscription(QStringLiteral("T"), QStringLiteral("NP-PAR-01"), QStringLiteral("u")));
        // Reached only if the call returns normally. Without this line a missing exception would
        // let the test pass.
        ADD_FAILURE() << "500 accepted";
    } catch (const MESError &error) {
        EXPECT_EQ(error.kind(), MESError::Kind::fetchFailed);
        EXPECT_EQ(error.text(), QStringLiteral("Subscription fetch failed: HTTP 500: {\"accessToken\":\"<redacted>\"}"));
    }

    // A default configuration has no host, so the call must fail before anything is sent.
    MESClient unconfigured{transport, MESConfiguration{}};
    try {
        runSync(unconfigured.fetchSubscription(QStringLiteral("T"), QStringLiteral("v"), QStringLiteral("u")));
        ADD_FAILURE() << "sent without a host";
    } catch (const MESError &error) {
        EXPECT_EQ(error.kind(), MESError::Kind::invalidURL);
    }
    // The one request is the one answered with 500; the unconfigured client added none.
    EXPECT_EQ(transport->sent().size(), 1);
}

TEST_F(MESClientTest, ServerIdComesFromServerInfoWithBrowserHeaders)
{
    transport->enqueue(200, R"({"requestStatus":{"serverId":"NP-FRK-03"}})");
    EXPECT_EQ(runSync(client.fetchServerId(QStringLiteral("TOKEN"), QStringLiteral("https://base.example.net//"))),
              QStringLiteral("NP-FRK-03"));
    const HTTPRequest &request = lastRequest();
    // Only one trailing "/" goes.
    EXPECT_EQ(request.url.toString(), QStringLiteral("https://base.example.net//v2/serverInfo"));
    // This call identifies itself as the browser client and sends Origin and Referer, unlike the
    // subscription request, which goes out as NATIVE without an Origin.
    EXPECT_EQ(request.header("nv-client-type"), "BROWSER");
    EXPECT_EQ(request.header("nv-client-streamer"), "WEBRTC");
    EXPECT_EQ(request.header("Origin"), configuration.webClientOrigin.toUtf8());
    EXPECT_EQ(request.header("Referer"), configuration.webClientOrigin.toUtf8() + '/');

    // A successful reply that cannot be read gives no server id instead of an exception. The
    // number 7 is not converted to text either.
    for (const QByteArray &body : {QByteArray("not json"), QByteArray(R"({"requestStatus":{"serverId":7}})"),
                                  QByteArray("{}")}) {
        transport->enqueue(200, body);
        EXPECT_EQ(runSync(client.fetchServerId(QStringLiteral("T"), QStringLiteral("https://b.example.net"))),
                  std::nullopt)
            << body.constData();
    }

    // An HTTP failure still throws, unlike an unreadable body. The empty body is shown as
    // "(empty)" in the message.
    transport->enqueue(503, "");
    try {
        runSync(client.fetchServerId(QStringLiteral("T"), QStringLiteral("https://b.example.net")));
        ADD_FAILURE() << "503 accepted";
    } catch (const MESError &error) {
        EXPECT_EQ(error.text(), QStringLiteral("Subscription fetch failed: serverInfo HTTP 503: (empty)"));
    }
}

} // namespace
} // namespace veltrana
