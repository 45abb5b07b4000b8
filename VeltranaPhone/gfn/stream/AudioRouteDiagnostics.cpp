/*
 * Formats a snapshot of the audio session into one-line log texts and derives the audio facts for
 * the statistics. The text builders are pure functions of the snapshot, and the two log functions
 * merely send their result to the audio log category. The facts combine session latencies with
 * playout values given by the caller, and the microphone latency passes through a freshness test
 * first.
 */
#include "VeltranaPhone/gfn/stream/AudioRouteDiagnostics.h"

#include "VeltranaPhone/core/Logging.h"

#include <QLocale>

#include <cmath>

namespace veltrana {

namespace {
// An empty list gives empty text, so a present but empty list prints as [] while an absent one
// prints as [none].
QString portTypes(const QList<AudioPort> &ports)
{
    QStringList types;
    for (const auto &port : ports)
        types.append(port.type);
    return types.join(QStringLiteral(", "));
}
} // namespace

QString shortestDecimalText(double value)
{
    QString text = QString::number(value, 'g', QLocale::FloatingPointShortest);
    // Infinities, NaN and exponent forms stay as they are, since a suffix would turn 1e+20 into
    // 1e+20.0.
    if (!std::isfinite(value) || text.contains(QLatin1Char('e')))
        return text;
    // A whole number gets its fraction here: 48000 becomes 48000.0.
    if (!text.contains(QLatin1Char('.')))
        text += QStringLiteral(".0");
    return text;
}

QString audioInputDiagnosticsText(const AudioSessionSnapshot &session, const QString &label)
{
    QString line = QStringLiteral("audio input ") + label + QStringLiteral(" | category ") + session.category
                   + QLatin1Char(' ');
    line += QStringLiteral("mode ") + session.mode + QStringLiteral(" options ") + QString::number(session.categoryOptions)
            + QStringLiteral(" | ");
    line += QStringLiteral("available ") + (session.inputAvailable ? QStringLiteral("true") : QStringLiteral("false"))
            + QLatin1Char(' ');
    line += QStringLiteral("channels ") + QString::number(session.inputChannels) + QStringLiteral(" | preferred [")
            + (session.preferredInput ? session.preferredInput->type : QStringLiteral("none")) + QStringLiteral("] ");
    line += QStringLiteral("availableInputs [")
            + (session.availableInputs ? portTypes(*session.availableInputs) : QStringLiteral("none"))
            + QStringLiteral("] | route inputs [") + portTypes(session.routeInputs) + QStringLiteral("] ");
    line += QStringLiteral("outputs [") + portTypes(session.routeOutputs) + QStringLiteral("] | sampleRate ")
            + shortestDecimalText(session.sampleRate) + QLatin1Char(' ');
    line += QStringLiteral("ioBuffer ") + shortestDecimalText(session.ioBufferDurationSeconds);
    return line;
}

QString audioSessionRouteText(const AudioSessionSnapshot &session)
{
    QStringList route;
    for (const auto &port : session.routeOutputs)
        route.append(port.type + QLatin1Char(':') + port.name);
    // The two-argument form of arg fills both places in one pass, so a percent sequence inside the
    // category is not replaced by the mode. Durations are converted from seconds, so 0.005 prints
    // as 5.0ms.
    return QStringLiteral("session category %1 mode %2 | ").arg(session.category, session.mode)
           + QString::asprintf("sampleRate %.0f Hz ioBuffer %.1fms outputLatency %.1fms | ", session.sampleRate,
                               session.ioBufferDurationSeconds * 1000.0, session.outputLatencySeconds * 1000.0)
           + QStringLiteral("route [") + route.join(QStringLiteral(", ")) + QLatin1Char(']');
}

void logAudioInputDiagnostics(const AudioSessionSnapshot &session, const QString &label)
{
    // Without noquote the debug stream would put the text in quotes and escape characters in it.
    qCInfo(lcAudioSync).noquote() << audioInputDiagnosticsText(session, label);
}

void logAudioSessionRoute(const AudioSessionSnapshot &session)
{
    qCInfo(lcAudioSync).noquote() << audioSessionRouteText(session);
}

QString audioOutputRouteName(const QStringList &outputPortNames) { return outputPortNames.join(QStringLiteral(", ")); }

AudioOutputFacts audioOutputFacts(const AudioSessionSnapshot &session, const QStringList &outputPortNames,
                                  std::optional<std::chrono::milliseconds> sinceLastCapture,
                                  std::optional<int> playoutChannels, std::optional<double> playoutSampleRateHz)
{
    AudioOutputFacts facts;
    facts.outputLatencySeconds = session.outputLatencySeconds;
    facts.inputLatencyMs = microphoneInputLatencyMs(session.inputLatencySeconds, sinceLastCapture);
    // Absent playout values stay absent, so the reader can tell "no format yet" from zero.
    facts.playoutChannels = playoutChannels;
    facts.playoutSampleRateHz = playoutSampleRateHz;
    facts.outputRouteName = audioOutputRouteName(outputPortNames);
    return facts;
}

std::optional<double> microphoneInputLatencyMs(double inputLatencySeconds,
                                               std::optional<std::chrono::milliseconds> sinceLastCapture)
{
    // Both ends of the window count: 0 ms and 350 ms pass, 351 ms does not. A negative age gives
    // no figure either. Within the window, 0.012 s is returned as 12 ms.
    if (!sinceLastCapture || *sinceLastCapture > microphoneCaptureWindow || *sinceLastCapture < std::chrono::milliseconds(0))
        return std::nullopt;
    return inputLatencySeconds * 1000.0;
}

} // namespace veltrana
