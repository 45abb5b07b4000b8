/*
 * Builds the colour record of a stream and converts it to and from JSON. The preference, the
 * requested mode and the display's HDR support are needed to make a record, while the later stages
 * are optional and stay empty until something is known. Both initial and fromJson go through the
 * one constructor, and toJson writes only the stages that are filled.
 */
#include "VeltranaPhone/model/StreamColorState.h"

#include "VeltranaPhone/model/RecordJson.h"

namespace veltrana {

// The preference goes to a private member with no setter, whereas the other stages are public and
// can be filled in later.
StreamColorState::StreamColorState(ColorModePreference preference, StreamColorMode requestedMode,
                                   HDRSupport displayHDRSupport,
                                   std::optional<StreamColorMode> negotiatedMode,
                                   std::optional<DetectedColorMode> detectedMode,
                                   std::optional<ColorFallbackReason> fallbackReason,
                                   std::optional<ChromaFormat> decodedChromaFormat)
    : requestedMode(requestedMode), negotiatedMode(negotiatedMode), detectedMode(detectedMode),
      displayHDRSupport(displayHDRSupport), fallbackReason(fallbackReason),
      decodedChromaFormat(decodedChromaFormat), m_preference(preference)
{
}

StreamColorState StreamColorState::initial()
{
    return StreamColorState(ColorModePreference::automatic, StreamColorMode::sdr8, HDRSupport::unknown);
}

StreamColorState StreamColorState::fromJson(const QJsonObject &object, const QString &path)
{
    // Read in declaration order so the first bad key is the one reported.
    const auto preference = json::requireEnum<ColorModePreference>(object, u"preference", path);
    const auto requested = json::requireEnum<StreamColorMode>(object, u"requestedMode", path);
    const auto negotiated = json::optionalEnum<StreamColorMode>(object, u"negotiatedMode", path);
    const auto detected = json::optionalEnum<DetectedColorMode>(object, u"detectedMode", path);
    const auto hdr = json::requireEnum<HDRSupport>(object, u"displayHDRSupport", path);
    const auto fallback = json::optionalEnum<ColorFallbackReason>(object, u"fallbackReason", path);
    std::optional<ChromaFormat> chroma;
    // The optionalEnum reads above are not used for chroma, because any text or type is accepted
    // here. A missing or null key leaves it empty; without this test chromaFormatFromJson would
    // report 4:4:4 for a stream whose chroma is unknown. A stored number, say 5, does give 4:4:4.
    const QJsonValue chromaValue = object.value(QStringLiteral("decodedChromaFormat"));
    if (!chromaValue.isUndefined() && !chromaValue.isNull())
        chroma = chromaFormatFromJson(chromaValue);
    // The constructor takes the HDR support before the negotiated mode, unlike the order of the
    // reads above.
    return StreamColorState(preference, requested, hdr, negotiated, detected, fallback, chroma);
}

QJsonObject StreamColorState::toJson() const
{
    QJsonObject object{
        {QStringLiteral("preference"), rawValue(m_preference)},
        {QStringLiteral("requestedMode"), rawValue(requestedMode)},
        {QStringLiteral("displayHDRSupport"), rawValue(displayHDRSupport)},
    };
    // An empty stage gets no key at all, which fromJson reads back as empty.
    if (negotiatedMode)
        object.insert(QStringLiteral("negotiatedMode"), rawValue(*negotiatedMode));
    if (detectedMode)
        object.insert(QStringLiteral("detectedMode"), rawValue(*detectedMode));
    if (fallbackReason)
        object.insert(QStringLiteral("fallbackReason"), rawValue(*fallbackReason));
    if (decodedChromaFormat)
        object.insert(QStringLiteral("decodedChromaFormat"), rawValue(*decodedChromaFormat));
    return object;
}

} // namespace veltrana
