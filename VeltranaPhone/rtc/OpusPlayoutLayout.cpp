/*
 * Works out how many channels to decode received Opus to, and writes the matching raw audio caps
 * as a string. The count from the first function fits the second, except 0, which means there is
 * nothing to play as Opus.
 */
#include "VeltranaPhone/rtc/OpusPlayoutLayout.h"

#include <gst/audio/audio.h>

#include <charconv>
#include <cstring>

namespace veltrana::rtc {

int opusPlayoutChannels(const GstStructure *rtpCaps)
{
    const char *encoding = rtpCaps ? gst_structure_get_string(rtpCaps, "encoding-name") : nullptr;
    if (!encoding)
        return 0;
    if (g_ascii_strcasecmp(encoding, "OPUS") == 0)
        return 2;
    if (g_ascii_strcasecmp(encoding, "MULTIOPUS") != 0)
        return 0;
    // The rtpmap's channel count; the depayloader reads the stream layout from the fmtp itself.
    const char *parameters = gst_structure_get_string(rtpCaps, "encoding-params");
    int channels = 0;
    if (parameters) {
        const char *end = parameters + std::strlen(parameters);
        // The whole text must be a number: "6" gives 6, while "6/1" stops at the slash and falls
        // back to stereo. An overflowing number leaves channels at 0, with the same result.
        if (std::from_chars(parameters, end, channels).ptr != end)
            channels = 0;
    }
    return channels == 6 || channels == 8 ? channels : 2;
}

std::string playoutPcmCaps(int channels, int sampleRate)
{
    // The mask needs one bit per channel, which holds for 2, 6 and 8: 0x3, 0x3f and 0xc3f.
    std::uint64_t mask = (1u << GST_AUDIO_CHANNEL_POSITION_FRONT_LEFT) | (1u << GST_AUDIO_CHANNEL_POSITION_FRONT_RIGHT);
    if (channels >= 6)
        mask |= (1u << GST_AUDIO_CHANNEL_POSITION_FRONT_CENTER) | (1u << GST_AUDIO_CHANNEL_POSITION_LFE1)
                | (1u << GST_AUDIO_CHANNEL_POSITION_REAR_LEFT) | (1u << GST_AUDIO_CHANNEL_POSITION_REAR_RIGHT);
    if (channels >= 8)
        mask |= (1u << GST_AUDIO_CHANNEL_POSITION_SIDE_LEFT) | (1u << GST_AUDIO_CHANNEL_POSITION_SIDE_RIGHT);
    char hex[24];
    g_snprintf(hex, sizeof hex, "0x%" G_GINT64_MODIFIER "x", guint64(mask));
    return "audio/x-raw,format=S16LE,layout=interleaved,rate=" + std::to_string(sampleRate)
           + ",channels=" + std::to_string(channels) + ",channel-mask=(bitmask)" + hex;
}

} // namespace veltrana::rtc
