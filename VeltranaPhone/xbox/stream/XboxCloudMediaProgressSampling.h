#pragma once

#include "VeltranaPhone/core/TimeSource.h"
#include "VeltranaPhone/rtc/StatsReport.h"
#include "VeltranaPhone/xbox/stream/XboxCloudBoundedCallback.h"

#include <QString>

#include <functional>
#include <optional>

namespace veltrana::xbox {

// The progress counter of one medium ("video" or "audio") in a statistics report: decoded frames
// for video, received samples for audio, received packets when those are missing or not finite.
// Taken from the first "inbound-rtp" entry, in the report's order, whose kind (or media type)
// is the medium or is not given at all.
[[nodiscard]] std::optional<double> mediaProgressSample(const rtc::StatsReport &report, const QString &medium);

// Asks for a statistics report; the completion may come on any thread, late or never.
using XboxCloudStatsRequest = std::function<void(XboxCloudBoundedCallback<rtc::StatsReport>::Completion)>;

// Adapts the layer's awaited statistics call to a request; a failure of the call completes with
// the media-flow error.
[[nodiscard]] XboxCloudStatsRequest statsRequest(std::function<QCoro::Task<rtc::StatsReport>()> getStats);

// One sample of the media health task: a report bounded to one second, read for `medium`.
// Never throws: a report that does not come in time, or a cancelled wait, is an absent sample.
QCoro::Task<std::optional<double>> sampleMediaProgress(XboxCloudStatsRequest request, QString medium,
                                                       SleepFunction sleep, CancellationToken token = {});

} // namespace veltrana::xbox
