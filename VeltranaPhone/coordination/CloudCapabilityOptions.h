/*
 * Defines the option enums for the capability records, a table that pairs each case with its text,
 * and the set type that holds a selection of them. A new case needs an entry in both the enum and
 * its table, at the same position, and a larger array size there.
 */
#pragma once

#include "VeltranaPhone/model/RawValueEnum.h"

#include <QHashFunctions>

#include <set>

namespace veltrana {

// The members of the capability sets. Each raw value is the case name; cases are listed in
// declaration order, which is also the order of allCases<E>().

enum class CloudCatalogFilterCapability { ads, favorite, genre, input, owned, playable, subscription, unavailableReason };
// Enumerators count up from 0, and std::set sorts by that value: inserting `resolution` and then
// `automatic` still iterates `automatic` first.
enum class CloudQualityControl { automatic, bitrate, codec, frameRate, resolution };
enum class CloudAudioControl { automatic, stereo, surround51, surround71 };
enum class CloudHDRControl { automatic, hdr, sdr };
enum class CloudInputDeviceKind { controller, keyboardMouse, remotePointer, textEntry, touch };
enum class CloudControllerFeature { independentRumble, menu, share, stablePlayerIndex, view };

// Each specialization must be declared before anything instantiates the table for its enum, so it
// stays in the header beside the enum.
template <>
struct RawValueTable<CloudCatalogFilterCapability>
{
    using E = CloudCatalogFilterCapability;
    // The size is written out by hand. Too many rows fail to compile, but too few do compile: the
    // spare slots become value-initialized pairs, which repeat the enumerator with value 0 (`ads`)
    // next to an empty text.
    static constexpr std::array<std::pair<E, std::u16string_view>, 8> cases{{
        {E::ads, u"ads"},
        {E::favorite, u"favorite"},
        {E::genre, u"genre"},
        {E::input, u"input"},
        {E::owned, u"owned"},
        {E::playable, u"playable"},
        {E::subscription, u"subscription"},
        {E::unavailableReason, u"unavailableReason"},
    }};
};

template <>
struct RawValueTable<CloudQualityControl>
{
    using E = CloudQualityControl;
    static constexpr std::array<std::pair<E, std::u16string_view>, 5> cases{{
        {E::automatic, u"automatic"},
        {E::bitrate, u"bitrate"},
        {E::codec, u"codec"},
        {E::frameRate, u"frameRate"},
        {E::resolution, u"resolution"},
    }};
};

template <>
struct RawValueTable<CloudAudioControl>
{
    using E = CloudAudioControl;
    static constexpr std::array<std::pair<E, std::u16string_view>, 4> cases{{
        {E::automatic, u"automatic"},
        {E::stereo, u"stereo"},
        {E::surround51, u"surround51"},
        {E::surround71, u"surround71"},
    }};
};

template <>
struct RawValueTable<CloudHDRControl>
{
    using E = CloudHDRControl;
    static constexpr std::array<std::pair<E, std::u16string_view>, 3> cases{{
        {E::automatic, u"automatic"},
        {E::hdr, u"hdr"},
        {E::sdr, u"sdr"},
    }};
};

template <>
struct RawValueTable<CloudInputDeviceKind>
{
    using E = CloudInputDeviceKind;
    static constexpr std::array<std::pair<E, std::u16string_view>, 5> cases{{
        {E::controller, u"controller"},
        {E::keyboardMouse, u"keyboardMouse"},
        {E::remotePointer, u"remotePointer"},
        {E::textEntry, u"textEntry"},
        {E::touch, u"touch"},
    }};
};

template <>
struct RawValueTable<CloudControllerFeature>
{
    using E = CloudControllerFeature;
    // Row order follows the enum: `stablePlayerIndex` has value 3 and sits at index 3.
    static constexpr std::array<std::pair<E, std::u16string_view>, 5> cases{{
        {E::independentRumble, u"independentRumble"},
        {E::menu, u"menu"},
        {E::share, u"share"},
        {E::stablePlayerIndex, u"stablePlayerIndex"},
        {E::view, u"view"},
    }};
};

// Capability sets compare as sets: insertion order never matters.
template <typename E>
using CloudOptionSet = std::set<E>;

// Builds the set with each case of the enum, for a service that offers everything in one area; for
// `CloudHDRControl` that is `automatic`, `hdr` and `sdr`.
template <typename E>
[[nodiscard]] CloudOptionSet<E> allOptions()
{
    // One local copy supplies both iterators; taking begin and end from two separate calls could
    // mix two containers.
    const auto cases = allCases<E>();
    return CloudOptionSet<E>(cases.begin(), cases.end());
}

} // namespace veltrana
