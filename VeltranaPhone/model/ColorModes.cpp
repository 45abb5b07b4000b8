/*
 * Turns a colour fallback reason into text in two steps: a switch picks a fixed snake_case key,
 * and the localization lookup turns that key into the words to display.
 */
#include "VeltranaPhone/model/ColorModes.h"

#include "VeltranaPhone/localization/Localization.h"

namespace veltrana {

// These keys are separate from the raw values in RawValueTable: decoder10BitUnavailable has the
// key "decoder_10_bit_unavailable" here but keeps its camel-case name there. Changing one does not
// change the other.
QString descriptionKey(ColorFallbackReason reason)
{
    switch (reason) {
    case ColorFallbackReason::gameHDRUnknown: return QStringLiteral("game_hdr_unknown");
    case ColorFallbackReason::gameHDRUnsupported: return QStringLiteral("game_hdr_unsupported");
    case ColorFallbackReason::accountHDRUnavailable:
        return QStringLiteral("account_hdr_unavailable");
    case ColorFallbackReason::serverHDRUnavailable:
        return QStringLiteral("server_hdr_unavailable");
    case ColorFallbackReason::displayHDRUnavailable:
        return QStringLiteral("display_hdr_unavailable");
    case ColorFallbackReason::decoder10BitUnavailable:
        return QStringLiteral("decoder_10_bit_unavailable");
    case ColorFallbackReason::hdrRenderPipelineUnavailable:
        return QStringLiteral("hdr_render_pipeline_unavailable");
    case ColorFallbackReason::serverReturnedSDR: return QStringLiteral("server_returned_sdr");
    case ColorFallbackReason::decoderReturned8Bit:
        return QStringLiteral("decoder_returned_8_bit");
    case ColorFallbackReason::softwareDecoder: return QStringLiteral("software_decoder");
    case ColorFallbackReason::missingColorMetadata:
        return QStringLiteral("missing_color_metadata");
    case ColorFallbackReason::unsupportedPixelFormat:
        return QStringLiteral("unsupported_pixel_format");
    case ColorFallbackReason::unstablePlayback: return QStringLiteral("unstable_playback");
    case ColorFallbackReason::sessionNegotiationFailed:
        return QStringLiteral("session_negotiation_failed");
    }
    // Reached only by a value outside the enumerators, since each has its own case; the result is
    // then a null string, which localizedDescription passes on to the lookup as it is.
    return {};
}

QString localizedDescription(ColorFallbackReason reason)
{
    return localizedString(descriptionKey(reason));
}

} // namespace veltrana
