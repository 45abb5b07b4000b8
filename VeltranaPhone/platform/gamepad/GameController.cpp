/*
 * Defines the controller interface's destructor out of line, outside the header.
 */
#include "VeltranaPhone/platform/gamepad/GameController.h"

namespace veltrana {

GameController::~GameController() = default;

} // namespace veltrana
