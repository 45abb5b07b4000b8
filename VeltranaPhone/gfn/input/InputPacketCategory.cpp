/*
 * Maps each packet category to its fixed text name.
 */
#include "VeltranaPhone/gfn/input/InputPacketCategory.h"

namespace veltrana {

QString rawValue(InputPacketCategory category)
{
    // There is no default case, so a compiler with switch warnings on can point out a category
    // added without a name.
    switch (category) {
    case InputPacketCategory::heartbeat: return QStringLiteral("heartbeat");
    case InputPacketCategory::gamepadSnapshot: return QStringLiteral("gamepadSnapshot");
    case InputPacketCategory::gamepadConnection: return QStringLiteral("gamepadConnection");
    case InputPacketCategory::keyboard: return QStringLiteral("keyboard");
    case InputPacketCategory::mouseButton: return QStringLiteral("mouseButton");
    case InputPacketCategory::mouseMove: return QStringLiteral("mouseMove");
    case InputPacketCategory::mouseWheel: return QStringLiteral("mouseWheel");
    case InputPacketCategory::hapticsEnabled: return QStringLiteral("hapticsEnabled");
    }
    // Reached only by a value outside the enum, which gives a null string.
    return {};
}

} // namespace veltrana
