/*
 * Defines the vocabulary for colour negotiation as plain enums, each paired with a RawValueTable
 * specialization that ties every enumerator to a fixed text. Fallback reasons also have a second
 * mapping, to text keys, which the two functions at the end provide. An enum and its table must be
 * changed together.
 */
#pragma once

#include "VeltranaPhone/model/RawValueEnum.h"

#include <QString>

// The colour modes a stream can be asked for, accept and deliver, and why it fell short.
namespace veltrana {

enum class StreamColorMode { sdr8, sdr10, hdr10 };
// Beside the three stream modes, two that know only the bit depth of the frames.
enum class DetectedColorMode { sdr8, sdr10, hdr10, unknown8Bit, unknown10Bit };
// Three states, so that "not known" stays distinct from a definite no; the fallback reasons draw
// the same line with gameHDRUnknown and gameHDRUnsupported.
enum class HDRSupport { supported, unsupported, unknown };
// A new reason needs three edits: the enumerator here, an entry with a raised count in its
// RawValueTable, and a case in descriptionKey, which otherwise returns a null string for it.
enum class ColorFallbackReason {
    gameHDRUnknown,
    gameHDRUnsupported,
    accountHDRUnavailable,
    serverHDRUnavailable,
    displayHDRUnavailable,
    decoder10BitUnavailable,
    hdrRenderPipelineUnavailable,
    serverReturnedSDR,
    decoderReturned8Bit,
    softwareDecoder,
    missingColorMetadata,
    unsupportedPixelFormat,
    unstablePlayback,
    sessionNegotiationFailed,
};

template <>
struct RawValueTable<StreamColorMode>
{
    // The count must match the entries. Too many fail to compile, but too few compile: the
    // remaining pairs are value-initialized, which here means a second sdr8 entry with an empty
    // text.
    static constexpr std::array<std::pair<StreamColorMode, std::u16string_view>, 3> cases{{
        {StreamColorMode::sdr8, u"sdr8"},
        {StreamColorMode::sdr10, u"sdr10"},
        {StreamColorMode::hdr10, u"hdr10"},
    }};
};

template <>
struct RawValueTable<DetectedColorMode>
{
    // The first three texts are the same as those of StreamColorMode, so a text such as "hdr10"
    // does not by itself tell which enum it came from.
    static constexpr std::array<std::pair<DetectedColorMode, std::u16string_view>, 5> cases{{
        {DetectedColorMode::sdr8, u"sdr8"},
        {DetectedColorMode::sdr10, u"sdr10"},
        {DetectedColorMode::hdr10, u"hdr10"},
        {DetectedColorMode::unknown8Bit, u"unknown8Bit"},
        {DetectedColorMode::unknown10Bit, u"unknown10Bit"},
    }};
};

template <>
struct RawValueTable<HDRSupport>
{
    static constexpr std::array<std::pair<HDRSupport, std::u16string_view>, 3> cases{{
        {HDRSupport::supported, u"supported"},
        {HDRSupport::unsupported, u"unsupported"},
        {HDRSupport::unknown, u"unknown"},
    }};
};

template <>
struct RawValueTable<ColorFallbackReason>
{
    // The texts repeat the enumerators' spelling, so renaming an enumerator does not change its
    // text unless the literal is edited too.
    static constexpr std::array<std::pair<ColorFallbackReason, std::u16string_view>, 14> cases{{
        {ColorFallbackReason::gameHDRUnknown, u"gameHDRUnknown"},
        {ColorFallbackReason::gameHDRUnsupported, u"gameHDRUnsupported"},
        {ColorFallbackReason::accountHDRUnavailable, u"accountHDRUnavailable"},
        {ColorFallbackReason::serverHDRUnavailable, u"serverHDRUnavailable"},
        {ColorFallbackReason::displayHDRUnavailable, u"displayHDRUnavailable"},
        {ColorFallbackReason::decoder10BitUnavailable, u"decoder10BitUnavailable"},
        {ColorFallbackReason::hdrRenderPipelineUnavailable, u"hdrRenderPipelineUnavailable"},
        {ColorFallbackReason::serverReturnedSDR, u"serverReturnedSDR"},
        {ColorFallbackReason::decoderReturned8Bit, u"decoderReturned8Bit"},
        {ColorFallbackReason::softwareDecoder, u"softwareDecoder"},
        {ColorFallbackReason::missingColorMetadata, u"missingColorMetadata"},
        {ColorFallbackReason::unsupportedPixelFormat, u"unsupportedPixelFormat"},
        {ColorFallbackReason::unstablePlayback, u"unstablePlayback"},
        {ColorFallbackReason::sessionNegotiationFailed, u"sessionNegotiationFailed"},
    }};
};

// The text key of a fallback reason ("software_decoder").
[[nodiscard]] QString descriptionKey(ColorFallbackReason reason);
// What the statistics overlay shows for a fallback reason, in the launch language.
[[nodiscard]] QString localizedDescription(ColorFallbackReason reason);

} // namespace veltrana
