/*
 * Translates Qt key and mouse input into HID usages, platform modifier flags and GFN button
 * numbers. mapQtKeyEvent prefers the native scan code, which identifies the physical key whatever
 * the local layout prints on it, and uses the Qt key only when the scan code is zero. The evdev
 * table serves the first path and usageForQtKey the second. Input without a mapping gives nullopt,
 * which callers must handle.
 */
#include "VeltranaPhone/gfn/input/QtKeyEventMapping.h"

#include "VeltranaPhone/gfn/input/KeyboardModifierBits.h"

#include <array>
#include <utility>

namespace veltrana {

namespace {

// XKB key codes start 8 above the kernel's.
constexpr std::uint32_t xkbKeycodeOffset = 8;

// evdev code -> HID usage, from <linux/input-event-codes.h>. Keys 1...88 follow the set-1 scan
// code order; the extended block comes after.
constexpr std::array<std::pair<std::uint16_t, std::uint8_t>, 106> evdevToUsage{{
    {1, 0x29},   {2, 0x1E},   {3, 0x1F},   {4, 0x20},   {5, 0x21},   {6, 0x22},   {7, 0x23},
    {8, 0x24},   {9, 0x25},   {10, 0x26},  {11, 0x27},  {12, 0x2D},  {13, 0x2E},  {14, 0x2A},
    {15, 0x2B},  {16, 0x14},  {17, 0x1A},  {18, 0x08},  {19, 0x15},  {20, 0x17},  {21, 0x1C},
    {22, 0x18},  {23, 0x0C},  {24, 0x12},  {25, 0x13},  {26, 0x2F},  {27, 0x30},  {28, 0x28},
    {29, 0xE0},  {30, 0x04},  {31, 0x16},  {32, 0x07},  {33, 0x09},  {34, 0x0A},  {35, 0x0B},
    {36, 0x0D},  {37, 0x0E},  {38, 0x0F},  {39, 0x33},  {40, 0x34},  {41, 0x35},  {42, 0xE1},
    // KEY_BACKSLASH is both the ANSI backslash and the ISO key beside Return.
    {43, 0x31},  {44, 0x1D},  {45, 0x1B},  {46, 0x06},  {47, 0x19},  {48, 0x05},  {49, 0x11},
    {50, 0x10},  {51, 0x36},  {52, 0x37},  {53, 0x38},  {54, 0xE5},  {55, 0x55},  {56, 0xE2},
    {57, 0x2C},  {58, 0x39},  {59, 0x3A},  {60, 0x3B},  {61, 0x3C},  {62, 0x3D},  {63, 0x3E},
    {64, 0x3F},  {65, 0x40},  {66, 0x41},  {67, 0x42},  {68, 0x43},  {69, 0x53},  {70, 0x47},
    {71, 0x5F},  {72, 0x60},  {73, 0x61},  {74, 0x56},  {75, 0x5C},  {76, 0x5D},  {77, 0x5E},
    {78, 0x57},  {79, 0x59},  {80, 0x5A},  {81, 0x5B},  {82, 0x62},  {83, 0x63},
    {86, 0x64}, // KEY_102ND, left of Z
    {87, 0x44},  {88, 0x45},  {96, 0x58},  {97, 0xE4},  {98, 0x54},  {99, 0x46},  {100, 0xE6},
    {102, 0x4A}, {103, 0x52}, {104, 0x4B}, {105, 0x50}, {106, 0x4F}, {107, 0x4D}, {108, 0x51},
    {109, 0x4E}, {110, 0x49}, {111, 0x4C}, {119, 0x48}, {125, 0xE3}, {126, 0xE7}, {127, 0x65},
    {183, 0x68},
}};

// Fallback for events without a scan code. It covers letters, digits, F1 to F12 and the named keys
// below; punctuation such as Qt::Key_Minus gives nullopt.
std::optional<int> usageForQtKey(int key)
{
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return 0x04 + (key - Qt::Key_A);
    // Zero is handled apart because Qt places it before 1 and HID after 9.
    if (key >= Qt::Key_1 && key <= Qt::Key_9)
        return 0x1E + (key - Qt::Key_1);
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12)
        return 0x3A + (key - Qt::Key_F1);
    switch (key) {
    case Qt::Key_0: return 0x27;
    case Qt::Key_Return: return 0x28;
    // Qt::Key_Enter is the keypad's Enter, which has its own usage, distinct from Return's 0x28.
    case Qt::Key_Enter: return 0x58;
    case Qt::Key_Escape: return 0x29;
    case Qt::Key_Backspace: return 0x2A;
    case Qt::Key_Tab: return 0x2B;
    case Qt::Key_Space: return 0x2C;
    case Qt::Key_Insert: return 0x49;
    case Qt::Key_Home: return 0x4A;
    case Qt::Key_PageUp: return 0x4B;
    case Qt::Key_Delete: return 0x4C;
    case Qt::Key_End: return 0x4D;
    case Qt::Key_PageDown: return 0x4E;
    case Qt::Key_Right: return 0x4F;
    case Qt::Key_Left: return 0x50;
    case Qt::Key_Down: return 0x51;
    case Qt::Key_Up: return 0x52;
    // Qt::Key_Shift does not tell left from right, so the left-hand usage is reported; the same
    // goes for Control, Alt and Meta. AltGr maps to Right Alt.
    case Qt::Key_Shift: return 0xE1;
    case Qt::Key_Control: return 0xE0;
    case Qt::Key_Alt: return 0xE2;
    case Qt::Key_Meta: return 0xE3;
    case Qt::Key_AltGr: return 0xE6;
    case Qt::Key_CapsLock: return 0x39;
    default: return std::nullopt;
    }
}

} // namespace

