/*
 * Decodes H.265 access units, rebuilding the session only when the stream's format really changes.
 * The check has two levels: raw parameter-set bytes first, then the format derived from them if
 * the bytes differ. Both are remembered across units, so units without parameter sets continue
 * under the last ones.
 */
#include "VeltranaPhone/media/CloudVideoDecoderH265.h"

#include "VeltranaPhone/core/Logging.h"
#include "VeltranaPhone/media/H265AnnexB.h"
#include "VeltranaPhone/media/StreamHealthCounters.h"

namespace veltrana {

namespace {

// Filled by position, so the order and the placeholder types have to stay as they are.
constexpr RecoveringVideoDecoder::Messages messages{
    "rebuilding session after %ld failure(s), last %d",
    "decoder session creation failed: %d",
    "session unusable (%d); rebuilding",
    "decode failed: %d",
    "decode output failed: %d",
};

} // namespace

CloudVideoDecoderH265::CloudVideoDecoderH265(std::vector<DecoderBackend> chain, DecodeSessionOpener opener)
    : RecoveringVideoDecoder(DecodedCodec::h265, std::move(chain), std::move(opener), lcH265Decoder, messages, true)
{
}

// Looks only at the units leadingNalUnits returns, the same scan decode relies on.
bool CloudVideoDecoderH265::isKeyFrame(std::span<const std::uint8_t> unit) const
{
    return H265AnnexB::containsRandomAccessPoint(H265AnnexB::leadingNalUnits(unit));
}

int CloudVideoDecoderH265::decode(std::span<const std::uint8_t> unit, std::uint32_t rtpTimestamp, bool keyFrame,
                                  int rotation)
{
    if (unit.empty())
        return -1;
    // Parameter sets come before the slices; the slices themselves are the decoder's to read.
    const auto units = H265AnnexB::leadingNalUnits(unit);
    if (units.empty())
        return -1;
    // Runs before the signature is updated: a unit refused here must not mark its parameter sets
    // as seen, or a format change in them would be missed when they are repeated.
    if (!consumePendingOutputError(keyFrame))
        return -1;
    if (auto signature = H265AnnexB::parameterSets(unit, units); signature && signature != m_parameterSetSignature) {
        // The format has to be derived first, since the next line moves the signature's contents
        // away.
        auto format = H265AnnexB::formatDescription(*signature);
        m_parameterSetSignature = std::move(signature);
        // Other bytes for the same parameter sets (repeated, reordered, padded) are the same format.
        const bool changed = m_videoFormat && *m_videoFormat != format;
        m_videoFormat = std::move(format);
        if (changed && hasSession()) {
            if (sessionAcceptsNewFormat()) {
                StreamHealthCounters::increment(StreamHealthCounter::decoderFormatReuses);
                qCInfo(lcH265Decoder, "format changed; session reused");
            } else {
                StreamHealthCounters::increment(StreamHealthCounter::decoderSessionRebuilds);
                qCInfo(lcH265Decoder, "format changed; session rebuilt");
                // Only the session goes; the new signature and format stay, and ensureSession
                // below has to provide a session before this same unit is submitted.
                dropSession();
            }
        }
    }
    // No parameter sets have arrived since the start or the last release, so the unit can't be
    // decoded.
    if (!m_parameterSetSignature)
        return -1;
    if (!ensureSession())
        return -1;
    return submit(unit, rtpTimestamp, rotation);
}

// Both records go together: a signature left behind would let units through without fresh
// parameter sets, and hasFormat would still report true.
void CloudVideoDecoderH265::releaseDecoder()
{
    RecoveringVideoDecoder::releaseDecoder();
    m_parameterSetSignature.reset();
    m_videoFormat.reset();
}

} // namespace veltrana
