#include "VeltranaPhone/rtc/DataChannel.h"
#include "VeltranaPhone/rtc/RtcError.h"
#include "VeltranaPhone/rtc/SdpChecks.h"

#include <gtest/gtest.h>

using namespace veltrana::rtc;

namespace {

RtcError::Kind kindOf(const std::function<void()> &check)
{
    try {
        check();
    } catch (const RtcError &error) {
        return error.kind();
    }
    ADD_FAILURE() << "no RtcError";
    return RtcError::Kind::operationFailed;
}

} // namespace

TEST(IceCandidateCheck, acceptsWellFormedCandidatesIncludingTheHandBuiltServerOne)
{
    for (const char *line : {
             "candidate:1 1 udp 2130706431 127.0.0.1 47998 typ host",
             "a=candidate:1 1 UDP 2130706431 10.0.0.1 9 typ host generation 0",
             "candidate:842163049 1 udp 1677729535 203.0.113.7 3478 typ srflx raddr 0.0.0.0 rport 0",
             "candidate:3 1 tcp 1518280447 ::1 9 typ host tcptype active",
         })
        EXPECT_NO_THROW(validateIceCandidate({line, "0", 0})) << line;
}

TEST(IceCandidateCheck, refusesMalformedCandidates)
{
    for (const char *line : {
             "",
             "garbage",
             "candidate:1 1 udp 2130706431 127.0.0.1 typ host",
             "candidate:1 1 sctp 2130706431 127.0.0.1 9 typ host",
             "candidate:1 1 udp 2130706431 127.0.0.1 70000 typ host",
             "candidate:1 1 udp 2130706431 127.0.0.1 9 kind host",
             "candidate:1 1 udp 2130706431 127.0.0.1 9 typ nearby",
             "candidate:1 1 udp 2130706431 127.0.0.1 9 typ host\r\na=inject",
             "candidate:1 x udp 2130706431 127.0.0.1 9 typ host",
         })
        EXPECT_EQ(kindOf([&] { validateIceCandidate({line, "0", 0}); }), RtcError::Kind::invalidCandidate) << line;
    EXPECT_EQ(kindOf([] { validateIceCandidate({"candidate:1 1 udp 1 127.0.0.1 9 typ host", "0", -1}); }),
              RtcError::Kind::invalidCandidate);
}

TEST(SessionDescriptionCheck, acceptsAMinimalOfferAndRefusesBrokenOnes)
{
    const std::string good = "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\nm=video 9 UDP/TLS/RTP/SAVPF 96\r\n";
    EXPECT_NO_THROW(validateSessionDescription(good));
    EXPECT_NO_THROW(validateSessionDescription("v=0\no=- 1 2 IN IP4 0.0.0.0\ns=-\nm=application 9 UDP/DTLS/SCTP webrtc-datachannel\n"));
    for (const std::string &bad : {
             std::string(),
             std::string("hello"),
             good.substr(5),
             std::string("v=0\r\ns=-\r\nm=video 9 RTP/AVP 96\r\n"),
             std::string("v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\n"),
             std::string("v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\nm=video port RTP/AVP 96\r\n"),
             good + "not a line\r\n",
         })
        EXPECT_EQ(kindOf([&] { validateSessionDescription(bad); }), RtcError::Kind::invalidDescription) << bad;
}

TEST(DataChannelInitCheck, refusesContradictorySettings)
{
    struct Case
    {
        DataChannelInit init;
        bool valid;
    };
    const Case cases[] = {
        {{}, true},
        {{.ordered = false, .maxRetransmits = 0}, true},
        {{.ordered = false, .maxPacketLifeTimeMs = 300}, true},
        {{.negotiated = true, .id = 4}, true},
        {{.maxRetransmits = 0, .maxPacketLifeTimeMs = 300}, false},
        {{.maxRetransmits = -1}, false},
        {{.maxPacketLifeTimeMs = 70000}, false},
        {{.negotiated = true}, false},
        {{.id = 3}, false},
        {{.negotiated = true, .id = 65535}, false},
    };
    for (const auto &c : cases) {
        if (c.valid)
            EXPECT_NO_THROW(validateDataChannelInit(c.init));
        else
            EXPECT_EQ(kindOf([&] { validateDataChannelInit(c.init); }), RtcError::Kind::invalidDataChannelInit);
    }
}
