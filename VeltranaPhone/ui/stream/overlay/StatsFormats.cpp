/*
 * Builds the text of the statistics sections from figures the caller passes in. Each section
 * function returns a title and a list of rows, a row being a label, a value and sometimes a
 * boolean that is set for conditions such as a hot device or a decoder error. coreSections gathers
 * the five regular sections, and debugSection is built separately. No state is kept and no clock
 * is read here: the current time comes in as an argument. The helpers at the top settle how a
 * number reads, and several of them replace an unusable figure with noValue.
 */
#include "VeltranaPhone/ui/stream/overlay/StatsFormats.h"

#include "VeltranaPhone/localization/Localization.h"
#include "VeltranaPhone/model/ColorModes.h"

#include <QStringList>

#include <cmath>

namespace veltrana::statsformat {

namespace {

QString tr(const char *key)
{
    // The keys passed in are plain ASCII literals, so the Latin-1 conversion loses nothing.
    return localizedString(QString::fromLatin1(key));
}

// QString::asprintf formats numbers in the C locale whatever the user's locale is.
QString fixed(double value, int decimals)
{
    return QString::asprintf("%.*f", decimals, value);
}

// Truncated toward zero; a figure that is not finite has no whole part to show.
QString truncated(double value)
{
    // Tested before the cast because converting NaN or infinity to an integer is undefined in C++.
    // Finite figures lose their fraction: 12.9 gives 12 and -0.5 gives 0.
    if (!std::isfinite(value))
        return noValue;
    return QString::number(static_cast<long long>(std::trunc(value)));
}

QString whole(std::int64_t value)
{
    return QString::number(static_cast<long long>(value));
}

QString detectedModeText(const std::optional<DetectedColorMode> &mode)
{
    if (!mode)
        return tr("unknown");
    // With no default case, a compiler can warn when an enumerator is not handled. The return
    // after the switch covers a value outside the enumerators.
    switch (*mode) {
    case DetectedColorMode::sdr8:
        return tr("sdr_8_bit");
    case DetectedColorMode::sdr10:
        return tr("sdr_10_bit");
    case DetectedColorMode::hdr10:
        return tr("hdr10");
    case DetectedColorMode::unknown8Bit:
        return tr("unknown_8_bit");
    case DetectedColorMode::unknown10Bit:
        return tr("unknown_10_bit");
    }
    return tr("unknown");
}

} // namespace

QString headlineText(double value)
{
    // The negated comparison catches NaN along with zero and negative values, while infinity
    // passes it and needs the second test. What is left is rounded: 59.6 gives 60, and 0.4 gives 0
    // rather than noValue.
    if (!(value > 0) || !std::isfinite(value))
        return noValue;
    return QString::number(static_cast<long long>(std::round(value)));
}

PingLevel pingLevel(double rttMs)
{
    // Negated so that NaN ends up neutral, as does anything below 40. The limits belong to the
    // higher level: 39.9 is neutral, 40 and 79.9 are elevated, and 80 is high.
    if (!(rttMs >= 40))
        return PingLevel::neutral;
    return rttMs < 80 ? PingLevel::elevated : PingLevel::high;
}

QString withPlaceholder(const QString &text, const QString &argument)
{
    // The texts mark the gap with %@, which QString::arg does not recognise, so it is replaced as
    // plain text. Every occurrence is replaced, and a text without the mark comes back unchanged.
    QString result = text;
    result.replace(QStringLiteral("%@"), argument);
    return result;
}

QString channelText(std::int64_t channels)
{
    // Only 6 and 8 have a text of their own; any other count, 0 and 1 included, reads as stereo.
    // That is why audioSection tests for an output count below 1 before it calls this.
    if (channels == 6)
        return tr("surround_5_1");
    if (channels == 8)
        return tr("surround_7_1");
    return tr("stereo");
}

QString videoFormatText(const StreamStats &stats, const StreamColorState &colorState)
{
    // Joining a list at the end puts separators only between parts that are present, so a missing
    // codec or chroma format leaves no stray dot.
    QStringList parts;
    if (!stats.codec.isEmpty())
        parts << stats.codec;
    parts << detectedModeText(colorState.detectedMode);
    // An absent format adds no part; a present one reads as 4:2:0 unless it is yuv444.
    if (colorState.decodedChromaFormat)
        parts << (*colorState.decodedChromaFormat == ChromaFormat::yuv444 ? QStringLiteral("4:4:4")
                                                                          : QStringLiteral("4:2:0"));
    // An unknown decoder kind counts as not power efficient, so HW appears only on a definite
    // true.
    if (stats.powerEfficientDecoder.value_or(false))
        parts << QStringLiteral("HW");
    return parts.join(QStringLiteral(" \u00B7 "));
}

QString displayRateText(double hz)
{
    // An unusable rate returns without the unit. Others are rounded, so 59.94 reads as 60 Hz.
    if (!(hz > 0) || !std::isfinite(hz))
        return noValue;
    return QString::number(static_cast<long long>(std::round(hz))) + QStringLiteral(" Hz");
}

QString sessionDurationText(const std::optional<QDateTime> &startedAt, const QDateTime &now)
{
    // A missing or invalid start leaves 0:00:00, and a start later than now is held at 0 instead
    // of giving negative parts. For 3,725,900 ms the division gives 3725 s, which splits into 1
    // hour, 62 % 60 = 2 minutes and 5 seconds: 1:02:05. Hours are not wrapped, so a hundred of
    // them read 100:00:00.
    qint64 elapsed = 0;
    if (startedAt && startedAt->isValid())
        elapsed = std::max<qint64>(0, startedAt->msecsTo(now) / 1000);
    return QString::asprintf("%lld:%02lld:%02lld", static_cast<long long>(elapsed / 3600),
                             static_cast<long long>((elapsed / 60) % 60),
                             static_cast<long long>(elapsed % 60));
}

StatsSection networkSection(const StreamStats &stats, const QString &serverLocation)
{
    // Only whole megabits are shown and the rest is dropped: 12,900 kbps reads as 12 Mbps.
    QString bitrate = whole(stats.bitrateKbps / 1000) + QStringLiteral(" Mbps");
    // The bracketed maximum is left out below 1 kbps, but from there up to 999 kbps it reads as 0.
    if (stats.availableIncomingBitrateKbps >= 1)
        bitrate += QStringLiteral(" (") + tr("maximum_abbreviation") + QLatin1Char(' ')
            + whole(stats.availableIncomingBitrateKbps / 1000) + QLatin1Char(')');
    return {tr("network"),
            {{tr("jitter_loss"),
              fixed(stats.jitterMs, 1) + QStringLiteral(" ms / ") + fixed(stats.packetLossPercent, 1)
                  + QStringLiteral(" %")},
             {tr("bitrate"), bitrate},
             // The path is a lookup key; a path we have no text for shows as the service named it.
             {tr("connection"), localizedString(stats.selectedNetworkPath)},
             {tr("server_location"), serverLocation}}};
}

StatsSection videoSection(const StreamStats &stats, const StreamColorState &colorState,
                          const std::optional<StatsQualityRequest> &qualityRequest)
{
    StatsSection section{tr("video"), {}};
    section.rows << StatsRow{tr("resolution"), whole(stats.resolutionWidth) + QStringLiteral("\u00D7")
                                                   + whole(stats.resolutionHeight)};
    // Placed directly below the received resolution so that the two can be compared; without a
    // request the row is absent.
    if (qualityRequest)
        section.rows << StatsRow{tr("max_stream_quality"), qualityRequest->resolution};
    // The two jitter buffer figures are formatted separately, so a target that is not finite shows
    // noValue beside a valid current delay.
    section.rows << StatsRow{tr("drops_freezes"),
                             whole(stats.framesDropped) + QStringLiteral(" / ") + whole(stats.freezeCount)}
                 << StatsRow{tr("jitter_buffer"), truncated(stats.jitterBufferDelayMs) + QStringLiteral(" / ")
                                                      + truncated(stats.jitterBufferTargetDelayMs)
                                                      + QStringLiteral(" ms")}
                 << StatsRow{tr("decode_time"), fixed(stats.decodeTimeMs, 2) + QStringLiteral(" ms")}
                 << StatsRow{tr("processing_delay"), fixed(stats.processingDelayMs, 2) + QStringLiteral(" ms")}
                 << StatsRow{tr("format"), videoFormatText(stats, colorState)};
    return section;
}

StatsSection deviceSection(const StreamStats &stats)
{
    const StreamDeviceHealth &device = stats.device;
    QString display = displayRateText(device.displayRefreshHz) + QStringLiteral(" \u00B7 ")
        + (device.thermalState.isEmpty() ? noValue : device.thermalState);
    if (device.lowPowerMode)
        display += QStringLiteral(" \u00B7 Low Power");
    // A refresh rate of 0 or less counts as unknown and raises nothing. The margin of 5 tolerates
    // nearly equal rates: 60 fps on a 59.94 Hz display passes, since 64.94 is not below 60, while
    // 120 fps on 60 Hz is marked because 65 is below 120.
    const bool displayTooSlow = device.displayRefreshHz > 0 && device.displayRefreshHz + 5 < stats.fps;
    // The comparison is exact, so only these two lower-case names count as hot; any other state is
    // shown without setting the mark.
    const bool hot = device.thermalState == QLatin1String("serious")
        || device.thermalState == QLatin1String("critical");

    // A single software-decoded frame is enough: the row reads Software for as long as the count
    // is above 0, even if hardware decoded the others.
    const bool software = device.softwareDecodedFrames > 0;
    const QString decoder = (software ? QStringLiteral("Software") : QStringLiteral("Hardware"))
        + QStringLiteral(" \u00B7 ") + whole(device.decoderRebuilds) + QStringLiteral(" resets \u00B7 ")
        + whole(device.decoderErrors) + QStringLiteral(" errors");

    // Decoder resets and NACKs are shown without setting the row's boolean; software decoding,
    // decoder errors and PLIs set it.
    return {QStringLiteral("Device"),
            {{QStringLiteral("Display \u00B7 Thermal"), display, device.lowPowerMode || displayTooSlow || hot},
             {QStringLiteral("Decoder"), decoder, software || device.decoderErrors > 0},
             {QStringLiteral("NACK / PLI"), whole(stats.nackCount) + QStringLiteral(" / ") + whole(stats.pliCount),
              stats.pliCount > 0}}};
}

StatsSection audioSection(const AudioStats &audio)
{
    // The plus and minus signs belong to the format, so the stretched and accelerated amounts are
    // expected as positive numbers. Figures are rounded to whole milliseconds: 12.4, 3.6 and 0.2
    // read as 12 · +4/−0 ms/s.
    const QString conceal = QString::asprintf("%.0f \u00B7 +%.0f/\u2212%.0f ms/s", audio.concealedMsPerSecond,
                                              audio.stretchedMsPerSecond, audio.acceleratedMsPerSecond);
    // An absent latency shows noValue, which keeps it apart from a measured 0 ms.
    const QString input = audio.inputLatencyMs ? fixed(*audio.inputLatencyMs, 0) + QStringLiteral(" ms") : noValue;
    const QString format = audio.codecName.isEmpty()
        ? tr("unknown")
        : audio.codecName + QLatin1Char(' ') + channelText(audio.codecChannels);
    QString output;
    // With no output channels the rate and route are left out as well, for channelText would call
    // the output stereo.
    if (audio.outputChannels < 1) {
        output = tr("unknown");
    } else {
        // The rate is cut to whole kilohertz, so 44,100 Hz reads as 44 kHz.
        output = channelText(audio.outputChannels) + QStringLiteral(" @ ")
            + truncated(audio.outputSampleRateHz / 1000) + QStringLiteral(" kHz");
        if (!audio.outputRouteName.isEmpty())
            output += QStringLiteral(" \u00B7 ") + audio.outputRouteName;
    }
    return {tr("audio"),
            {{tr("jitter_buffer"), truncated(audio.jitterBufferCurrentMs) + QStringLiteral(" / ")
                                       + truncated(audio.jitterBufferTargetMs) + QStringLiteral(" ms")},
             {tr("conceal_stretch"), conceal},
             {tr("input_latency"), input},
             {tr("output_latency"), fixed(audio.outputLatencyMs, 0) + QStringLiteral(" ms")},
             {tr("format"), format},
             {tr("output"), output}}};
}

StatsSection sessionSection(const std::optional<QDateTime> &startedAt, const QDateTime &now)
{
    return {tr("session"), {{tr("duration"), sessionDurationText(startedAt, now)}}};
}

QList<StatsSection> coreSections(const StreamStats &stats, const AudioStats &audio,
                                 const StreamColorState &colorState, const std::optional<QDateTime> &startedAt,
                                 const QString &serverLocation,
                                 const std::optional<StatsQualityRequest> &qualityRequest, const QDateTime &now)
{
    // The list keeps this order. Only the session section needs the start time and now.
    return {networkSection(stats, serverLocation), videoSection(stats, colorState, qualityRequest),
            deviceSection(stats), audioSection(audio), sessionSection(startedAt, now)};
}

StatsSection debugSection(const StreamStats &stats, const StreamColorState &colorState, bool rtcEventLogActive)
{
    StatsSection section{tr("debug"), {}};
    // These four rows are present whatever the figures are; the ones further down appear only when
    // they have something to report.
    section.rows << StatsRow{QStringLiteral("NACK/PLI/FIR"), whole(stats.nackCount) + QLatin1Char('/')
                                                                 + whole(stats.pliCount) + QLatin1Char('/')
                                                                 + whole(stats.firCount)}
                 << StatsRow{tr("retransmits"), whole(stats.retransmittedPackets)}
                 << StatsRow{tr("input_queue"), QString::asprintf("p50 %.1f \u00B7 p95 %.1f \u00B7 max %.1f ms",
                                                                  stats.inputQueueP50Ms, stats.inputQueueP95Ms,
                                                                  stats.inputQueueMaxMs)}
                 << StatsRow{tr("input_buffer"), QString::number(stats.inputBufferedBytes) + QStringLiteral(" B (")
                                                     + stats.inputChannelState + QLatin1Char(')')};
    // The decoder row depends on the name alone: without one, a known hardware decoder is not
    // mentioned here.
    if (!stats.decoderImplementation.isEmpty()) {
        QString decoder = stats.decoderImplementation;
        if (stats.powerEfficientDecoder.value_or(false))
            decoder += QStringLiteral(" (") + tr("hardware") + QLatin1Char(')');
        section.rows << StatsRow{tr("decoder"), decoder};
    }
    // The input_queue label can appear up to three times, for the delays above, the drops and the
    // merged snapshots, so a label does not identify a row. Drops set the row's boolean and merged
    // snapshots do not.
    if (stats.inputDropped != 0)
        section.rows << StatsRow{tr("input_queue"),
                                 withPlaceholder(tr("input_drops_status"), QString::number(stats.inputDropped)), true};
    if (stats.inputSuperseded != 0)
        section.rows << StatsRow{tr("input_queue"), withPlaceholder(tr("analog_snapshots_coalesced_status"),
                                                                    QString::number(stats.inputSuperseded))};
    // The local type decides for the whole row: if it is empty, the remote type and protocol are
    // not shown either.
    if (!stats.localCandidateType.isEmpty())
        section.rows << StatsRow{tr("ice_path"), stats.localCandidateType + QStringLiteral(" \u2192 ")
                                                     + stats.remoteCandidateType + QStringLiteral(" (")
                                                     + stats.selectedProtocol + QLatin1Char(')')};
    if (colorState.fallbackReason)
        section.rows << StatsRow{tr("fallback"), localizedDescription(*colorState.fallbackReason), true};
    if (rtcEventLogActive)
        section.rows << StatsRow{tr("rtc_event_log"), tr("rtc_event_log_active")};
    return section;
}

} // namespace veltrana::statsformat
