/*
 * Checks a data channel's settings and throws the same error kind whichever rule is broken.
 */
#include "VeltranaPhone/rtc/DataChannel.h"

#include "VeltranaPhone/rtc/RtcError.h"

namespace veltrana::rtc {

void validateDataChannelInit(const DataChannelInit &init)
{
    const bool bothLimits = init.maxRetransmits && init.maxPacketLifeTimeMs;
    const bool badLimit = (init.maxRetransmits && (*init.maxRetransmits < 0 || *init.maxRetransmits > 65535))
                          || (init.maxPacketLifeTimeMs && (*init.maxPacketLifeTimeMs < 0 || *init.maxPacketLifeTimeMs > 65535));
    // The inequality catches negotiated without an id and an id without negotiated; 65535 passes
    // as a limit but not as an id.
    const bool badId = init.negotiated != init.id.has_value() || (init.id && (*init.id < 0 || *init.id > 65534));
    if (bothLimits || badLimit || badId)
        throw RtcError(RtcError::Kind::invalidDataChannelInit);
}

} // namespace veltrana::rtc
