/*
 * Tests two readers of SDP offers on shortened session descriptions.
 * withBundleOnFirstSectionCredentials rewrites the ICE credentials of bundled sections to those of
 * the section the group names first, and must return the text untouched when there is nothing to
 * change. opusSectionOf finds the audio section and payload type that carry stereo Opus, or
 * nothing.
 */
#include "VeltranaPhone/rtc/SdpBundleCredentials.h"
#include "VeltranaPhone/rtc/SdpChecks.h"

#include <gtest/gtest.h>

using namespace veltrana::rtc;

namespace {

// The separator follows each line, the last one included, so the result ends in a line break.
std::string join(std::initializer_list<const char *> lines, const char *separator = "\r\n")
{
    std::string out;
    for (const char *line : lines)
        out += std::string(line) + separator;
    return out;
}

} // namespace

// First means first in the BUNDLE line, not first in the text: with "1 0 2" the audio section's
// credentials overwrite those of the video section above it. If the first mid names no section, as
// in "7 1", the next mid does not take its place. The last unchanged text is written without join
// so that it has no final line break, and none may be added.
TEST(BundleCredentials, bundledSectionsTakeTheFirstSectionsCredentials)
{
    const std::string offer = join({"v=0", "a=group:BUNDLE 1 0 2", "m=video 9 RTP 96", "a=mid:0", "a=ice-ufrag:video",
                                    "a=ice-pwd:videopassword", "m=audio 9 RTP 111", "a=mid:1", "a=ice-ufrag:audio",
                                    "a=ice-pwd:audiopassword", "m=application 9 DTLS webrtc-datachannel", "a=mid:2",
                                    "a=ice-ufrag:data", "a=ice-pwd:datapassword", "m=audio 9 RTP 0", "a=mid:3",
                                    "a=ice-ufrag:own", "a=ice-pwd:ownpassword"});
    // The group names mid 1 first; mid 3 is not bundled and keeps its own transport.
    EXPECT_EQ(withBundleOnFirstSectionCredentials(offer),
              join({"v=0", "a=group:BUNDLE 1 0 2", "m=video 9 RTP 96", "a=mid:0", "a=ice-ufrag:audio",
                    "a=ice-pwd:audiopassword", "m=audio 9 RTP 111", "a=mid:1", "a=ice-ufrag:audio",
                    "a=ice-pwd:audiopassword", "m=application 9 DTLS webrtc-datachannel", "a=mid:2",
                    "a=ice-ufrag:audio", "a=ice-pwd:audiopassword", "m=audio 9 RTP 0", "a=mid:3", "a=ice-ufrag:own",
                    "a=ice-pwd:ownpassword"}));

    // Session-level credentials count for a first section without its own; "\n" stays "\n".
    const std::string sessionLevel = join({"v=0", "a=group:BUNDLE 0 1", "a=ice-ufrag:shared", "a=ice-pwd:sharedpassword",
                                           "m=video 9 RTP 96", "a=mid:0", "m=audio 9 RTP 111", "a=mid:1",
                                           "a=ice-ufrag:audio", "a=ice-pwd:audiopassword"},
                                          "\n");
    // Section 0 inherits the session's credentials and gets no lines of its own; section 1 has its
    // own pair replaced by the shared one.
    EXPECT_EQ(withBundleOnFirstSectionCredentials(sessionLevel),
              join({"v=0", "a=group:BUNDLE 0 1", "a=ice-ufrag:shared", "a=ice-pwd:sharedpassword", "m=video 9 RTP 96",
                    "a=mid:0", "m=audio 9 RTP 111", "a=mid:1", "a=ice-ufrag:shared", "a=ice-pwd:sharedpassword"},
                   "\n"));

    // Nothing to do: no group, one member, a first mid that no section has, or equal credentials.
    for (const std::string &unchanged :
         {join({"v=0", "m=video 9 RTP 96", "a=mid:0", "a=ice-ufrag:a", "a=ice-pwd:b", "m=audio 9 RTP 0", "a=mid:1",
                "a=ice-ufrag:c", "a=ice-pwd:d"}),
          join({"v=0", "a=group:BUNDLE 0", "m=video 9 RTP 96", "a=mid:0", "a=ice-ufrag:a", "a=ice-pwd:b"}),
          join({"v=0", "a=group:BUNDLE 7 1", "m=video 9 RTP 96", "a=mid:0", "a=ice-ufrag:a", "a=ice-pwd:b",
                "m=audio 9 RTP 0", "a=mid:1", "a=ice-ufrag:c", "a=ice-pwd:d"}),
          std::string("v=0\r\na=group:BUNDLE 0 1\r\nm=video 9 RTP 96\r\na=mid:0\r\na=ice-ufrag:a\r\na=ice-pwd:b\r\n"
                      "m=audio 9 RTP 0\r\na=mid:1\r\na=ice-ufrag:a\r\na=ice-pwd:b")})
        EXPECT_EQ(withBundleOnFirstSectionCredentials(unchanged), unchanged);
}

TEST(OpusSection, findsTheFirstAudioSectionWithStereoOpus)
{
    struct Case
    {
        const char *name;
        std::string sdp;
        std::optional<int> mline;
        int payloadType;
    };
    // mline counts all media sections from 0, so audio after one video section is 1. Payload types
    // are read per section: in the first row 96 is H264 in the video and Opus in the audio. In the
    // second row red/48000/2 comes first on the m-line but is passed over for 111. Port 0 rejects
    // a section unless a=bundle-only is present, where it is a normal part of the offer.
    const std::vector<Case> cases = {
        {"payload type of the offer",
         join({"v=0", "m=video 9 RTP 96", "a=rtpmap:96 H264/90000", "m=audio 9 RTP 96", "a=rtpmap:96 OPUS/48000/2"}), 1, 96},
        {"surround first, then a stereo section",
         join({"v=0", "m=audio 9 RTP 100", "a=rtpmap:100 multiopus/48000/6", "m=audio 9 RTP 109 111",
               "a=rtpmap:109 red/48000/2", "a=rtpmap:111 opus/48000/2"}),
         1, 111},
        {"surround only", join({"v=0", "m=audio 9 RTP 100", "a=rtpmap:100 multiopus/48000/6"}), std::nullopt, 0},
        {"rejected section", join({"v=0", "m=audio 0 RTP 111", "a=rtpmap:111 opus/48000/2"}), std::nullopt, 0},
        {"bundle-only section", join({"v=0", "m=video 9 RTP 97", "m=audio 0 RTP 96", "a=bundle-only", "a=rtpmap:96 OPUS/48000/2"}),
         1, 96},
        {"not on the m-line", join({"v=0", "m=audio 9 RTP 0", "a=rtpmap:111 opus/48000/2"}), std::nullopt, 0},
        {"video's opus-looking line", join({"v=0", "m=video 9 RTP 111", "a=rtpmap:111 opus/48000/2"}), std::nullopt, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto found = opusSectionOf(c.sdp);
        // Stops the row on a mismatch, so that c.mline holds a value when it is read below. The
        // payload type 0 in the rows without a match is a filler and is not compared.
        ASSERT_EQ(found.has_value(), c.mline.has_value());
        if (found) {
            EXPECT_EQ(found->mline, *c.mline);
            EXPECT_EQ(found->payloadType, c.payloadType);
        }
    }
}
