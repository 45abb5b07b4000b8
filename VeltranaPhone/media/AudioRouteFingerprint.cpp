/*
 * Reduces an audio session to plain values that can be compared exactly and logged. The
 * constructor copies the session's settings and ports, rounding rates and durations to integers so
 * that tiny floating-point differences do not count as a route change. Full equality and the
 * looser similarity test then work on the copy, unaffected by later session changes.
 */
#include "VeltranaPhone/media/AudioRouteFingerprint.h"

#include <QStringList>

#include <cmath>

namespace veltrana {

namespace {

// Order is kept, so the same ports listed in another order compare as different.
std::vector<AudioRouteFingerprint::Port> portsOf(const std::vector<AudioPort> &ports)
{
    std::vector<AudioRouteFingerprint::Port> result;
    for (const AudioPort &port : ports)
        result.push_back({port.type, port.uid, port.channels});
    return result;
}

// The uid is left out, so two unequal fingerprints can print the same text. An empty list gives an
// empty string.
QString portsText(const std::vector<AudioRouteFingerprint::Port> &ports)
{
    QStringList parts;
    for (const auto &port : ports)
        parts << QStringLiteral("%1:%2ch").arg(port.type).arg(port.channels);
    return parts.join(QLatin1Char(','));
}

// For example, 0.0106667 s becomes 10667.
int micros(double seconds) { return int(std::lround(seconds * 1'000'000.0)); }

} // namespace

AudioRouteFingerprint::AudioRouteFingerprint(const AudioSession &session)
    : category(session.category() == AudioSessionCategory::playAndRecord ? QStringLiteral("playAndRecord")
                                                                         : QStringLiteral("playback")),
      mode(session.mode() == AudioSessionMode::voiceChat ? QStringLiteral("voiceChat") : QStringLiteral("default")),
      sampleRate(int(std::lround(session.sampleRate()))), inputChannels(session.inputNumberOfChannels()),
      outputChannels(session.outputNumberOfChannels()), ioBufferMicroseconds(micros(session.ioBufferDuration())),
      inputLatencyMicroseconds(micros(session.inputLatency())), outputLatencyMicroseconds(micros(session.outputLatency())),
      inputs(portsOf(session.currentInputs())), outputs(portsOf(session.currentOutputs()))
{
}

bool AudioRouteFingerprint::isSimilar(const AudioRouteFingerprint &other) const
{
    return category == other.category && mode == other.mode && sampleRate == other.sampleRate
        && inputChannels == other.inputChannels && outputChannels == other.outputChannels && inputs == other.inputs;
}

// The last two texts are filled in by one call, so a percent sign in the first cannot be taken for
// a placeholder of the second.
QString AudioRouteFingerprint::summary() const
{
    return QStringLiteral("%1/%2 %3Hz %4us latency %5/%6us in[%7] out[%8]")
        .arg(category, mode)
        .arg(sampleRate)
        .arg(ioBufferMicroseconds)
        .arg(inputLatencyMicroseconds)
        .arg(outputLatencyMicroseconds)
        .arg(portsText(inputs), portsText(outputs));
}

} // namespace veltrana
