/*
 * Decodes AV1 units by watching their sequence headers and leaving session handling to the base
 * class. Each unit passes the same gates in order: pending output error, configuration, session,
 * submission. The last configuration seen is kept between units, because most decisions here
 * compare against it.
 */
#include "VeltranaPhone/media/CloudVideoDecoderAV1.h"

#include "VeltranaPhone/core/Logging.h"
#include "VeltranaPhone/media/StreamHealthCounters.h"

namespace veltrana {

namespace {

// Filled by position, so the order and the placeholder types have to stay as they are.
constexpr RecoveringVideoDecoder::Messages messages{
    "Rebuilding session after %ld failure(s), last %d",
    "Hardware session creation failed: %d",
    "Session unusable (%d); rebuilding",
    "Decode failed: %d",
    "Decode output failed: %d",
};

} // namespace

CloudVideoDecoderAV1::CloudVideoDecoderAV1(std::vector<DecoderBackend> chain, DecodeSessionOpener opener)
    : RecoveringVideoDecoder(DecodedCodec::av1, std::move(chain), std::move(opener), lcAV1Decoder, messages, false)
{
}

// Only the presence of a readable sequence header counts; the frame type isn't looked at. A
// malformed header gives false here, while decode logs it and refuses the unit.
bool CloudVideoDecoderAV1::isKeyFrame(std::span<const std::uint8_t> unit) const
{
    try {
        return AV1StreamConfiguration::parse(unit).has_value();
    } catch (const AV1ConfigurationError &) {
        return false;
    }
}

int CloudVideoDecoderAV1::decode(std::span<const std::uint8_t> unit, std::uint32_t rtpTimestamp, bool keyFrame,
                                 int rotation)
{
    if (unit.empty())
        return -1;
    // Comes before any state changes: a unit refused here leaves m_configuration alone, so its
    // sequence header isn't mistaken for one already handled.
    if (!consumePendingOutputError(keyFrame))
        return -1;
    std::optional<AV1StreamConfiguration> found;
    try {
        found = AV1StreamConfiguration::parse(unit);
    } catch (const AV1ConfigurationError &error) {
        qCCritical(lcAV1Decoder, "Invalid AV1 configuration: %s", error.what());
        return -1;
    }
    // A unit without a sequence header leaves found empty and goes on under the earlier
    // configuration. The very first configuration is just stored, as there is no session to keep
    // or drop.
    if (found && found != m_configuration) {
        if (hasSession()) {
            if (sessionAcceptsNewFormat()) {
                StreamHealthCounters::increment(StreamHealthCounter::decoderFormatReuses);
                qCInfo(lcAV1Decoder, "Configuration changed; session reused");
            } else {
                StreamHealthCounters::increment(StreamHealthCounter::decoderSessionRebuilds);
                qCInfo(lcAV1Decoder, "Configuration changed; session rebuilt");
                dropSession();
            }
        }
        m_configuration = std::move(found);
    }
    if (!m_configuration)
        return -1;
    if (!ensureSession())
        return -1;
    return submit(unit, rtpTimestamp, rotation);
}

// With the configuration forgotten, decode refuses units until another sequence header arrives.
void CloudVideoDecoderAV1::releaseDecoder()
{
    RecoveringVideoDecoder::releaseDecoder();
    m_configuration.reset();
}

} // namespace veltrana
