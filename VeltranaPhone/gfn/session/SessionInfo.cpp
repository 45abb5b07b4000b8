/*
 * Answers from whichever fields are present; absent ones count as not queued.
 */
#include "VeltranaPhone/gfn/session/SessionInfo.h"

namespace veltrana {

bool SessionInfo::isQueued() const
{
    return seatSetupStep == 1 || (queuePosition && *queuePosition > 1);
}

} // namespace veltrana
