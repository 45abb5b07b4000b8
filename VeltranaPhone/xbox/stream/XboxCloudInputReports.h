/*
 * Groups the input state into value types that nest: pointer events form frames, these join keys
 * and mouse reports in a peripheral report, and that joins the pad reports in one numbered modern
 * frame. The worker holds a cache for the legacy encoding and a tracker for the modern one, and
 * starts over by assigning fresh values, so the member defaults here are its reset state. Equality
 * is memberwise throughout, so a new member joins the comparison by itself, bookkeeping such as
 * send times included.
 */
#pragma once

#include <QByteArray>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <optional>
#include <vector>

namespace veltrana::xbox {

// What the Xbox input worker keeps of the input it reports: the states of the pads, keyboard
// and mouse as last sampled and as the service acknowledged them, and the counters of the two
// report encodings. Plain values; their wire forms belong to the encoders.

using XboxGamepadButtons = std::uint16_t;
using XboxGamepadPhysicality = std::uint32_t;
using XboxMouseButtons = std::uint8_t;

// Share sits outside the button mask, so comparing `buttons` alone misses a change of it.
struct XboxGamepadState
{
    std::uint8_t index = 0;
    XboxGamepadButtons buttons = 0;
    bool isSharePressed = false;
    // The signed axes reach from -32768 to 32767, so flipping one needs a wider type or a clamp:
    // the opposite of -32768 does not fit.
    std::int16_t leftThumbX = 0;
    std::int16_t leftThumbY = 0;
    std::int16_t rightThumbX = 0;
    std::int16_t rightThumbY = 0;
    std::uint16_t leftTrigger = 0;
    std::uint16_t rightTrigger = 0;
    XboxGamepadPhysicality physicalPhysicality = 0;
    XboxGamepadPhysicality virtualPhysicality = 0;

    friend bool operator==(const XboxGamepadState &, const XboxGamepadState &) = default;
};

struct XboxMouseReport
{
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t wheelX = 0;
    std::int32_t wheelY = 0;
    XboxMouseButtons buttons = 0;
    // Relative by default, so a default-constructed report means no movement rather than a jump to
    // position 0, 0.
    bool isRelative = true;

    friend bool operator==(const XboxMouseReport &, const XboxMouseReport &) = default;
};

enum class XboxKeyboardKeyType : std::uint8_t { unknown, known, virtualKey, appCommand };

struct XboxKeyboardReport
{
    XboxKeyboardKeyType type = XboxKeyboardKeyType::unknown;
    bool isPressed = false;
    std::uint8_t keyCode = 0;

    friend bool operator==(const XboxKeyboardReport &, const XboxKeyboardReport &) = default;
};

enum class XboxPointerPhase : std::uint8_t { unknown, began, ended, moved };

struct XboxPointerEvent
{
    std::uint16_t contactWidth = 0;
    std::uint16_t contactHeight = 0;
    std::uint8_t pressure = 0;
    std::uint16_t rotation = 0;
    std::uint32_t pointerID = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    XboxPointerPhase phase = XboxPointerPhase::unknown;

    friend bool operator==(const XboxPointerEvent &, const XboxPointerEvent &) = default;
};

struct XboxPointerFrame
{
    std::vector<XboxPointerEvent> events;

    friend bool operator==(const XboxPointerFrame &, const XboxPointerFrame &) = default;
};

struct XboxPeripheralInputReport
{
    std::vector<XboxPointerFrame> pointerFrames;
    std::vector<XboxKeyboardReport> keyboard;
    std::vector<XboxMouseReport> mouse;

    friend bool operator==(const XboxPeripheralInputReport &, const XboxPeripheralInputReport &) = default;
};

// One 8-bit counter per button, stepped at each press and release.
struct XboxModernGamepadTransitionCounters
{
    // Unsigned 8-bit counts wrap, so the step after 255 gives 0. Compare two counts for
    // difference, not for which is larger: a press and a release starting from 254 end at 0.
    std::uint8_t dpadUp = 0, dpadDown = 0, dpadLeft = 0, dpadRight = 0;
    std::uint8_t menu = 0, view = 0, leftThumb = 0, rightThumb = 0;
    std::uint8_t leftShoulder = 0, rightShoulder = 0, nexus = 0, share = 0;
    std::uint8_t a = 0, b = 0, x = 0, y = 0;

