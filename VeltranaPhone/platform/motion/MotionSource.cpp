/*
 * Defines the interface's virtual destructor out of line, in one place.
 */
#include "VeltranaPhone/platform/motion/MotionSource.h"

namespace veltrana {

MotionSource::~MotionSource() = default;

} // namespace veltrana
