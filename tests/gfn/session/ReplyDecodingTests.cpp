/*
 * Pins down how JSON replies of the session service are read and judged. The tolerant helpers take
 * one loosely typed value and answer with no value or an empty list when it does not fit.
 * CloudMatchResponse and GetSessionsResponse decode whole bodies and throw JSONDecodeError when
 * something required is missing. A decoded reply can then go to judgeReply, which throws
 * CloudMatchError when the service refused the operation.
 */
#include "VeltranaPhone/gfn/session/CloudMatchError.h"
#include "VeltranaPhone/gfn/session/CloudMatchReplies.h"
#include "VeltranaPhone/gfn/session/TolerantValues.h"

#include <QJsonDocument>

#include <gtest/gtest.h>
#include <QJsonArray>
#include <QJsonObject>

namespace veltrana {
namespace {

// The brackets are needed because QJsonDocument takes only an array or an object at the top, and
// the cases are mostly bare numbers and strings.
QJsonValue value(const char *json)
{
    return QJsonDocument::fromJson(QByteArray("[") + json + "]").array().first();
}

TEST(TolerantValues, AddressesInEveryFormTheServiceSends)
{
    // A number is read as a 32-bit address with the highest byte first: 167772161 is 10 * 16777216
    // + 1, so 10.0.0.1. 4294967295 is the last one that fits. A list gives its first entry, and
    // nested "value" objects are unwrapped until a plain value is found.
    const struct
    {
        const char *json;
        std::optional<QString> address;
    } cases[] = {
        {"167772161", QStringLiteral("10.0.0.1")},
        {"\"10.0.0.1\"", QStringLiteral("10.0.0.1")},
        {"[\"10.0.0.1\", \"10.0.0.2\"]", QStringLiteral("10.0.0.1")},
        {"{\"value\": {\"value\": 167772161}}", QStringLiteral("10.0.0.1")},
        {"{\"value\": null}", std::nullopt},
        {"4294967295", QStringLiteral("255.255.255.255")},
        {"4294967296", std::nullopt},
        {"true", std::nullopt},
        {"-5", std::nullopt},
        {"[]", std::nullopt},
        {"1.5", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(tolerant::addressText(value(c.json)), c.address) << c.json;
}

TEST(TolerantValues, IdentifiersListsAndIntegers)
{
    // A number becomes its decimal text, sign included, and a "value" object is unwrapped first. A
    // boolean is not an identifier.
    EXPECT_EQ(tolerant::identifierText(value("7")), QStringLiteral("7"));
    EXPECT_EQ(tolerant::identifierText(value("{\"value\": 7}")), QStringLiteral("7"));
    EXPECT_EQ(tolerant::identifierText(value("-12")), QStringLiteral("-12"));
    EXPECT_EQ(tolerant::identifierText(value("\"100013311\"")), QStringLiteral("100013311"));
    EXPECT_EQ(tolerant::identifierText(value("false")), std::nullopt);

    // A single text is read as a list of one, and a value that is neither text nor list gives an
    // empty list.
    EXPECT_EQ(tolerant::textList(value("\"stun:a\"")), QStringList{QStringLiteral("stun:a")});
    EXPECT_EQ(tolerant::textList(value("[\"a\", \"b\"]")),
              (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_TRUE(tolerant::textList(value("5")).isEmpty());

    // Digits in quotes count as an integer, but a fraction is refused rather than rounded.
    EXPECT_EQ(tolerant::integer(value("\"42\"")), 42);
    EXPECT_EQ(tolerant::integer(value("42")), 42);
    EXPECT_EQ(tolerant::integer(value("3.5")), std::nullopt);
    EXPECT_EQ(tolerant::integer(value("true")), std::nullopt);
}

TEST(SessionReplyDecoding, RequiredEndpointFieldsDifferBetweenSessionAndListReplies)
{
    // The endpoint has no port, which is the one difference the two decoders are tested on: the
    // session reply requires it, while the list reply leaves it without a value.
    const QByteArray entry = R"({"usage":14,"ip":"10.0.0.1"})";
    EXPECT_THROW((void)CloudMatchResponse::decode(
                     R"({"session":{"sessionId":"a","status":1,"connectionInfo":[)" + entry + "]}}"),
                 JSONDecodeError);
    const GetSessionsResponse list = GetSessionsResponse::decode(
        R"({"requestStatus":{"statusCode":1},"sessions":[{"sessionId":"a","status":1,"connectionInfo":[)"
        + entry + "]}]}");
    // Must stop the test here, because the next line dereferences the list and takes its first
    // entry.
    ASSERT_TRUE(list.sessions && list.sessions->size() == 1);
    EXPECT_EQ(list.sessions->first().connectionInfo->first().port, std::nullopt);
}

TEST(SessionReplyDecoding, ListedAppIdsKeepTheirExactDecimalText)
{
    // The accepted range runs from the lowest signed to the highest unsigned 64-bit value, so
    // 18446744073709551615 passes and one more does not. 1.8e19 lies inside that range but is
    // refused because it is not written as plain digits.
    const struct
    {
        const char *appId;
        std::optional<QString> text;
    } cases[] = {
        {"7", QStringLiteral("7")},
        {"{\"value\": 7}", QStringLiteral("7")},
        {"9223372036854775807", QStringLiteral("9223372036854775807")},
        {"-9223372036854775808", QStringLiteral("-9223372036854775808")},
        // Beyond the signed range Qt holds only a double: the text in the body counts.
        {"9223372036854775808", QStringLiteral("9223372036854775808")},
        {"18446744073709551615", QStringLiteral("18446744073709551615")},
        {"{\"value\": {\"value\": 18446744073709551615}}", QStringLiteral("18446744073709551615")},
        {"18446744073709551616", std::nullopt},
        {"1.8e19", std::nullopt},
        {"-9223372036854775809", std::nullopt},
        {"true", std::nullopt},
    };
    for (const auto &c : cases) {
        // A second entry first and a repeated key: the text is looked up where the value is.
        const QByteArray body = QByteArray(R"({"requestStatus":{"statusCode":1},"sessions":[)")
                                + R"({"sessionId":"other","status":1,"sessionRequestData":{"appId":18446744073709551614}},)"
                                + R"({"sessionId":"a","status":1,"sessionRequestData":{"appId":1, "appId" : )" + c.appId
                                + "}}]}";
        const GetSessionsResponse list = GetSessionsResponse::decode(body);
        ASSERT_TRUE(list.sessions && list.sessions->size() == 2);
        // As a double this id and 18446744073709551615 are the same number, 18446744073709551616.
        // Only the text from the right entry gives the exact digits.
        EXPECT_EQ(list.sessions->at(0).appId, QStringLiteral("18446744073709551614"));
        // The last of the repeated keys counts; taking the first would give "1" in every case. The
        // space before its colon must not disturb the lookup.
        EXPECT_EQ(list.sessions->at(1).appId, c.text) << c.appId;
    }
}

TEST(SessionReplyDecoding, UnreadableOptionalValuesFallBackFieldByField)
{
    // Each unreadable optional field loses only its own value. Queue position "x" is dropped,
    // while the positions 3 and 4 from the other two objects stay in fields of their own, and the
    // status texts "1" and "2" are read as numbers.
    const CloudMatchResponse reply = CloudMatchResponse::decode(
        R"({"requestStatus":{"statusCode":"1"},"session":{"sessionId":"a","status":"2",
            "gpuType":5,"queuePosition":"x","progressInfo":{"queuePosition":3},
            "sessionProgress":{"queuePosition":4},
            "connectionInfo":[{"usage":2,"port":1,"ip":true}]}})");
    ASSERT_TRUE(reply.session);
    EXPECT_EQ(reply.requestStatus->statusCode, 1);
    EXPECT_EQ(reply.session->status, 2);
    EXPECT_EQ(reply.session->gpuType, std::nullopt);
    EXPECT_EQ(reply.session->queuePosition, std::nullopt);
    EXPECT_EQ(reply.session->progressInfoQueuePosition, 3);
    EXPECT_EQ(reply.session->sessionProgressQueuePosition, 4);
    const CloudMatchConnectionInfo &endpoint = reply.session->connectionInfo->first();
    // The key is remembered apart from its value, so an address that was sent but unreadable can
    // be told from one that was not sent.
    EXPECT_TRUE(endpoint.hasIpKey);
    EXPECT_EQ(endpoint.ip, std::nullopt);
}

TEST(SessionReplyDecoding, MalformedBodiesFailToDecode)
{
    // An ICE server entry without its fields fails the whole reply, unlike the optional values in
    // the test above.
    const QByteArray bodies[] = {
        "not json",
        "[]",
        R"({"session":{"status":1}})", // no sessionId
        R"({"session":{"sessionId":"a"}})", // no status
        R"({"session":{"sessionId":"a","status":1,"iceServerConfiguration":{"iceServers":[{}]}}})",
        R"({"session":"text"})",
    };
    for (const QByteArray &body : bodies)
        EXPECT_THROW((void)CloudMatchResponse::decode(body), JSONDecodeError) << body.constData();
    // A list reply must have requestStatus. A session reply without it still decodes and is
    // refused only by judgeReply.
    EXPECT_THROW((void)GetSessionsResponse::decode(R"({"sessions":[]})"), JSONDecodeError);
}

TEST(SessionReplyJudgement, RefusalsBecomeApiStatusUnderTheOperationName)
{
    // Gives the refusal's text, or no value when the reply passes. Only CloudMatchError is caught,
    // so a body that does not decode would fail the test by its exception.
    const auto judged = [](const QByteArray &body) -> std::optional<QString> {
        try {
            judgeReply(CloudMatchResponse::decode(body), QStringLiteral("createSession"));
        } catch (const CloudMatchError &error) {
            EXPECT_EQ(error.kind(), CloudMatchError::Kind::apiStatus);
            return error.text();
        }
        return std::nullopt;
    };
    // The missing status is reported as code -1, and the reply is refused even though it contains
    // a session.
    EXPECT_EQ(judged(R"({"session":{"sessionId":"a","status":1}})"),
              QStringLiteral("createSession rejected by CloudMatch: statusCode=-1 Missing requestStatus"));
    EXPECT_EQ(judged(R"({"requestStatus":{"statusCode":11,"statusDescription":"NOPE"}})"),
              QStringLiteral("createSession rejected by CloudMatch: statusCode=11 NOPE"));
    // Success without a session passes the judgement; building the session refuses it later.
    EXPECT_EQ(judged(R"({"requestStatus":{"statusCode":1}})"), std::nullopt);
}

} // namespace
} // namespace veltrana
