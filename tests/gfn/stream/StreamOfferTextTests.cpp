/*
 * Checks the functions that read server addresses, ports and settings out of an offer, rewrite its
 * placeholder addresses and build candidate lines and short labels from it. Each function is
 * called directly with literal text and compared with the complete expected result, so order,
 * spacing and line endings all count. The tests share no state.
 */
#include "tests/support/QtPrinters.h"

#include "VeltranaPhone/gfn/stream/StreamOfferText.h"

#include <gtest/gtest.h>

using namespace veltrana;

TEST(ServerIPv4Address, acceptsDottedAndDashedFormsOnly)
{
    const std::vector<std::pair<QString, std::optional<QString>>> cases{
        {"203.0.113.7", QString("203.0.113.7")},
        {"203-0-113-7.cloud.example", QString("203.0.113.7")},
        {"10-1-2-3", QString("10.1.2.3")},
        {"+1.2.3.4", QString("+1.2.3.4")}, // a sign is allowed, no range check
        {"300.1.1.1", QString("300.1.1.1")},
        {"1.2.3", std::nullopt},
        {"a.b.c.d", std::nullopt},
        {"np-ams-04.example", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(serverIPv4Address(text), expected) << text.toStdString();
}

TEST(ReplacingPlaceholderIPs, rewritesConnectionLinesAndCandidates)
{
    const QString offer = "c=IN IP4 0.0.0.0\r\na=candidate:1 1 udp 1 127.0.0.1 47998 typ host\r\n"
                          "c=IN IP4 127.0.0.1\r\na=x 10.0.0.0 y\r\n";
    EXPECT_EQ(replacingPlaceholderIPs(offer, "203.0.113.7"),
              "c=IN IP4 203.0.113.7\r\na=candidate:1 1 udp 1 203.0.113.7 47998 typ host\r\n"
              "c=IN IP4 203.0.113.7\r\na=x 10.0.0.0 y\r\n");
}

TEST(PartialReliableThreshold, isReadAndClampedFromTheOffer)
{
    // Either a colon or a space may precede the number. Parsed values are held within 1 to 65535,
    // but a number too large to parse gives no value instead of the upper limit.
    const std::vector<std::pair<QString, std::optional<int>>> cases{
        {"a=ri.partialReliableThresholdMs:250\r\n", 250},
        {"a=ri.partialReliableThresholdMs 0\r\n", 1},
        {"a=ri.partialReliableThresholdMs:99999\r\n", 65535},
        {"a=ri.partialReliableThresholdMs:99999999999999999999999\r\n", std::nullopt},
        {"a=ri.partialReliableThresholdMs:\r\n", std::nullopt},
        {"v=0\r\n", std::nullopt},
    };
    for (const auto &[offer, expected] : cases)
        EXPECT_EQ(partialReliableThresholdMs(offer), expected) << offer.toStdString();
}

TEST(ServerCandidates, pairEveryAddressWithEveryPortInOrder)
{
    const QString offer = "v=0\r\nm=audio 9 UDP 111\r\nm=video 47998 UDP 96\r\nm=application 48000 x\r\n";
    ASSERT_EQ(offerMediaPort(offer), 47998);
    // Both addresses are passed twice but used once, in order of first appearance. Two addresses
    // times two ports give four lines, with the port changing fastest and the numbering starting
    // at 1.
    const auto plan = serverCandidatePlan(QString("203.0.113.7"), 49005, {"203.0.113.7", "198.51.100.4"},
                                          "198.51.100.4", offerMediaPort(offer));
    EXPECT_EQ(plan.candidates(), (QStringList{
                                     "candidate:1 1 UDP 2130706431 203.0.113.7 49005 typ host",
                                     "candidate:2 1 UDP 2130706431 203.0.113.7 47998 typ host",
                                     "candidate:3 1 UDP 2130706431 198.51.100.4 49005 typ host",
                                     "candidate:4 1 UDP 2130706431 198.51.100.4 47998 typ host",
                                 }));

    // Discard ports never count; equal ports are kept twice; the connected host alone works.
    EXPECT_EQ(offerMediaPort("m=video 9 UDP 96\r\nm=audio 0 x\r\n"), 0);
    EXPECT_EQ(serverCandidatePlan(std::nullopt, 0, {}, "198.51.100.4", 47998).candidates(),
              (QStringList{"candidate:1 1 UDP 2130706431 198.51.100.4 47998 typ host"}));
    // Unlike repeated addresses, a repeated port is not merged, so one address yields two lines.
    EXPECT_EQ(serverCandidatePlan(QString("1.2.3.4"), 5000, {}, {}, 5000).candidates().size(), 2);
    EXPECT_TRUE(serverCandidatePlan(std::nullopt, 0, {}, {}, 0).candidates().isEmpty());
    // An address without a usable port makes no candidate, since port 0 counts as missing.
    EXPECT_TRUE(serverCandidatePlan(QString("1.2.3.4"), 0, {}, {}, 0).candidates().isEmpty());
}

TEST(ZoneLabel, takesTheFirstHostLabelWithoutItsPrefix)
{
    // For the first row the scheme goes, the text is cut at the first dot to np-ams-04, the np-
    // prefix is dropped and the rest is put in capitals. The prefix matches in either case, and a
    // bare name without one is kept whole.
    const std::vector<std::pair<QString, QString>> cases{
        {"https://np-ams-04.cloudmatchbeta.example/", "AMS-04"},
        {"eu-west", "EU-WEST"},
        {"NP-fra-01.example", "FRA-01"},
        {"", ""},
    };
    for (const auto &[zone, label] : cases)
        EXPECT_EQ(zoneLabel(zone), label) << zone.toStdString();
}

TEST(AnswerH265Summary, listsTheH265LinesOrNone)
{
    EXPECT_EQ(answerH265Summary("a=rtpmap:96 H264/90000\r\n"), "none");
    // The fmtp line for 98 belongs to H265 through the rtpmap line before it; the one for 96 does
    // not and is left out. Matching lines are joined with a space.
    EXPECT_EQ(answerH265Summary("a=rtpmap:98 H265/90000\r\na=fmtp:98 level-id=153;profile-id=1\r\na=fmtp:96 x\r\n"),
              "a=rtpmap:98 H265/90000 a=fmtp:98 level-id=153;profile-id=1");
}
