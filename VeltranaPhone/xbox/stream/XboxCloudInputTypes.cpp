/*
 * Bounds the display dimensions and builds the JSON that announces a controller position, taking
 * its key names from the enum's raw value table.
 */
#include "VeltranaPhone/xbox/stream/XboxCloudInputTypes.h"

#include "VeltranaPhone/core/JsonWriter.h"

#include <cmath>

namespace veltrana::xbox {

bool XboxCloudDisplayDimensions::isAccepted() const
{
    // Both ends are included: 16384 passes and 16385 fails. A default-constructed value is refused
    // here for its width of 0.
    const auto inSideRange = [](qint64 side) { return side >= 1 && side <= 16384; };
    return inSideRange(preferredWidth) && inSideRange(preferredHeight) && std::isfinite(pixelDensity)
           && pixelDensity >= 0.1 && pixelDensity <= 16;
}

std::optional<QByteArray> gamepadChangedMessage(quint8 gamepadIndex, bool wasAdded)
{
    const json::OrderedJsonObject message{
        {rawValue(XboxCloudGamepadChangedKey::message), QStringLiteral("gamepadChanged")},
        {rawValue(XboxCloudGamepadChangedKey::gamepadIndex), int(gamepadIndex)},
        {rawValue(XboxCloudGamepadChangedKey::wasAdded), wasAdded},
    };
    return json::writeOrderedJson(message);
}

} // namespace veltrana::xbox
