/*
 * Defines the destructor that lets implementations be destroyed through the interface.
 */
#include "VeltranaPhone/gfn/session/ZoneLatencyCacheClearing.h"

namespace veltrana {

ZoneLatencyCacheClearing::~ZoneLatencyCacheClearing() = default;

} // namespace veltrana
