/*
 * Passes signaling texts through signalingLogText and compares the result with what a log may
 * show: the values of ice-pwd, fingerprint and their general.* forms turn into <redacted>, while
 * the text around them stays as it was.
 */
#include "tests/support/QtPrinters.h"

#include "VeltranaPhone/gfn/stream/SignalingLogText.h"

#include <gtest/gtest.h>

namespace veltrana {
namespace {

TEST(SignalingLogText, keepsIcePasswordsAndFingerprintsOutOfLogs)
{
    struct Case
    {
        const char *text;
        const char *expected;
    };
    const std::vector<Case> cases = {
        // An answer inside a peer message: its line breaks arrive escaped.
        {R"({"msg":"{\"sdp\":\"a=ice-ufrag:uf\\r\\na=ice-pwd:s3cret\\r\\na=fingerprint:sha-256 AA:BB\\r\\n\"}"})",
         R"({"msg":"{\"sdp\":\"a=ice-ufrag:uf\\r\\na=ice-pwd:<redacted>\\r\\na=fingerprint:sha-256 <redacted>\\r\\n\"}"})"},
        {"a=general.icePassword:pw\r\na=general.dtlsFingerprint:CC:DD\r\n",
         "a=general.icePassword:<redacted>\r\na=general.dtlsFingerprint:<redacted>\r\n"},
        {R"({"hb":1})", R"({"hb":1})"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(signalingLogText(c.text), QString::fromUtf8(c.expected));
    // A text of 400 characters comes back as 300, so one message cannot fill the log.
    EXPECT_EQ(signalingLogText(QString(400, 'x')).size(), 300);
}

} // namespace
} // namespace veltrana
