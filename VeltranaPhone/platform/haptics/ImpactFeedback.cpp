/*
 * Defines the tap interface's destructor out of line, outside the header.
 */
#include "VeltranaPhone/platform/haptics/ImpactFeedback.h"

namespace veltrana {

ImpactFeedback::~ImpactFeedback() = default;

} // namespace veltrana
