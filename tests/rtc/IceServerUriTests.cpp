#include "VeltranaPhone/rtc/IceServerUri.h"

#include <gtest/gtest.h>

using namespace veltrana::rtc;

TEST(IceServerUri, mapsStunAndTurnAndEscapesCredentials)
{
    const IceServerConfig turn{{}, std::string("user@zone"), std::string("p:ss/w@rd")};
    struct Case
    {
        IceServerConfig server;
        const char *url;
        const char *expected;
    };
    const Case cases[] = {
        {{}, "stun:stun.example.net:19302", "stun://stun.example.net:19302"},
        {{}, "stun://stun.example.net:3478", "stun://stun.example.net:3478"},
        // A credential with ':' or '@' must not change where the URI's host begins.
        {turn, "turn:turn.example.net:3478?transport=udp", "turn://user%40zone:p%3Ass%2Fw%40rd@turn.example.net:3478?transport=udp"},
        {turn, "turns:turn.example.net:443", "turns://user%40zone:p%3Ass%2Fw%40rd@turn.example.net:443"},
        {{}, "turn:turn.example.net:3478", "turn://:@turn.example.net:3478"},
        {{}, "http://example.net", ""},
        {{}, "garbage", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(iceServerUri(c.server, c.url), c.expected) << c.url;
}
