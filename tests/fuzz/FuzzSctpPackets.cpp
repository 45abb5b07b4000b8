// SCTP packets as they cross the DTLS transport (the data channels' association), through what
// we read of them ourselves: the DATA chunks we send and the SACKs that acknowledge them (the
// round trip), and the ports and tag an ABORT of ours needs. Each record: a byte whose low bit
// says which way the packet goes and whose other bits move the clock, a 16-bit length, the packet.
#include "FuzzInput.h"

#include "VeltranaPhone/rtc/SctpAbort.h"
#include "VeltranaPhone/rtc/SctpRoundTrip.h"

using namespace veltrana;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::Reader input(data, size);
    rtc::SctpRoundTrip roundTrip;
    rtc::SctpAssociationEnd end;
    auto now = std::chrono::steady_clock::time_point(std::chrono::seconds(1000));
    while (!input.atEnd()) {
        const std::uint8_t record = input.byte();
        now += std::chrono::milliseconds(std::uint32_t(record >> 1) * 10);
        std::size_t taken = 0;
        const std::uint8_t *packet = input.take(input.u16(), taken);
        if (record & 1) {
            if (const auto seconds = roundTrip.incoming(packet, taken, now); seconds && !(*seconds >= 0))
                __builtin_trap(); // a round trip from the future
        } else {
            roundTrip.outgoing(packet, taken, now);
            end.observeOutgoing(packet, taken);
        }
    }
    if (const auto abort = end.abortPacket()) {
        // Ports and tag, the checksum, and one chunk without causes.
        if (abort->size() != 16)
            __builtin_trap();
    }
    return 0;
}
