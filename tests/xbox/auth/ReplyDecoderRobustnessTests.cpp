// Service replies cut short, padded, or replaced by noise: each decoder refuses them with its own
// error and never with anything else.

#include "VeltranaPhone/xbox/auth/MicrosoftDeviceCodeOAuthClient.h"
#include "VeltranaPhone/xbox/auth/XboxLiveTokenClient.h"

#include "tests/support/FakeHTTPTransport.h"
#include "tests/xbox/auth/XboxAuthTestSupport.h"

#include <gtest/gtest.h>

#include <random>

namespace veltrana::xbox {
namespace {

// Returns every proper prefix of the reply, 500 pairs of a one-byte change and random noise, and
// four fixed cases. A reply of 100 bytes thus gives 100 + 1000 + 4 = 1104 entries. The reply must
// not be empty, since its size is used as a divisor.
std::vector<QByteArray> damagedVersionsOf(const QByteArray &valid)
{
    std::vector<QByteArray> corpus;
    for (qsizetype length = 0; length < valid.size(); ++length)
        corpus.push_back(valid.left(length));
    // The fixed seed yields the same corpus on each run, so a failure can be repeated.
    std::mt19937 random(7);
    for (int round = 0; round < 500; ++round) {
        QByteArray flipped = valid;
        // The new byte may equal the old one or still form valid JSON, so callers must allow some
        // entries to decode.
        flipped[qsizetype(random() % quint32(valid.size()))] = char(random());
        corpus.push_back(flipped);
        QByteArray noise(1 + int(random() % 80), '\0');
        for (char &byte : noise)
            byte = char(random());
        corpus.push_back(noise);
    }
    // Trailing spaces are legal JSON, so this entry tests size more than syntax; the next one
    // tests very deep nesting.
    corpus.push_back(valid + QByteArray(300000, ' '));
    corpus.push_back("{\"access_token\":" + QByteArray(100000, '[') + "}");
    corpus.push_back(QByteArray("\xEF\xBB\xBF") + valid);
    corpus.push_back(QByteArray(16, '\0'));
    return corpus;
}

TEST(ReplyDecoderRobustness, MicrosoftTokenRepliesFailOnlyAsInvalidPayload)
{
    VirtualClock clock;
    MicrosoftDeviceCodeOAuthClient client(std::make_shared<veltrana::testing::FakeHTTPTransport>(), clock.timeSource());
    const QByteArray valid = R"({"access_token":"a","refresh_token":"r","scope":"x y","expires_in":3600})";
    // If the undamaged reply were refused, the refusals below would prove nothing.
    ASSERT_NO_THROW((void)client.parseTokenResponse(valid, {}, std::nullopt));
    for (const QByteArray &damaged : damagedVersionsOf(valid)) {
        // Decoding without an error is allowed. An exception of another type is not caught and
        // fails the test.
        try {
            (void)client.parseTokenResponse(damaged, {}, std::nullopt);
        } catch (const MicrosoftDeviceCodeOAuthError &error) {
            EXPECT_EQ(error.kind(), MicrosoftDeviceCodeOAuthError::Kind::invalidPayload);
        }
    }
}

TEST(ReplyDecoderRobustness, XboxTokenRepliesFailOnlyAsInvalidPayload)
{
    VirtualClock clock;
    const XboxLiveAuthorizationConfiguration configuration(QUrl(QStringLiteral("https://u.example/a")),
                                                           QUrl(QStringLiteral("https://x.example/a")),
                                                           {QStringLiteral("http://auth.example")}, QStringLiteral("1"),
                                                           QStringLiteral("RETAIL"));
    // The lambda refers to the clock, which is declared first and so outlives the client.
    const XboxLiveTokenClient client(configuration, std::make_shared<veltrana::testing::FakeHTTPTransport>(),
                                     [&] { return clock.now(); });
    const QByteArray valid = R"({"NotAfter":"2026-01-02T00:00:00.0000000Z","Token":"t","DisplayClaims":{"xui":[{"uhs":"h","gtg":"g"}]}})";
    ASSERT_NO_THROW((void)client.parseTokenResponse(valid));
    for (const QByteArray &damaged : damagedVersionsOf(valid)) {
        try {
            (void)client.parseTokenResponse(damaged);
        } catch (const XboxLiveAuthorizationError &error) {
            EXPECT_EQ(error.kind(), XboxLiveAuthorizationError::Kind::invalidPayload);
        }
        (void)XboxLiveTokenClient::xboxErrorCode(damaged);
    }
    // In turn: a day that does not exist, hour 25, an offset of 24 hours, no zone, a dot without
    // digits, and ten fraction digits, where the valid reply above has seven.
    for (const char *date : {"2026-02-30T00:00:00Z", "2026-01-01T25:00:00Z", "2026-01-01T00:00:00+24:00",
                             "2026-01-01T00:00:00", "2026-01-01T00:00:00.Z", "2026-01-01T00:00:00.1234567890Z"})
        EXPECT_EQ(XboxLiveTokenClient::parseInternetDateTime(QString::fromLatin1(date)), std::nullopt) << date;
}

} // namespace
} // namespace veltrana::xbox
