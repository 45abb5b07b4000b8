/*
 * Checks the building blocks that signaling requests rely on: the counter sequence for correlation
 * vectors, the rules for hosts, session paths and path segments, the joining of these into an
 * operation URL, and the texts of contexts and errors. The sequence keeps state between calls, so
 * the order of next() calls matters in its tests; the other checks work on plain values. Most
 * limits are tested on both sides, with the largest accepted size next to the smallest refused
 * one.
 */
#include "VeltranaPhone/xbox/session/XboxCloudCorrelationVectorSequence.h"
#include "VeltranaPhone/xbox/session/XboxCloudSignalingContext.h"

#include <gtest/gtest.h>

namespace veltrana::xbox {
namespace {

using SignalingKind = XboxCloudSignalingError::Kind;

// Takes the sequence by reference, so the values are used up and a later call goes on from there.
QStringList take(XboxCloudCorrelationVectorSequence &sequence, int count)
{
    QStringList values;
    for (int i = 0; i < count; ++i)
        values << sequence.next();
    return values;
}

// The length of expected also sets how many values are drawn from the seed.
struct SeedCase
{
    const char *seed;
    QStringList expected;
};

TEST(CorrelationVectorSequenceTest, SeedsYieldTheirRuns)
{
    // If the text after the last dot reads as an unsigned 64-bit number, counting goes on from it;
    // otherwise the whole seed is kept and ".0" is added. The number is written back in plain
    // form, so "+7" comes out as 7 and "-0" as 0. "-1" and 18446744073709551616, which is 2^64, do
    // not fit and are treated as text.
    const SeedCase cases[] = {
        {"AB12.4.0", {"AB12.4.0", "AB12.4.1"}},
        {"AB12", {"AB12.0", "AB12.1"}},
        {".5", {".5.0"}},
        {"AB12.", {"AB12..0"}},
        {"AB12.x7", {"AB12.x7.0"}},
        {"AB12.+7", {"AB12.7", "AB12.8"}},
        {"AB12.-0", {"AB12.0"}},
        {"AB12.-1", {"AB12.-1.0"}},
        {"AB12.18446744073709551616", {"AB12.18446744073709551616.0"}},
    };
    for (const SeedCase &c : cases) {
        XboxCloudCorrelationVectorSequence sequence(QString::fromLatin1(c.seed));
        EXPECT_EQ(take(sequence, int(c.expected.size())), c.expected) << c.seed;
    }
}

TEST(CorrelationVectorSequenceTest, TheLastCounterIsHandedOutOnceThenTheSequenceIsExhausted)
{
    // 2^64 - 1, the largest counter. It must not wrap to 0 afterwards, as that would hand out
    // vectors from a different run.
    XboxCloudCorrelationVectorSequence sequence(QStringLiteral("AB12.18446744073709551615"));
    EXPECT_EQ(sequence.next(), QStringLiteral("AB12.18446744073709551615"));
    EXPECT_THROW((void)sequence.next(), XboxCloudSignalingError);
    // Asked twice, because exhaustion has to last and not just fail once.
    EXPECT_THROW((void)sequence.next(), XboxCloudSignalingError);
}

TEST(CorrelationVectorSequenceTest, SeedsAreRefusedOrStopAtTheByteLimit)
{
    // An empty seed, whitespace at either end and a length of 257 are refused by the constructor,
    // before any value is requested.
    for (const QString &seed : {QString(), QStringLiteral(" AB12.0"), QStringLiteral("AB12.0\n"), QString(257, QLatin1Char('A'))})
        EXPECT_THROW(XboxCloudCorrelationVectorSequence{seed}, XboxCloudSignalingError) << seed.toStdString();

    // 256 bytes without a numeric extension: built, but its first value would be 258 bytes.
    XboxCloudCorrelationVectorSequence noExtension(QString(256, QLatin1Char('A')));
    EXPECT_THROW((void)noExtension.next(), XboxCloudSignalingError);
    EXPECT_EQ(noExtension.nextCounter(), 0u) << "a failed next() changes nothing";

    // 254 characters plus ".9" make exactly 256 bytes, so the first value still fits.
    XboxCloudCorrelationVectorSequence atLimit(QString(254, QLatin1Char('A')) + QStringLiteral(".9"));
    EXPECT_EQ(atLimit.next().size(), 256);
    try {
        (void)atLimit.next(); // ".10" makes 257 bytes
        // Without this line the test would pass silently if next() did not throw.
        ADD_FAILURE() << "257-byte value handed out";
    } catch (const XboxCloudSignalingError &error) {
        EXPECT_EQ(error.kind(), SignalingKind::invalidContext);
        EXPECT_EQ(error.text(), QStringLiteral("Xbox Cloud signaling configuration is invalid."));
    }
    // The first call moved the counter from 9 to 10; the failed one must leave it there.
    EXPECT_EQ(atLimit.nextCounter(), 10u);
}

TEST(SignalingRulesTest, EndpointRuleIsCheckedOnTheURLAsGiven)
{
    // Scheme and host are compared without regard to case, and a query is allowed. The host must
    // be xboxlive.com itself or end in it after a dot, which rules out evilxboxlive.com and
    // xboxlive.com.example. QUrl keeps an explicit :443, so it can be told apart from a URL
    // without a port.
    const struct
    {
        const char *url;
        bool accepted;
    } cases[] = {
        {"HTTPS://Eastus.Gssv-Play-Prod.XboxLive.com", true},
        {"https://xboxlive.com/base/?query=ok", true},
        {"http://eastus.xboxlive.com", false},
        {"https://eastus.xboxlive.com:443", false},
        {"https://user@eastus.xboxlive.com", false},
        {"https://user:pw@eastus.xboxlive.com", false},
        {"https://eastus.xboxlive.com/#frag", false},
        {"https://evilxboxlive.com", false},
        {"https://xboxlive.com.example", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(isXboxLiveSignalingURL(QUrl(QString::fromLatin1(c.url))), c.accepted) << c.url;
}

TEST(SignalingRulesTest, SessionPathsAndSegments)
{
    // Empty segments between slashes are accepted, and so is a path made only of slashes.
    EXPECT_TRUE(isValidSessionPath(QStringLiteral("//a//b//")));
    EXPECT_TRUE(isValidSessionPath(QStringLiteral("///")));
    EXPECT_TRUE(isValidSessionPath(QStringLiteral("v5/sessions/cloud/AB-12_x.y")));
    // Two dots are refused even inside a segment, as in "a..b", and the wholly empty path is
    // refused although "///" is not.
    for (const char *bad : {"a..b", "a/../b", "a?b", "a#b", "a\\b", "a b", ""})
        EXPECT_FALSE(isValidSessionPath(QString::fromLatin1(bad))) << bad;
    // 2048 characters is the longest path accepted.
    EXPECT_TRUE(isValidSessionPath(QString(2048, QLatin1Char('a'))));
    EXPECT_FALSE(isValidSessionPath(QString(2049, QLatin1Char('a'))));
    // A single segment is stricter than a path: it may be neither empty nor contain a slash.
    EXPECT_FALSE(isValidPathSegment(QString()));
    EXPECT_FALSE(isValidPathSegment(QStringLiteral("sdp/x")));
}

TEST(SignalingRulesTest, OperationURLsJoinBasePathSessionAndOperation)
{
    XboxCloudSignalingContext context{QUrl(QStringLiteral("https://eastus.xboxlive.com?x=1#f")), QStringLiteral("/sessions/AB12/"),
                                      QStringLiteral("token"), QStringLiteral("CV.1.0"), QStringLiteral("AFD")};
    // The query and fragment of the base are expected to be gone, and the slashes around the
    // session path must not double up.
    EXPECT_EQ(signalingEndpointURL(QStringLiteral("sdp"), context).toString(),
              QStringLiteral("https://eastus.xboxlive.com/sessions/AB12/sdp"));
    // A path on the base is kept in front of the session path, and its trailing slash is not
    // repeated.
    context.endpointBaseURL = QUrl(QStringLiteral("https://eastus.xboxlive.com/base/"));
    EXPECT_EQ(signalingEndpointURL(QStringLiteral("ice"), context).toString(),
              QStringLiteral("https://eastus.xboxlive.com/base/sessions/AB12/ice"));
    // The operation has to be one valid segment, so it cannot add further levels to the URL.
    for (const QString &operation : {QString(), QStringLiteral("a/b")})
        EXPECT_THROW((void)signalingEndpointURL(operation, context), XboxCloudSignalingError);
    context.endpointBaseURL = QUrl(QStringLiteral("https://eastus.xboxlive.com:443"));
    EXPECT_THROW((void)signalingEndpointURL(QStringLiteral("sdp"), context), XboxCloudSignalingError);
}

TEST(SignalingRulesTest, ContextPrintsOnlyItsEndpointAndErrorsCarryTheirTexts)
{
    // The values that must stay hidden are recognizable words, so a leak into the description
    // would show in the comparison.
    const XboxCloudSignalingContext context{QUrl(QStringLiteral("https://eastus.xboxlive.com")), QStringLiteral("secret-path"),
                                            QStringLiteral("secret-token"), QStringLiteral("SECRETCV.0.0"), QStringLiteral("AFD")};
    EXPECT_EQ(context.description(),
              QStringLiteral("XboxCloudSignalingContext(endpointBaseURL: https://eastus.xboxlive.com, sessionPath: <redacted>, "
                             "gsToken: <redacted>, correlationVector: <redacted>)"));
    EXPECT_EQ(XboxCloudSignalingError::httpFailure(503).text(), QStringLiteral("Xbox Cloud signaling failed with HTTP 503."));
    // The status sent by the service becomes part of the text.
    EXPECT_EQ(XboxCloudSignalingError::rejected(QStringLiteral("failure")).text(),
              QStringLiteral("Xbox Cloud rejected the media offer (failure)."));
    EXPECT_EQ(XboxCloudSignalingError(SignalingKind::pollingTimedOut).text(), QStringLiteral("Xbox Cloud media negotiation timed out."));
    EXPECT_EQ(XboxCloudSignalingError(SignalingKind::transportFailure).text(),
              QStringLiteral("Xbox Cloud media negotiation could not reach the service."));
    EXPECT_EQ(XboxCloudSignalingError(SignalingKind::payloadTooLarge).text(),
              QStringLiteral("Xbox Cloud signaling returned an oversized response."));
    EXPECT_EQ(XboxCloudSignalingError(SignalingKind::invalidPayload).text(),
              QStringLiteral("Xbox Cloud signaling returned an invalid response."));
    // Equality covers the HTTP status as well as the kind.
    EXPECT_NE(XboxCloudSignalingError::httpFailure(503), XboxCloudSignalingError::httpFailure(502));
}

} // namespace
} // namespace veltrana::xbox
