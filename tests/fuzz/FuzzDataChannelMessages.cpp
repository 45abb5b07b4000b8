// Messages the server sends on the control and input data channels.
#include "FuzzInput.h"

#include "VeltranaPhone/gfn/stream/DataChannelMessageParsing.h"
#include "VeltranaPhone/model/StreamTimeWarning.h"

using namespace veltrana;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray message = fuzz::bytes(data, size);
    (void)parseGameFrameRateReport(message);
    (void)parseInputHandshakeVersion(message);
    (void)parseGameSessionHdrMode(message);
    (void)hasExitMessage(message);
    (void)StreamTimeWarning::parse(message);
    return 0;
}
