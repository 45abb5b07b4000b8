/*
 * Checks how the offering service validates its configuration, decodes replies and obtains a GS
 * session. requestGSSession tries the default offering first; if that login fails, it asks for the
 * account's offerings and logs in to the next preferred one. The plain fixture covers
 * configuration, decoding and error texts without a transport, while the HTTPS fixture runs the
 * whole exchange against a loopback server. Small builders make the JSON bodies, and the virtual
 * clock fixes the expiry times.
 */
#include "VeltranaPhone/core/VirtualClock.h"
#include "VeltranaPhone/xbox/session/XboxCloudCompatibilityProfile.h"
#include "VeltranaPhone/xbox/session/XboxCloudOfferingService.h"

#include "tests/support/TaskTesting.h"
#include "tests/xbox/session/XboxSessionTestSupport.h"

#include <QJsonArray>

#include <gtest/gtest.h>

#include <functional>

namespace veltrana::xbox {
namespace {

using veltrana::testing::runSync;
using Kind = XboxCloudOfferingServiceError::Kind;
using Operation = XboxCloudOfferingServiceOperation;
using testing::jsonBody;

const XboxCloudCompatibilityProfile &profile()
{
    return XboxCloudCompatibilityProfile::production();
}

// Turns a thrown service error into a value that can be compared. It gives nullopt when nothing
// was thrown, and lets other exception types through so that they fail the test.
std::optional<XboxCloudOfferingServiceError> failureOf(const std::function<void()> &action)
{
    try {
        action();
    } catch (const XboxCloudOfferingServiceError &error) {
        return error;
    }
    return std::nullopt;
}

QJsonObject region(const QString &name, bool isDefault, QJsonValue priority, QJsonValue groups = QJsonValue::Undefined)
{
    QJsonObject object{{QStringLiteral("name"), name},
                       {QStringLiteral("baseUri"), QStringLiteral("https://%1.gssv-play-prod.xboxlive.com/").arg(name.toLower())},
                       {QStringLiteral("isDefault"), isDefault},
                       {QStringLiteral("fallbackPriority"), priority}};
    // Left undefined, the key is missing from the object altogether, which is not the same as an
    // empty list.
    if (!groups.isUndefined())
        object.insert(QStringLiteral("systemUpdateGroups"), groups);
    return object;
}

// The spaces around the market are deliberate, as decoding has to trim them. The duration is a raw
// JSON value so that text can be passed as well.
QJsonObject loginReply(QJsonArray regions, QJsonValue duration = 14400)
{
    return {{QStringLiteral("gsToken"), QStringLiteral("GS-TOKEN")},
            {QStringLiteral("durationInSeconds"), duration},
            {QStringLiteral("market"), QStringLiteral(" US ")},
            {QStringLiteral("offeringSettings"), QJsonObject{{QStringLiteral("regions"), regions}}}};
}

class OfferingServiceTest : public ::testing::Test
{
protected:
    // Without a transport the service is good for decoding only. Its time function captures the
    // fixture, so it must not be used after the test.
    XboxCloudOfferingService service(std::shared_ptr<HTTPTransport> transport = nullptr)
    {
        return {XboxCloudOfferingServiceConfiguration::production(profile()), std::move(transport), [this] { return m_clock.now(); }};
    }
    XboxXSTSCredential credential() const
    {
        return {QStringLiteral("XSTS-TOKEN"), QStringLiteral("uhs"), XboxLiveRelyingParty{QStringLiteral("http://gssv.xboxlive.com/")},
                m_clock.now().addSecs(3600), {}};
    }

