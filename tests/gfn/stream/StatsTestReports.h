#pragma once

#include "VeltranaPhone/rtc/StatsReport.h"

namespace veltrana::testing {

// Receiver report n: n seconds of a 10 Mbit/s H.264 stream, 1000 packets a second; like the
// layer's own, it carries no frame counters.
inline rtc::StatsReport videoReport(int n)
{
    rtc::StatsReport report;
    report["IV"] = {"IV", "inbound-rtp", std::int64_t(n) * 1'000'000,
                    {{"kind", std::string("video")},
                     {"bytesReceived", n * 1'250'000.0},
                     {"packetsReceived", n * 1000.0},
                     {"codecId", std::string("C")}}};
    report["C"] = {"C", "codec", 0, {{"mimeType", std::string("video/H264")}}};
    return report;
}

} // namespace veltrana::testing
