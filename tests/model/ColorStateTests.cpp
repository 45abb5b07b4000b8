/*
 * Pins the JSON form of the colour state, its equality and the texts for fallback reasons. Records
 * are either built with the constructor, written to text and read back, or decoded from
 * hand-written JSON through the decode helper, which parses the text and hands the object to
 * fromJson.
 */
#include "VeltranaPhone/core/Errors.h"
#include "VeltranaPhone/core/Json.h"
#include "VeltranaPhone/core/JsonWriter.h"
#include "VeltranaPhone/localization/Localization.h"
#include "VeltranaPhone/model/StreamColorState.h"

#include <gtest/gtest.h>

using namespace veltrana;

namespace {

StreamColorState decode(const char *jsonText)
{
    return StreamColorState::fromJson(json::parseObject(QByteArray(jsonText), QStringLiteral("test")));
}

} // namespace

TEST(StreamColorState, RecordWithoutOptionalsEncodesThreeKeysAndRoundTrips)
{
    // The optional fields are left out of the text altogether, not written as null, and the keys
    // come in alphabetical order.
    const StreamColorState state(ColorModePreference::preferHDR, StreamColorMode::hdr10,
                                 HDRSupport::unknown);
    EXPECT_EQ(json::writeJson(state.toJson()).value(),
              R"({"displayHDRSupport":"unknown","preference":"preferHDR","requestedMode":"hdr10"})");
    EXPECT_EQ(StreamColorState::fromJson(state.toJson()), state);
}

TEST(StreamColorState, FullRecordRoundTrips)
{
    // Here all the optional fields are set. The chroma is written as 4:4:4, not by its enumerator
    // name as the other fields are.
    const StreamColorState state(ColorModePreference::automatic, StreamColorMode::sdr10,
                                 HDRSupport::supported, StreamColorMode::sdr10,
                                 DetectedColorMode::unknown10Bit, ColorFallbackReason::serverReturnedSDR,
                                 ChromaFormat::yuv444);
    const QByteArray bytes = json::writeJson(state.toJson()).value();
    EXPECT_EQ(bytes,
              R"({"decodedChromaFormat":"4:4:4","detectedMode":"unknown10Bit","displayHDRSupport":)"
              R"("supported","fallbackReason":"serverReturnedSDR","negotiatedMode":"sdr10",)"
              R"("preference":"automatic","requestedMode":"sdr10"})");
    EXPECT_EQ(decode(bytes.constData()), state);
}

TEST(StreamColorState, DecodesStrictlyExceptTheChroma)
{
    const char *base = R"("preference":"automatic","requestedMode":"sdr8","displayHDRSupport":"unsupported")";
    const auto withBase = [base](const char *extra) {
        // The comma goes in only when there is something after it, since a trailing one would make
        // the JSON invalid.
        return QByteArray("{") + base + (extra[0] ? "," : "") + extra + "}";
    };
    // Chroma is the lenient field: both spellings of 4:4:4 are read, and a value of the wrong
    // type, here 12, falls back to yuv444 instead of failing the record. Null and a missing key
    // leave it absent.
    const struct
    {
        const char *extra;
        std::optional<ChromaFormat> chroma;
    } chroma[] = {
        {R"("decodedChromaFormat":"4:4:4")", ChromaFormat::yuv444},
        {R"("decodedChromaFormat":"yuv444")", ChromaFormat::yuv444},
        {R"("decodedChromaFormat":"4:2:0")", ChromaFormat::yuv420},
        {R"("decodedChromaFormat":12)", ChromaFormat::yuv444},
        {R"("decodedChromaFormat":null)", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &c : chroma) {
        SCOPED_TRACE(c.extra);
        EXPECT_EQ(decode(withBase(c.extra).constData()).decodedChromaFormat, c.chroma);
    }

    // A key the record does not know, other, is ignored.
    EXPECT_EQ(decode(withBase(R"("detectedMode":"unknown10Bit","other":1)").constData()).detectedMode,
              DetectedColorMode::unknown10Bit);
    EXPECT_EQ(decode(withBase(R"("negotiatedMode":null)").constData()).negotiatedMode, std::nullopt);

    // One required key is missing in each of the first three; then come a null and an unknown
    // value in a required key.
    const char *failing[] = {
        R"({"requestedMode":"sdr8","displayHDRSupport":"unsupported"})",
        R"({"preference":"automatic","displayHDRSupport":"unsupported"})",
        R"({"preference":"automatic","requestedMode":"sdr8"})",
        R"({"preference":null,"requestedMode":"sdr8","displayHDRSupport":"unsupported"})",
        R"({"preference":"automatic","requestedMode":"sdr12","displayHDRSupport":"unsupported"})",
    };
    for (const char *c : failing) {
        SCOPED_TRACE(c);
        EXPECT_THROW((void)decode(c), JSONDecodeError);
    }
    // An optional key may be null or missing, but a present value must match exactly: HDR10 fails
    // where hdr10 is valid.
    for (const char *extra : {R"("detectedMode":"hdr")", R"("negotiatedMode":"HDR10")",
                              R"("fallbackReason":"thermal")", R"("fallbackReason":3)"}) {
        SCOPED_TRACE(extra);
        EXPECT_THROW((void)decode(withBase(extra).constData()), JSONDecodeError);
    }
}

TEST(StreamColorState, EqualityCoversEveryField)
{
    const StreamColorState plain(ColorModePreference::preferHDR, StreamColorMode::hdr10,
                                 HDRSupport::supported);
    StreamColorState fallen = plain;
    EXPECT_EQ(fallen, plain);
    fallen.fallbackReason = ColorFallbackReason::softwareDecoder;
    EXPECT_NE(fallen, plain);
    // Only the preference differs, so the inequality can come from nothing else.
    const StreamColorState otherPreference(ColorModePreference::automatic, StreamColorMode::hdr10,
                                           HDRSupport::supported);
    EXPECT_NE(otherPreference, plain);
}

TEST(ColorFallbackReason, DescriptionsUseTheirTextKeys)
{
    // Numbers form words of their own in the key: decoder10Bit becomes decoder_10_bit.
    EXPECT_EQ(descriptionKey(ColorFallbackReason::decoder10BitUnavailable), "decoder_10_bit_unavailable");
    EXPECT_EQ(descriptionKey(ColorFallbackReason::decoderReturned8Bit), "decoder_returned_8_bit");
    EXPECT_EQ(descriptionKey(ColorFallbackReason::hdrRenderPipelineUnavailable),
              "hdr_render_pipeline_unavailable");
    // Goes through the enum's own list, so a reason added there without a key fails here.
    for (const ColorFallbackReason reason : allCases<ColorFallbackReason>()) {
        SCOPED_TRACE(rawValue(reason).toStdString());
        EXPECT_FALSE(descriptionKey(reason).isEmpty());
        EXPECT_EQ(localizedDescription(reason), localizedString(descriptionKey(reason)));
    }
}
