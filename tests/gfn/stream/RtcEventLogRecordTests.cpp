/*
 * Checks that the lines written to the RTC event log are single-line JSON records with credentials
 * removed and the useful figures kept. rtcEventLogEventLine cuts secrets out of free text,
 * rtcEventLogStatsLine drops them from a stats report, and isCredentialName judges a field by its
 * name. Both line tests search the raw text with expectNoSecret first and then read the fields
 * through parsed.
 */
#include "VeltranaPhone/gfn/stream/RtcEventLogRecord.h"

#include "tests/support/QtPrinters.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace veltrana {
namespace {

// The secret fragments planted in the test inputs. A new input with another secret needs it listed
// here, or its leak would go unnoticed. They contain no character that JSON has to escape, so a
// plain search of the raw line finds them.
const char *const secrets[] = {"s3cretPwd", "AB:CD:EF:01", "MIIBcert", "eyJhbGciOi", "turnpass", "tok123"};

void expectNoSecret(const std::string &line)
{
    for (const char *secret : secrets)
        EXPECT_EQ(line.find(secret), std::string::npos) << secret << " in " << line;
}

// Uses EXPECT because ASSERT does not work in a function that returns a value. Broken JSON gives
// an empty object, so the caller's field checks fail as well.
QJsonObject parsed(const std::string &line)
{
    // The layer's log ends each record itself and refuses one that holds a line break.
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << "one record per line";
    QJsonParseError error{};
    const auto document = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << line;
    return document.object();
}

TEST(RtcEventLogRecord, eventLinesAreJsonWithCredentialsCutFromTheDetail)
{
    struct Case
    {
        const char *detail;
        const char *kept;
    };
    // The second text must survive, which rules out simply dropping the whole detail. In the query
    // string, for instance, the apiKey value ends at the ampersand and zone=eu stays; after
    // Set-Cookie the following header line stays.
    const Case cases[] = {
        {"offer\r\na=ice-ufrag:uf1\r\na=ice-pwd:s3cretPwd\r\na=fingerprint:sha-256 AB:CD:EF:01\r\n", "a=ice-ufrag:uf1"},
        {"Authorization: Bearer eyJhbGciOi.x.y", "Authorization"},
        {"GFNJWT eyJhbGciOi", "GFNJWT"},
        {R"({"access_token":"tok123","state":"ok"})", "state"},
        {"turn credential=turnpass relay", "relay"},
        {"icePassword: s3cretPwd", "icePassword"},
        {"Cookie: sid=tok123; theme=dark", "Cookie"},
        {"Set-Cookie: sid=tok123; Path=/\r\nVia: edge", "Via: edge"},
        {"GET /v1/x?apiKey=tok123&zone=eu", "zone=eu"},
        {"X-Api-Key: tok123", "X-Api-Key"},
        {R"({"privateKey":"tok123","signature":"tok123","cookie":"a=tok123; b=1","state":"ok"})", "state"},
        {"jwt=tok123 done", "done"},
    };
    for (const auto &c : cases) {
        const std::string line = rtcEventLogEventLine(1'700'000'000'123, "remote-description", c.detail);
        expectNoSecret(line);
        const QJsonObject record = parsed(line);
        EXPECT_EQ(record["event"].toString(), "remote-description");
        // The time needs more than 32 bits but lies below 2^53, so a JSON number read as a double
        // returns it exactly.
        EXPECT_EQ(record["t"].toDouble(), 1'700'000'000'123.0);
        EXPECT_TRUE(record["detail"].toString().contains(c.kept)) << c.detail;
    }
    // An empty detail leaves the key out instead of writing an empty string.
    EXPECT_FALSE(parsed(rtcEventLogEventLine(1, "ice-connection-state", {})).contains("detail"));
}

TEST(RtcEventLogRecord, statsLinesKeepFiguresAndDropCertificatesAndCredentialValues)
{
    rtc::StatsReport report;
    report["IV"] = {"IV", "inbound-rtp", 5, {{"kind", std::string("video")}, {"packetsLost", 3.0}}};
    report["CERT"] = {"CERT", "certificate", 5,
                      {{"fingerprint", std::string("AB:CD:EF:01")}, {"base64Certificate", std::string("MIIBcert")}}};
    // The entry itself stays, but its secret values go. The url field has a harmless name, so its
    // token has to be found in the value.
    report["L"] = {"L", "local-candidate", 5,
                   {{"candidateType", std::string("relay")}, {"icePassword", std::string("s3cretPwd")},
                    {"turnCredential", std::string("turnpass")}, {"url", std::string("turn:relay?token=tok123")}}};
    const std::string line = rtcEventLogStatsLine(42, report);
    expectNoSecret(line);
    const QJsonObject record = parsed(line);
    EXPECT_EQ(record["event"].toString(), "stats");
    const QJsonObject objects = record["report"].toObject();
    // Certificate entries are dropped whole, not just emptied.
    EXPECT_FALSE(objects.contains("CERT"));
    EXPECT_EQ(objects["IV"].toObject()["values"].toObject()["packetsLost"].toDouble(), 3);
    EXPECT_EQ(objects["IV"].toObject()["type"].toString(), "inbound-rtp");
    EXPECT_EQ(objects["L"].toObject()["values"].toObject()["candidateType"].toString(), "relay");
}

TEST(RtcEventLogRecord, credentialNames)
{
    // Camel case, hyphens, underscores and capitals must all be recognised.
    for (const char *name : {"icePassword", "ice-pwd", "fingerprintAlgorithm", "base64Certificate", "accessToken", "credential",
                             "apiKey", "x-api-key", "private_key", "urlSignature", "Set-Cookie", "jwt"})
        EXPECT_TRUE(isCredentialName(name)) << name;
    // publicKey shows that the word key alone does not make a name a credential.
    for (const char *name : {"packetsLost", "candidateType", "protocol", "kind", "selectedCandidatePairId", "publicKey"})
        EXPECT_FALSE(isCredentialName(name)) << name;
}

} // namespace
} // namespace veltrana
