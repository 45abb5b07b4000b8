/*
 * Defines the choices of the stream settings and ties each one to the text it is stored as. Every
 * enumeration here has a RawValueTable specialisation holding one pair per enumerator, and
 * conversions between value and text rest on these pairs. The texts are therefore a storage
 * format: changing one alters how saved settings are read, while renaming an enumerator does not.
 * A new enumerator needs a pair and a higher array size.
 */
#pragma once

#include "VeltranaPhone/model/RawValueEnum.h"

#include <QJsonValue>

#include <array>
#include <string_view>
#include <utility>

// The enumerations of the stream settings, stored by their raw texts.
namespace veltrana {

enum class VideoCodec { automatic, h264, h265, av1 };
enum class ColorModePreference { automatic, preferHDR, preferSDR10, forceSDR8 };
enum class ChromaFormat { yuv420, yuv444 };
// StreamSettings keeps client only with a preferred zone and region only with a preferred address;
// otherwise it falls back to serverAuto.
enum class ServerRoutingMode { serverAuto, client, region };
enum class StreamStatsMode { off, compact, standard };
enum class AppLaunchMode { defaultMode, bigPicture }; // "default" is a C++ keyword
enum class OverlayTriggerButton { start, options };
enum class AudioFormatPreference { automatic, stereo, surround51, surround71 };
enum class RemoteInputMode { gamepad, dualsense, gamepadMouse };

template <>
struct RawValueTable<VideoCodec>
{
    // The array size is written by hand. Too small a number does not compile, but too large a one
    // leaves a blank pair at the end.
    static constexpr std::array<std::pair<VideoCodec, std::u16string_view>, 4> cases{{
        {VideoCodec::automatic, u"automatic"},
        {VideoCodec::h264, u"H264"},
        {VideoCodec::h265, u"H265"},
        {VideoCodec::av1, u"AV1"},
    }};
};

template <>
struct RawValueTable<ColorModePreference>
{
    static constexpr std::array<std::pair<ColorModePreference, std::u16string_view>, 4> cases{{
        {ColorModePreference::automatic, u"automatic"},
        {ColorModePreference::preferHDR, u"preferHDR"},
        {ColorModePreference::preferSDR10, u"preferSDR10"},
        {ColorModePreference::forceSDR8, u"forceSDR8"},
    }};
};

template <>
struct RawValueTable<ChromaFormat>
{
    // chromaFormatFromJson compares with the first text, so changing it would make stored 4:2:0
    // settings read as 4:4:4.
    static constexpr std::array<std::pair<ChromaFormat, std::u16string_view>, 2> cases{{
        {ChromaFormat::yuv420, u"4:2:0"},
        {ChromaFormat::yuv444, u"4:4:4"},
    }};
};

template <>
struct RawValueTable<ServerRoutingMode>
{
    // The stored text of client is "clientAuto", not the enumerator's name.
    static constexpr std::array<std::pair<ServerRoutingMode, std::u16string_view>, 3> cases{{
        {ServerRoutingMode::serverAuto, u"serverAuto"},
        {ServerRoutingMode::client, u"clientAuto"},
        {ServerRoutingMode::region, u"region"},
    }};
};

template <>
struct RawValueTable<StreamStatsMode>
{
    // The older texts "hud" and "diagnostic" are left out on purpose of this table's lookup;
    // StreamSettings::fromJson deals with them.
    static constexpr std::array<std::pair<StreamStatsMode, std::u16string_view>, 3> cases{{
        {StreamStatsMode::off, u"off"},
        {StreamStatsMode::compact, u"compact"},
        {StreamStatsMode::standard, u"standard"},
    }};
};

template <>
struct RawValueTable<AppLaunchMode>
{
    static constexpr std::array<std::pair<AppLaunchMode, std::u16string_view>, 2> cases{{
        {AppLaunchMode::defaultMode, u"default"},
        {AppLaunchMode::bigPicture, u"bigPicture"},
    }};
};

// The raw values are also the texts the settings screen shows, symbols included.
template <>
struct RawValueTable<OverlayTriggerButton>
{
    // Rewording a label for the screen also changes the stored text, and a saved setting with the
    // old label would then be an unknown value, which StreamSettings::fromJson rejects.
    static constexpr std::array<std::pair<OverlayTriggerButton, std::u16string_view>, 2> cases{{
        {OverlayTriggerButton::start, u"Start (\u2261)"},
        {OverlayTriggerButton::options, u"Options/Back (\u229F)"},
    }};
};

template <>
struct RawValueTable<AudioFormatPreference>
{
    static constexpr std::array<std::pair<AudioFormatPreference, std::u16string_view>, 4> cases{{
        {AudioFormatPreference::automatic, u"automatic"},
        {AudioFormatPreference::stereo, u"stereo"},
        {AudioFormatPreference::surround51, u"surround51"},
        {AudioFormatPreference::surround71, u"surround71"},
    }};
};

template <>
struct RawValueTable<RemoteInputMode>
{
    // The older text "mouse" has no pair here; StreamSettings.cpp maps it to gamepadMouse when
    // reading.
    static constexpr std::array<std::pair<RemoteInputMode, std::u16string_view>, 3> cases{{
        {RemoteInputMode::gamepad, u"gamepad"},
        {RemoteInputMode::dualsense, u"dualsense"},
        {RemoteInputMode::gamepadMouse, u"gamepadMouse"},
    }};
};

// Chroma is read tolerantly wherever it is stored: only "4:2:0" means 4:2:0, and any other value
// (another text, a number, an object) asks for 4:4:4.
[[nodiscard]] ChromaFormat chromaFormatFromJson(const QJsonValue &value);

} // namespace veltrana
