/*
 * Creates the one shared announcer on first use; C++ makes that initialisation thread-safe.
 */
#include "VeltranaPhone/platform/gamepad/VirtualControllerInput.h"

namespace veltrana {

VirtualControllerInput &VirtualControllerInput::shared()
{
    static VirtualControllerInput instance;
    return instance;
}

} // namespace veltrana
