// Texts from the signaling server, as the WebSocket hands them over.
#include "FuzzInput.h"

#include "VeltranaPhone/core/Errors.h"
#include "VeltranaPhone/gfn/stream/SignalingMessageCodec.h"

using namespace veltrana;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    try {
        (void)decodeSignalingMessage(fuzz::text(data, size));
    } catch (const Error &) {
    }
    return 0;
}
