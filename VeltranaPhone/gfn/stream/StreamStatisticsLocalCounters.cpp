/*
 * Writes locally counted media figures into a stats report in place. Video and audio are handled
 * independently, each only when its counters are present and the report has a matching inbound
 * object.
 */
#include "VeltranaPhone/gfn/stream/StreamStatisticsLocalCounters.h"

#include "VeltranaPhone/gfn/stream/StatsReportParsingValues.h"

namespace veltrana {

namespace {
void fill(rtc::RtcStats &stats, const char *name, rtc::StatsValue value)
{
    // try_emplace leaves an existing key untouched, which is how a reported figure wins;
    // operator[] would replace it.
    stats.values.try_emplace(name, std::move(value));
}

void fillVideo(rtc::RtcStats &stats, const LocalVideoCounters &video)
{
    fill(stats, "framesDecoded", video.framesDecoded);
    fill(stats, "framesDropped", video.framesDropped);
    fill(stats, "framesPerSecond", video.framesPerSecond);
    fill(stats, "frameWidth", video.frameWidth);
    fill(stats, "frameHeight", video.frameHeight);
    fill(stats, "totalDecodeTime", video.totalDecodeTimeSeconds);
    fill(stats, "totalProcessingDelay", video.totalProcessingDelaySeconds);
    fill(stats, "freezeCount", video.freezeCount);
    fill(stats, "totalFreezesDuration", video.totalFreezeDurationSeconds);
    // An unknown name or flag is left out, so a reader can tell it from a real value. A known flag
    // is stored as the number 1 or 0.
    if (!video.decoderImplementation.isEmpty())
        fill(stats, "decoderImplementation", video.decoderImplementation.toStdString());
    if (video.powerEfficientDecoder)
        fill(stats, "powerEfficientDecoder", *video.powerEfficientDecoder ? 1.0 : 0.0);
}
} // namespace

void supplementStatsReport(rtc::StatsReport &report, const LocalMediaCounters &counters)
{
    if (counters.video) {
        if (auto *video = statsvalues::firstOfType(report, "inbound-rtp", "video"))
            fillVideo(*video, *counters.video);
    }
    if (!counters.audio)
        return;
    auto *audio = statsvalues::firstOfType(report, "inbound-rtp", "audio");
    if (!audio)
        return;
    fill(*audio, "concealedSamples", counters.audio->concealedSamples);
    fill(*audio, "insertedSamplesForDeceleration", counters.audio->insertedSamplesForDeceleration);
    fill(*audio, "removedSamplesForAcceleration", counters.audio->removedSamplesForAcceleration);
    // A reported playout object is left whole, since filling its gaps could pair a delay total
    // from one source with a sample count from another.
    if (statsvalues::firstOfType(report, "media-playout"))
        return;
    rtc::RtcStats playout;
    playout.id = "local-media-playout";
    playout.type = "media-playout";
    // The new object takes the audio object's time, so both belong to the same moment.
    playout.timestampUs = audio->timestampUs;
    playout.values["totalPlayoutDelay"] = counters.audio->totalPlayoutDelaySeconds;
    playout.values["totalSamplesCount"] = counters.audio->playoutSamplesCount;
    // std::move is only a cast, so playout.id is still intact when it serves as the key.
    report[playout.id] = std::move(playout);
}

} // namespace veltrana
