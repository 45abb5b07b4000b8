#pragma once

#include "VeltranaPhone/model/ColorModes.h"
#include "VeltranaPhone/model/StreamSettingsEnums.h"

#include <QJsonObject>

#include <optional>

namespace veltrana {

// Every stage of one stream's colour handling, from the user's preference to what the decoder
// delivers; the stream controllers fill it and the statistics overlay reads it.
class StreamColorState
{
public:
    explicit StreamColorState(ColorModePreference preference, StreamColorMode requestedMode,
                              HDRSupport displayHDRSupport,
                              std::optional<StreamColorMode> negotiatedMode = std::nullopt,
                              std::optional<DetectedColorMode> detectedMode = std::nullopt,
                              std::optional<ColorFallbackReason> fallbackReason = std::nullopt,
                              std::optional<ChromaFormat> decodedChromaFormat = std::nullopt);

    // The record before a stream tells anything: automatic preference, 8-bit SDR requested, the
    // display's HDR support unknown.
    [[nodiscard]] static StreamColorState initial();

    // Fixed when the stream starts.
    [[nodiscard]] ColorModePreference preference() const { return m_preference; }

    StreamColorMode requestedMode;
    std::optional<StreamColorMode> negotiatedMode;
    std::optional<DetectedColorMode> detectedMode;
    HDRSupport displayHDRSupport;
    std::optional<ColorFallbackReason> fallbackReason;
    std::optional<ChromaFormat> decodedChromaFormat;

    // Unknown keys are ignored; only the decoded chroma is read tolerantly.
    [[nodiscard]] static StreamColorState fromJson(const QJsonObject &object,
                                                   const QString &path = {});
    [[nodiscard]] QJsonObject toJson() const;

    bool operator==(const StreamColorState &) const = default;

private:
    ColorModePreference m_preference;
};

} // namespace veltrana