    friend bool operator==(const XboxModernGamepadTransitionCounters &, const XboxModernGamepadTransitionCounters &) =
        default;
};

// Carries no button mask and no share flag, unlike XboxGamepadState: presses show as changes of
// the counters, while triggers and sticks are plain values.
struct XboxModernGamepadReport
{
    std::uint8_t index = 0;
    XboxModernGamepadTransitionCounters transitionCounters;
    std::uint16_t leftTrigger = 0;
    std::uint16_t rightTrigger = 0;
    std::int16_t leftThumbX = 0;
    std::int16_t leftThumbY = 0;
    std::int16_t rightThumbX = 0;
    std::int16_t rightThumbY = 0;
    XboxGamepadPhysicality physicalPhysicality = 0;
    XboxGamepadPhysicality virtualPhysicality = 0;

    friend bool operator==(const XboxModernGamepadReport &, const XboxModernGamepadReport &) = default;
};

struct XboxModernInputFrame
{
    std::uint32_t frameID = 0;
    std::vector<XboxModernGamepadReport> gamepads;
    XboxPeripheralInputReport peripherals;

    friend bool operator==(const XboxModernInputFrame &, const XboxModernInputFrame &) = default;
};

// Keyboard and mouse input gathered between two reports.
struct XboxCloudPeripheralInputBuffer
{
    std::vector<XboxKeyboardReport> keyboard;
    std::vector<XboxPointerFrame> pointerFrames;
    XboxMouseReport mouse;
    // Kept apart from `mouse`, as a report at its defaults can also be real input, such as the
    // last button let go without movement.
    bool isMouseDirty = false;

    friend bool operator==(const XboxCloudPeripheralInputBuffer &, const XboxCloudPeripheralInputBuffer &) = default;
};

// The legacy encoding's last acknowledged pad states, per position.
struct XboxCloudInputStateCache
{
    std::vector<std::optional<XboxGamepadState>> acknowledgedStates;
    // Takes part in equality: two caches with the same pad states but different attempt times are
    // unequal.
    std::optional<std::uint64_t> lastSendAttemptNanoseconds;

    // Being explicit, it rules out resetting a cache with `= {}`, which would also drop the
    // positions; the worker has to name the type and pass the count.
    explicit XboxCloudInputStateCache(std::size_t positions = 0) : acknowledgedStates(positions) {}
    friend bool operator==(const XboxCloudInputStateCache &, const XboxCloudInputStateCache &) = default;
};

// The modern encoding's frames: what the service acknowledged, and the frames sent since.
struct XboxModernInputStateTracker
{
    // Room reserved up front, not a limit the vector enforces: the first 120 snapshots go in
    // without reallocation, and whoever appends has to keep to the bound.
    static constexpr std::size_t pendingSnapshotCapacity = 120;

    struct ControllerState
    {
        XboxGamepadState state;
        XboxModernGamepadTransitionCounters transitionCounters;

        friend bool operator==(const ControllerState &, const ControllerState &) = default;
    };

    // Empty until a frame is acknowledged, which a plain 0 could not show, as `latestFrameID`
    // starts at 0 too.
    std::optional<std::uint32_t> lastAcknowledgedFrameID;
    std::uint32_t latestFrameID = 0;
    std::vector<std::optional<ControllerState>> controllers;
    std::vector<XboxModernInputFrame> pendingSnapshots;

    explicit XboxModernInputStateTracker(std::size_t positions = 0) : controllers(positions)
    {
        pendingSnapshots.reserve(pendingSnapshotCapacity);
    }
    friend bool operator==(const XboxModernInputStateTracker &, const XboxModernInputStateTracker &) = default;
};

struct XboxModernInputSendCadence
{
    std::optional<std::uint32_t> lastAcceptedFrameID;
    std::optional<std::uint64_t> lastAcceptedSendNanoseconds;

    friend bool operator==(const XboxModernInputSendCadence &, const XboxModernInputSendCadence &) = default;
};

struct XboxLegacyInputEncoder
{
    std::uint32_t inputToken = 0;

    friend bool operator==(const XboxLegacyInputEncoder &, const XboxLegacyInputEncoder &) = default;
};

enum class XboxCloudRumblePhase : std::uint8_t { starting, stopping };

} // namespace veltrana::xbox