    VirtualClock m_clock;
};

TEST_F(OfferingServiceTest, ConfigurationRules)
{
    const QUrl base(QStringLiteral("https://play.gssv.xboxlive.com/"));
    // Names are lower-cased before duplicates are dropped: Alpha, beta, ALPHA becomes alpha, beta,
    // with the first position kept.
    const XboxCloudOfferingServiceConfiguration collapsed(base, {QStringLiteral("Alpha"), QStringLiteral("beta"), QStringLiteral("ALPHA")},
                                                          false, {QStringLiteral("Alpha")});
    EXPECT_EQ(collapsed.preferredOfferingIDs(), (QStringList{QStringLiteral("alpha"), QStringLiteral("beta")}));
    EXPECT_EQ(collapsed.azureTrafficManagerOfferingIDs(), QSet<QString>{QStringLiteral("alpha")});
    EXPECT_EQ(collapsed.serviceBaseURL().toString(), QStringLiteral("https://play.gssv.xboxlive.com"));

    // The 33 entries are all the same and would collapse to one, so the refusal shows that the
    // count is taken before duplicates are removed.
    QStringList thirtyThree(33, QStringLiteral("same"));
    // Each row breaks one rule and is otherwise valid, so its name tells which rule failed. The
    // port row is refused although 443 is the usual HTTPS port: an explicit port is not accepted
    // at all.
    const struct
    {
        const char *name;
        QUrl url;
        QStringList preferred;
        QSet<QString> trafficManaged;
    } refused[] = {
        {"33 entries", base, thirtyThree, {QStringLiteral("a")}},
        {"hyphen", base, {QStringLiteral("a-b")}, {QStringLiteral("a")}},
        {"no preferred", base, {}, {QStringLiteral("a")}},
        {"no traffic manager", base, {QStringLiteral("a")}, {}},
        {"query", QUrl(QStringLiteral("https://play.gssv.xboxlive.com/?x=1")), {QStringLiteral("a")}, {QStringLiteral("a")}},
        {"port", QUrl(QStringLiteral("https://play.gssv.xboxlive.com:443")), {QStringLiteral("a")}, {QStringLiteral("a")}},
        {"http", QUrl(QStringLiteral("http://play.gssv.xboxlive.com")), {QStringLiteral("a")}, {QStringLiteral("a")}},
        {"domain", QUrl(QStringLiteral("https://play.example.com")), {QStringLiteral("a")}, {QStringLiteral("a")}},
        {"path", QUrl(QStringLiteral("https://play.gssv.xboxlive.com/v1")), {QStringLiteral("a")}, {QStringLiteral("a")}},
    };
    for (const auto &c : refused) {
        // The constructor does the checking, so building a temporary is enough and an invalid
        // configuration never comes to exist.
        const auto error = failureOf([&] { XboxCloudOfferingServiceConfiguration(c.url, c.preferred, false, c.trafficManaged); });
        ASSERT_TRUE(error) << c.name;
        EXPECT_EQ(error->text(), QStringLiteral("Xbox Cloud offering service configuration is invalid.")) << c.name;
    }

    // With traffic management switched on, only offerings in the managed set use the shared atm
    // host. Here alpha does, matched without regard to case, while beta keeps a host of its own.
    const XboxCloudOfferingServiceConfiguration managed(base, {QStringLiteral("alpha"), QStringLiteral("beta")}, true,
                                                        {QStringLiteral("ALPHA")});
    const XboxCloudOfferingService atm(managed, nullptr, [] { return QDateTime::currentDateTimeUtc(); });
    EXPECT_EQ(atm.loginURL(QStringLiteral("Alpha")).toString(), QStringLiteral("https://atm.play.gssv.xboxlive.com/v2/login/user"));
    EXPECT_EQ(atm.loginURL(QStringLiteral("beta")).toString(), QStringLiteral("https://beta.play.gssv.xboxlive.com/v2/login/user"));
    EXPECT_EQ(managed.routingHeader(QStringLiteral("alpha")), QStringLiteral("ATM"));
    // The production configuration gives the default offering the other routing value, AFD.
    EXPECT_EQ(XboxCloudOfferingServiceConfiguration::production(profile()).routingHeader(profile().defaultConsumerOfferingID),
              QStringLiteral("AFD"));
}

TEST_F(OfferingServiceTest, OfferingsRepliesKeepIdentifiersInOrderLowerCasedOnce)
{
    // Entries may be text or objects with id or offeringId. The numeric id, the bare 7 and the
    // hyphenated name are skipped without failing the reply, and the second xcloudgame is a
    // duplicate of the first.
    const QByteArray reply = R"({"offerings":["XCLOUDGAME",{"id":"beta"},{"offeringId":"Other"},{"id":5},7,"xcloudgame","a-b"]})";
    EXPECT_EQ(XboxCloudOfferingService::decodeOfferings(reply),
              (QStringList{QStringLiteral("xcloudgame"), QStringLiteral("beta"), QStringLiteral("other")}));
    // Too many entries are treated more harshly than bad ones: 65 valid names make the whole reply
    // invalid.
    QJsonArray many;
    for (int i = 0; i < 65; ++i)
        many.append(QStringLiteral("o%1").arg(i));
    EXPECT_EQ(failureOf([&] { (void)XboxCloudOfferingService::decodeOfferings(jsonBody({{QStringLiteral("offerings"), many}})); }),
              XboxCloudOfferingServiceError(Kind::invalidPayload, Operation::offerings));
    EXPECT_EQ(failureOf([&] { (void)XboxCloudOfferingService::decodeOfferings(R"({"offerings":{}})"); })->kind(), Kind::invalidPayload);
}

TEST_F(OfferingServiceTest, LoginRepliesAreDecodedStrictly)
{
    const XboxCloudOfferingService decoder = service();
    // Given out of order to show the fallback rules. The default region and c with priority -1 are
    // left out; d (0) and e (1) come first, then a and b, which share priority 5 and are ordered
    // by name.
    const QJsonArray regions{region(QStringLiteral("Default"), true, -1), region(QStringLiteral("b"), false, 5),
                             region(QStringLiteral("a"), false, 5), region(QStringLiteral("c"), false, -1),
                             region(QStringLiteral("d"), false, 0, QJsonArray{QStringLiteral("g1"), QStringLiteral("g1"), QStringLiteral("g2")}),
                             region(QStringLiteral("e"), false, 1, QStringLiteral("g1"))};
    const XboxCloudGSSession session = decoder.decodeLogin(jsonBody(loginReply(regions)), QStringLiteral("xcloudx"), QStringLiteral("AFD"));
    EXPECT_EQ(session.fallbackRegionNames, (QStringList{QStringLiteral("d"), QStringLiteral("e"), QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_EQ(session.market, QStringLiteral("US"));
    EXPECT_EQ(session.defaultRegion.name, QStringLiteral("Default"));
    EXPECT_EQ(session.defaultRegion.baseURL.toString(), QStringLiteral("https://default.gssv-play-prod.xboxlive.com"));
    // The repeated g1 is kept once.
    EXPECT_EQ(session.regions[4].systemUpdateGroups, (QStringList{QStringLiteral("g1"), QStringLiteral("g2")}));
    // Groups given as text and not as a list are read as no groups; the region itself is still
    // accepted.
    EXPECT_TRUE(session.regions[5].systemUpdateGroups.isEmpty());
    EXPECT_EQ(session.expiresAt, m_clock.now().addSecs(14400));
    // The virtual clock starts at midnight, so 14400 s later is 04:00. The description must hide
    // the token, because such text can end up in logs.
    EXPECT_EQ(session.description(), QStringLiteral("XboxCloudGSSession(gsToken: <redacted>, offeringID: xcloudx, market: US, "
                                                    "regions: 6, expiresAt: 2026-01-01 04:00:00 +0000)"));
    EXPECT_EQ(session.regions[4].description(), QStringLiteral("XboxCloudGSRegion(name: d, host: d.gssv-play-prod.xboxlive.com, "
                                                               "isDefault: false, fallbackPriority: 0, systemUpdateGroups: 2)"));
    // 604800 s is seven days, the longest lifetime accepted; the table below refuses one second
    // more.
    EXPECT_NO_THROW((void)decoder.decodeLogin(jsonBody(loginReply({region(QStringLiteral("x"), true, 0)}, 604800)), {}, {}));

    const QJsonObject defaultOnly = region(QStringLiteral("x"), true, 0);
    // Each reply has one fault, and that fault refuses the whole reply. Values are not converted:
    // "3600" as text is no duration, and true is no priority. A blank group name is refused too,
    // unlike groups of the wrong type.
    const std::pair<const char *, QJsonObject> refused[] = {
        {"duration0", loginReply({defaultOnly}, 0)},
        {"durationText", loginReply({defaultOnly}, QStringLiteral("3600"))},
        {"durationTooLong", loginReply({defaultOnly}, 604801)},
        {"twoDefaults", loginReply({defaultOnly, region(QStringLiteral("y"), true, 0)})},
        {"noDefault", loginReply({region(QStringLiteral("y"), false, 0)})},
        {"noRegions", loginReply({})},
        {"priorityFraction", loginReply({region(QStringLiteral("y"), true, 2.5)})},
        {"priorityBool", loginReply({region(QStringLiteral("y"), true, true)})},
        {"priorityTooHigh", loginReply({region(QStringLiteral("y"), true, 10001)})},
        {"groupEmpty", loginReply({region(QStringLiteral("y"), true, 0, QJsonArray{QStringLiteral(" ")})})},
    };
    for (const auto &[name, refusedReply] : refused) {
        const QJsonObject &reply = refusedReply; // a lambda cannot capture a structured binding in C++20
        const auto error = failureOf([&] { (void)decoder.decodeLogin(jsonBody(reply), {}, {}); });
        ASSERT_TRUE(error) << name;
        EXPECT_EQ(error->text(), QStringLiteral("Xbox Cloud login returned an invalid payload.")) << name;
    }
    // Starts from a valid reply and replaces only the region list, so the foreign host is the one
    // thing wrong with it.
    QJsonObject badHost = loginReply({defaultOnly});
    QJsonObject hostRegion = defaultOnly;
    hostRegion.insert(QStringLiteral("baseUri"), QStringLiteral("https://region.example.com"));
    badHost.insert(QStringLiteral("offeringSettings"), QJsonObject{{QStringLiteral("regions"), QJsonArray{hostRegion}}});
    EXPECT_TRUE(failureOf([&] { (void)decoder.decodeLogin(jsonBody(badHost), {}, {}); }));
}

TEST_F(OfferingServiceTest, ServiceCodesOfFailedReplies)
{
    // Spaces around a code are trimmed, but a space inside it makes the code unusable, as the next
    // check shows.
    EXPECT_EQ(XboxCloudOfferingService::serviceErrorCode(R"({"error":{"code":"  Denied.Code  "}})"), QStringLiteral("Denied.Code"));
    EXPECT_EQ(XboxCloudOfferingService::serviceErrorCode(R"({"error":{"code":"Has Space"}})"), std::nullopt);
    // The numeric code is passed over and the search goes on into errorDetails.
    EXPECT_EQ(XboxCloudOfferingService::serviceErrorCode(R"({"code":5,"errorDetails":{"code":"Inner"}})"), QStringLiteral("Inner"));
    EXPECT_EQ(XboxCloudOfferingServiceError::httpFailure(Operation::login, 401, QStringLiteral("Denied.Code")).text(),
              QStringLiteral("Xbox Cloud login failed with Denied.Code (HTTP 401)."));
    // With no usable code the text falls back to the HTTP status alone.
    EXPECT_EQ(XboxCloudOfferingServiceError::httpFailure(Operation::login, 401, std::nullopt).text(),
              QStringLiteral("Xbox Cloud login failed with HTTP 401."));
    EXPECT_EQ(XboxCloudOfferingServiceError(Kind::responseTooLarge, Operation::offerings).text(),
              QStringLiteral("Xbox Cloud offerings returned too much data."));
}

// Over real HTTPS on loopback: the default login, the fall back to the account's offerings, and
// the failures a caller sees.
class OfferingServiceHTTPSTest : public OfferingServiceTest
{
protected:
    testing::LocalXboxService m_service;
};

// X-Test-Host carries the host the request was meant for, since the connection itself goes to
// loopback. The body is compared byte for byte, so key order and spacing count as well.
TEST_F(OfferingServiceHTTPSTest, TheDefaultOfferingLogsInWithOneRequest)
{
    m_service.server().route("/v2/login/user", [](const e2e::HTTPSRequest &request) {
        EXPECT_EQ(request.header("X-Test-Host"), QByteArray("xcloudx.play.gssv.xboxlive.com"));
        EXPECT_EQ(request.header("X-GSSV-Routing"), QByteArray("AFD"));
        EXPECT_EQ(request.header("Cache-Control"), QByteArray("no-store"));
        EXPECT_EQ(request.body, QByteArray(R"({"offeringId":"xcloudx","token":"XSTS-TOKEN"})"));
        return e2e::HTTPSResponse{200, jsonBody(loginReply({region(QStringLiteral("East"), true, 0)}))};
    });
    // The temporary service lives until the end of the statement, and runSync completes the task
    // within it, so the running request does not outlive its service.
    const XboxCloudGSSession session = runSync(service(m_service.transport()).requestGSSession(credential()));
    EXPECT_EQ(session.gsToken, QStringLiteral("GS-TOKEN"));
    EXPECT_EQ(session.offeringID, QStringLiteral("xcloudx"));
    EXPECT_EQ(session.routingHeader, QStringLiteral("AFD"));
    // One request in all: the offerings list is not asked for when the default login succeeds.
    EXPECT_EQ(m_service.server().requests().size(), 1);
}

TEST_F(OfferingServiceHTTPSTest, AFailedDefaultLoginFallsBackToThePreferredOfferingOfTheAccount)
{
    // One route serves both logins and tells them apart by the intended host. The first is refused
    // with 403; the second has to go to xcloudgame.
    m_service.server().route("/v2/login/user", [](const e2e::HTTPSRequest &request) {
        if (request.header("X-Test-Host").startsWith("xcloudx."))
            return e2e::HTTPSResponse{403, R"({"code":"NotEntitled"})"};
        EXPECT_EQ(request.header("X-Test-Host"), QByteArray("xcloudgame.play.gssv.xboxlive.com"));
        return e2e::HTTPSResponse{200, jsonBody(loginReply({region(QStringLiteral("East"), true, 0)}))};
    });
    m_service.server().route("/v1/offerings/user", [](const e2e::HTTPSRequest &request) {
        EXPECT_EQ(request.body, QByteArray(R"({"authenticationType":"Xbox","token":"XSTS-TOKEN"})"));
        // The default is excluded after its failed login; the next preferred one the account has wins.
        return e2e::HTTPSResponse{200, R"({"offerings":["xcloudx","XCLOUDGAME","unknown"]})"};
    });
    const XboxCloudGSSession session = runSync(service(m_service.transport()).requestGSSession(credential()));
    EXPECT_EQ(session.offeringID, QStringLiteral("xcloudgame"));
    // The failed default login, the offerings request and the second login.
    EXPECT_EQ(m_service.server().requests().size(), 3);
}

TEST_F(OfferingServiceHTTPSTest, FailuresTheCallerSees)
{
    m_service.server().route("/v2/login/user", [](const e2e::HTTPSRequest &) { return e2e::HTTPSResponse{500, {}}; });
    // The list names only the offering that has just failed. As it is not tried again, nothing is
    // left, and the caller sees noSupportedOffering in place of the HTTP 500.
    m_service.server().route("/v1/offerings/user", [](const e2e::HTTPSRequest &) {
        return e2e::HTTPSResponse{200, R"({"offerings":["xcloudx"]})"};
    });
    const auto onlyDefault = failureOf([&] { (void)runSync(service(m_service.transport()).requestGSSession(credential())); });
    EXPECT_EQ(onlyDefault, XboxCloudOfferingServiceError(Kind::noSupportedOffering));

    // Routing the same path again puts this reply in place of the earlier one; the login route
    // still answers 500, so the service gets as far as the offerings.
    m_service.server().route("/v1/offerings/user", [](const e2e::HTTPSRequest &) {
        // That is 512 KiB plus one byte. Blanks alone are not valid JSON either, so the
        // responseTooLarge result shows that the size is judged before the content.
        return e2e::HTTPSResponse{200, QByteArray(524289, ' ')};
    });
    EXPECT_EQ(failureOf([&] { (void)runSync(service(m_service.transport()).requestGSSession(credential())); }),
              XboxCloudOfferingServiceError(Kind::responseTooLarge, Operation::offerings));

    // An empty token is refused up front. Had it been sent, the routes above would have led to
    // responseTooLarge, so accountUnavailable shows that the exchange was not run.
    XboxXSTSCredential blank = credential();
    blank.token.clear();
    EXPECT_EQ(failureOf([&] { (void)runSync(service(m_service.transport()).requestGSSession(blank)); }),
              XboxCloudOfferingServiceError(Kind::accountUnavailable));
}

} // namespace
} // namespace veltrana::xbox
