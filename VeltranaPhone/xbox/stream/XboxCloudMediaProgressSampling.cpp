/*
 * Turns statistics reports into one progress number per medium for the media health task.
 * sampleMediaProgress runs the request through a bounded callback, awaits its outcome and hands a
 * report that came in to mediaProgressSample. statsRequest builds such a request from an awaited
 * call, with forwardStats carrying the result over. A failed, late or cancelled report ends as an
 * absent sample, so callers need no error handling of their own.
 */
#include "VeltranaPhone/xbox/stream/XboxCloudMediaProgressSampling.h"

#include <cmath>

namespace veltrana::xbox {

namespace {

bool matchesMedium(const rtc::RtcStats &stats, const std::string &medium)
{
    if (const std::string *kind = stats.text("kind"))
        return *kind == medium;
    if (const std::string *mediaType = stats.text("mediaType"))
        return *mediaType == medium;
    // An entry that names no medium stands for whichever is asked.
    return true;
}

std::optional<double> finiteNumber(const rtc::RtcStats &stats, const std::string &name)
{
    const double *value = stats.number(name);
    if (!value || !std::isfinite(*value))
        return std::nullopt;
    return *value;
}

// Both arguments are taken by value because statsRequest drops the returned task, so the coroutine
// has to own them while it waits. Once the call ends, by a report or by throwing, the completion
// runs once, and a failure is told at once instead of using up the time limit.
QCoro::Task<> forwardStats(std::function<QCoro::Task<rtc::StatsReport>()> getStats,
                           XboxCloudBoundedCallback<rtc::StatsReport>::Completion completion)
{
    std::optional<rtc::StatsReport> report;
    try {
        QCoro::Task<rtc::StatsReport> request = getStats();
        report = co_await std::move(request);
    } catch (...) {
        report.reset();
    }
    if (report)
        completion(std::move(*report));
    else
        completion(mediaFlowCheckTimeoutError());
}

} // namespace

std::optional<double> mediaProgressSample(const rtc::StatsReport &report, const QString &medium)
{
    const std::string wanted = medium.toStdString();
    for (const auto &[id, stats] : report) {
        if (stats.type != "inbound-rtp" || !matchesMedium(stats, wanted))
            continue;
        if (auto preferred = finiteNumber(stats, wanted == "video" ? "framesDecoded" : "totalSamplesReceived"))
            return preferred;
        // The first matching entry decides alone: when its packet count is unusable too, the
        // sample is absent and later entries are not tried.
        return finiteNumber(stats, "packetsReceived");
    }
    return std::nullopt;
}

XboxCloudStatsRequest statsRequest(std::function<QCoro::Task<rtc::StatsReport>()> getStats)
{
    return [getStats = std::move(getStats)](XboxCloudBoundedCallback<rtc::StatsReport>::Completion completion) {
        forwardStats(getStats, std::move(completion));
    };
}

QCoro::Task<std::optional<double>> sampleMediaProgress(XboxCloudStatsRequest request, QString medium,
                                                       SleepFunction sleep, CancellationToken token)
{
    XboxCloudBoundedCallback<rtc::StatsReport> callback(mediaFlowCheckTimeout, mediaFlowCheckTimeoutError(),
                                                        std::move(sleep));
    std::optional<rtc::StatsReport> report;
    try {
        QCoro::Task<rtc::StatsReport> wait = callback.value(std::move(request), std::move(token));
        report = co_await std::move(wait);
    } catch (...) {
        // Statistics that do not come in time count as a sample without progress.
        report.reset();
    }
    if (!report)
        co_return std::nullopt;
    co_return mediaProgressSample(*report, medium);
}

} // namespace veltrana::xbox