std::optional<int> hidUsageForEvdevCode(std::uint32_t evdevCode)
{
    // The array's stated size must match its entries: a spare one would be zero-filled and make
    // code 0 match usage 0.
    for (const auto &[code, usage] : evdevToUsage)
        if (code == evdevCode)
            return usage;
    return std::nullopt;
}

// Qt has no modifier for caps lock, so keyModifierFlag::capsLock is never set here. Shift on a
// keypad key gives 0x20000 | 0x200000 = 0x220000.
std::int64_t keyModifierFlagsFromQt(Qt::KeyboardModifiers modifiers)
{
    std::int64_t flags = 0;
    if (modifiers & Qt::ShiftModifier)
        flags |= keyModifierFlag::shift;
    if (modifiers & Qt::ControlModifier)
        flags |= keyModifierFlag::control;
    if (modifiers & Qt::AltModifier)
        flags |= keyModifierFlag::alternate;
    if (modifiers & Qt::MetaModifier)
        flags |= keyModifierFlag::command;
    if (modifiers & Qt::KeypadModifier)
        flags |= keyModifierFlag::numericPad;
    return flags;
}

std::optional<MappedKeyEvent> mapQtKeyEvent(std::uint32_t nativeScanCode, int qtKey,
                                            Qt::KeyboardModifiers modifiers)
{
    std::optional<int> usage;
    // Scan code 38 becomes evdev code 30, usage 0x04. Codes 1 to 7 lie below the offset and map to
    // nothing, and a non-zero code missing from the table is not retried through qtKey.
    if (nativeScanCode >= xkbKeycodeOffset)
        usage = hidUsageForEvdevCode(nativeScanCode - xkbKeycodeOffset);
    else if (nativeScanCode == 0)
        usage = usageForQtKey(qtKey);
    if (!usage)
        return std::nullopt;
    return MappedKeyEvent{*usage, keyModifierFlagsFromQt(modifiers)};
}

// Middle is 2 and right is 3 here, while Qt's own values are 4 and 2, so a cast cannot replace the
// switch. Side buttons give nullopt.
std::optional<std::uint8_t> gfnMouseButtonFromQt(Qt::MouseButton button)
{
    switch (button) {
    case Qt::LeftButton: return 1;
    case Qt::MiddleButton: return 2;
    case Qt::RightButton: return 3;
    default: return std::nullopt;
    }
}

} // namespace veltrana
