#include "VeltranaPhone/media/InputEventHandler.h"

namespace veltrana {

// Anchors the interface's vtable in this library.
InputEventHandler::~InputEventHandler() = default;

} // namespace veltrana
