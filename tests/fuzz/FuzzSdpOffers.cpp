// The server's SDP offer, through everything the stream controller reads from it and every
// rewrite of the answer that looks back at the offer.
#include "FuzzInput.h"

#include "VeltranaPhone/core/Errors.h"
#include "VeltranaPhone/gfn/stream/NvstSdp.h"
#include "VeltranaPhone/gfn/stream/SdpAudioLayout.h"
#include "VeltranaPhone/gfn/stream/SdpLines.h"
#include "VeltranaPhone/gfn/stream/SdpVideoCodecFilter.h"
#include "VeltranaPhone/gfn/stream/StreamOfferText.h"
#include "VeltranaPhone/rtc/SdpChecks.h"
#include "VeltranaPhone/rtc/SdpVideoCodecs.h"

using namespace veltrana;
using namespace veltrana::sdp;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::Reader input(data, size);
    const std::uint8_t flags = input.byte();
    const QString offer = QString::fromUtf8(input.rest());
    try {
        const VideoCodec codecs[] = {VideoCodec::automatic, VideoCodec::h264, VideoCodec::h265, VideoCodec::av1};
        const QString filtered = filterVideoCodec(offer, codecs[flags % 4], flags & 4);
        (void)forceHevcMainTier(filtered);
        (void)clampHevcLevels(filtered);
        (void)serverIPv4Address(offer);
        (void)replacingPlaceholderIPs(offer, QStringLiteral("10.0.0.1"));
        (void)partialReliableThresholdMs(offer);
        (void)offerMediaPort(offer);
        (void)audioChannelCount(offer);
        if (const auto opus = findMultiChannelOpus(offer))
            (void)buildSurroundAudioSection(offer, *opus, offer, lineSeparator(offer));
        // The offer stands in for the answer too: the rewrites must cope with any text.
        (void)applyAudioLayout(offer, offer);
        (void)applyBandwidthAndStereo(offer, flags * 1000, 128);
        (void)removeRedFromFirstAudio(offer, lineSeparator(offer));
        (void)localICECredentials(offer);
        for (const QString &line : splitLines(offer, lineSeparator(offer))) {
            (void)payloadTypeOfAttributeLine(line);
            (void)encodingNameOfRtpmapLine(line);
            (void)mediaLineParts(line);
        }
        (void)rtc::candidateAttribute(offer.toStdString());
        // What the peer connection narrows the offer to: each codec offered stays offered once
        // the video is narrowed to it, and alone.
        const std::string text = offer.toStdString();
        for (const std::string &codec : rtc::offeredVideoCodecs(text))
            if (rtc::offeredVideoCodecs(rtc::withOnlyVideoCodec(text, codec)) != std::vector<std::string>{codec})
                __builtin_trap();
    } catch (const Error &) {
    }
    return 0;
}
