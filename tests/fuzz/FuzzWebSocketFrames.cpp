// A byte stream from the signaling server: the upgrade reply's head, then frames, arriving in
// chunks of any size. The first byte picks what to read, the next the chunk size.
#include "FuzzInput.h"

#include "VeltranaPhone/gfn/stream/WebSocketFrame.h"
#include "VeltranaPhone/gfn/stream/WebSocketHandshake.h"

using namespace veltrana;
using namespace veltrana::websocket;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::Reader input(data, size);
    const std::uint8_t choice = input.byte();
    if (choice % 2 == 0) {
        UpgradeRequest request;
        request.hostHeader = QStringLiteral("signaling.example:49100");
        request.resource = "/nvst/sign_in";
        request.key = "dGhlIHNhbXBsZSBub25jZQ==";
        request.subprotocols = {QStringLiteral("x-nv-sessionid.S1")};
        (void)rejectionOfUpgradeReply(input.rest(), request);
        return 0;
    }
    const std::size_t chunk = std::size_t(input.byte() % 64) + 1;
    // A small limit, so the fuzzer reaches the too-big path without huge inputs.
    FrameReader reader(choice & 2, 4096);
    while (!input.atEnd()) {
        std::size_t taken = 0;
        const std::uint8_t *start = input.take(chunk, taken);
        reader.append(fuzz::bytes(start, taken));
        for (;;) {
            Frame frame;
            const FrameReader::Status status = reader.next(frame);
            if (status == FrameReader::Status::protocolError || status == FrameReader::Status::tooBig)
                return 0;
            if (status == FrameReader::Status::needMore)
                break;
        }
    }
    return 0;
}
