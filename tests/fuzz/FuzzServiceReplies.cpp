// Replies of the GFN services: session broker, login service, membership, server information,
// zones. The first byte picks the reader, the rest is the body.
#include "FuzzInput.h"

#include "VeltranaPhone/core/Errors.h"
#include "VeltranaPhone/gfn/auth/LoginReplies.h"
#include "VeltranaPhone/gfn/session/CloudMatchConfiguration.h"
#include "VeltranaPhone/gfn/session/CloudMatchReplies.h"
#include "VeltranaPhone/gfn/session/MESSubscriptionDecoding.h"
#include "VeltranaPhone/gfn/session/ServerInfoParsing.h"
#include "VeltranaPhone/gfn/session/SessionAdStateParsing.h"
#include "VeltranaPhone/gfn/session/SessionInfoBuilding.h"
#include "VeltranaPhone/gfn/session/ZoneQueueData.h"

using namespace veltrana;
using namespace veltrana::cloudmatch;
using namespace veltrana::loginreplies;
using namespace veltrana::mes;
using namespace veltrana::serverinfo;
using namespace veltrana::zones;

// Runs one input through one reply decoder and throws the result away, so what is tested is that
// decoding ends either normally or with an Error. An Error is caught here; an exception of another
// type would escape and stop the fuzzer.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::Reader input(data, size);
    // Read before rest(), which takes everything from the current position on. An empty input
    // gives 0 here, so it reaches case 0 with an empty body.
    const std::uint8_t choice = input.byte();
    const QByteArray body = input.rest();
    try {
        // The modulus must match the number of cases: a case 14 would stay unreachable until it is
        // raised. A first byte of 17 gives 17 % 14 = 3, the device flow reader.
        switch (choice % 14) {
        case 0: {
            const CloudMatchResponse reply = CloudMatchResponse::decode(body);
            // Runs only on a reply that decoded, since a throw from decode skips it.
            judgeReply(reply, QStringLiteral("pollSession"));
            break;
        }
        case 1: (void)GetSessionsResponse::decode(body); break;
        case 2: (void)decodeServiceUrls(body); break;
        case 3: (void)decodeDeviceFlow(body); break;
        case 4: (void)decodeDeviceFlowError(body); break;
        case 5: (void)decodeToken(body); break;
        case 6: (void)decodeClientToken(body); break;
        case 7: (void)decodeUserinfo(body); break;
        case 8: (void)makeSubscriptionInfo(body); break;
        case 9: (void)parseServerInfo(body, CloudMatchConfiguration{}.serviceDomain); break;
        // The temporary configuration lives until the call returns, so its domain stays valid
        // throughout.
        case 10: (void)parseAdState(body); break;
        case 11: (void)parseAcceptedSdrHdrMode(body); break;
        case 12: (void)decodeQueueTable(body); break;
        case 13: (void)decodeRegionMapping(body); break;
        }
    } catch (const Error &) {
        // A refused body is the expected outcome for most inputs.
    }
    return 0;
}
