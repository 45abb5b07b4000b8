/*
 * Defines the hub interface's destructor out of line, outside the header.
 */
#include "VeltranaPhone/platform/gamepad/GameControllerHub.h"

namespace veltrana {

GameControllerHub::~GameControllerHub() = default;

} // namespace veltrana
