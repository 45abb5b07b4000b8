/*
 * Checks how LastSessionRecord is written to JSON and read back. The cases build a record or parse
 * a literal, run it through toJson or fromJson, and compare keys and values. Decoding also takes a
 * fallback provider identifier, which fills in when the JSON has no idpId. A missing required key
 * or a value of the wrong type makes the whole decode yield nothing instead of a partly filled
 * record.
 */
#include "VeltranaPhone/gfn/games/LastSessionRecord.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace veltrana;

namespace {

const QString builtIn = QStringLiteral("BuiltInProviderIdentifier0123456789abcdefgh");

// Malformed text would come back as an empty object, so a typo in a literal looks like a record
// with its keys missing.
QJsonObject parse(const char *json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

TEST(LastSessionRecordTest, RoundTripsEveryFieldWithTheTwoThousandOneEpoch)
{
    LastSessionRecord record;
    record.sessionId = "s-1";
    record.serverIp = "10.0.0.1";
    record.controlServerIp = "10.0.0.2";
    record.appId = "100";
    record.base = "https://base.example";
    record.routingZoneUrl = "https://zone.example/";
    record.clientId = "client";
    record.deviceId = "device";
    // 978307200 is the start of 2001 in Unix seconds. The JSON counts from there, so 1000 s plus
    // 500 ms is written as 1000.5.
    record.createdAt = QDateTime::fromSecsSinceEpoch(978307200 + 1000, Qt::UTC).addMSecs(500);
    record.sessionStartedAt = QDateTime::fromSecsSinceEpoch(978307200 + 2000, Qt::UTC);
    record.idpId = "idp";
    record.userId = "user";

    const QJsonObject json = record.toJson();
    EXPECT_DOUBLE_EQ(json.value("createdAt").toDouble(), 1000.5);
    EXPECT_DOUBLE_EQ(json.value("sessionStartedAt").toDouble(), 2000.0);

    const auto decoded = LastSessionRecord::fromJson(json, builtIn);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->toJson(), json);
    EXPECT_EQ(decoded->createdAt, record.createdAt);
}

TEST(LastSessionRecordTest, AbsentOptionalsLeaveExactlyTheSixRequiredKeys)
{
    LastSessionRecord record;
    record.sessionId = "s";
    record.serverIp = "ip";
    record.appId = "a";
    record.base = "b";
    // This is the epoch itself, a time of zero in the JSON, and the key must still be written.
    record.createdAt = QDateTime::fromSecsSinceEpoch(978307200, Qt::UTC);
    record.idpId = builtIn;
    QStringList keys = record.toJson().keys();
    keys.sort();
    EXPECT_EQ(keys, (QStringList{"appId", "base", "createdAt", "idpId", "serverIp", "sessionId"}));
}

TEST(LastSessionRecordTest, MissingProviderDefaultsToTheBuiltInOneAndIsWrittenBack)
{
    // Here userId is an explicit null and decodes as absent, while idpId is missing altogether.
    const auto decoded = LastSessionRecord::fromJson(
        parse(R"({"sessionId":"s","serverIp":"i","appId":"a","base":"b","createdAt":5,"userId":null})"), builtIn);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->idpId, builtIn);
    EXPECT_FALSE(decoded->userId);
    EXPECT_EQ(decoded->toJson().value("idpId").toString(), builtIn);
}

TEST(LastSessionRecordTest, WrongTypesOrMissingKeysFailTheWholeRecord)
{
    // Each literal breaks one thing: a numeric clientId, a text createdAt, no sessionId, a text
    // sessionStartedAt, a numeric idpId. An optional key may be absent but not mistyped.
    const char *cases[] = {
        R"({"sessionId":"s","serverIp":"i","appId":"a","base":"b","createdAt":5,"clientId":7})",
        R"({"sessionId":"s","serverIp":"i","appId":"a","base":"b","createdAt":"2024-01-01T00:00:00Z"})",
        R"({"serverIp":"i","appId":"a","base":"b","createdAt":5})",
        R"({"sessionId":"s","serverIp":"i","appId":"a","base":"b","createdAt":5,"sessionStartedAt":"x"})",
        R"({"sessionId":"s","serverIp":"i","appId":"a","base":"b","createdAt":5,"idpId":3})",
    };
    for (const char *json : cases)
        EXPECT_FALSE(LastSessionRecord::fromJson(parse(json), builtIn)) << json;
}

} // namespace
