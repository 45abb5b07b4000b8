/*
 * Finds the running process's stream on the sound server, records it with the parec command and
 * measures the recording. The index from sinkInputOfThisProcess goes into record, and the samples
 * from there go into powerAt or meanSquare. No state is kept between calls, and a lack of data
 * comes back as an empty optional, an empty vector or 0.
 */
#include "tests/e2e/PlayedAudio.h"

#include "tests/platform/audio/SoundServerTesting.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QRegularExpression>

#include <cmath>
#include <cstring>
#include <numbers>

namespace veltrana::e2e {

std::optional<int> PlayedAudio::sinkInputOfThisProcess()
{
    const QString listing = testing::pactl({QStringLiteral("list"), QStringLiteral("sink-inputs")});
    const QString pid = QString::number(QCoreApplication::applicationPid());
    // "Sink Input #12" opens each block; the process id is one of its properties.
    static const QRegularExpression block(QStringLiteral("^Sink Input #(\\d+)$"), QRegularExpression::MultilineOption);
    std::optional<int> found;
    auto it = block.globalMatch(listing);
    while (it.hasNext()) {
        const auto match = it.next();
        // A block runs to the next header. The last block has none after it, so end is -1 and mid
        // takes the rest of the listing.
        const qsizetype end = listing.indexOf(QStringLiteral("Sink Input #"), match.capturedEnd());
        const QString body = listing.mid(match.capturedEnd(), end < 0 ? -1 : end - match.capturedEnd());
        // The closing quote is part of the pattern, so process 123 does not match 1234. If several
        // blocks match, the last one wins.
        if (body.contains(QStringLiteral("application.process.id = \"%1\"").arg(pid)))
            found = match.captured(1).toInt();
    }
    return found;
}

std::vector<double> PlayedAudio::record(int sinkInput, std::chrono::milliseconds duration)
{
    QProcess parec;
    parec.start(QStringLiteral("parec"), {QStringLiteral("--monitor-stream=%1").arg(sinkInput), QStringLiteral("--raw"),
                                          QStringLiteral("--format=s16le"), QStringLiteral("--rate=48000"),
                                          QStringLiteral("--channels=1"), QStringLiteral("--latency-msec=20")});
    if (!parec.waitForStarted(3000))
        return {};
    QByteArray bytes;
    // 48 samples per millisecond at two bytes each: 1000 ms is 96000 bytes.
    const auto wanted = qsizetype(duration.count()) * 48 * 2;
    // Bounded twice over: by the amount of audio wanted and by time, for a stream that stalls.
    QDeadlineTimer deadline(duration * 3 + std::chrono::seconds(2));
    while (bytes.size() < wanted && !deadline.hasExpired() && parec.state() == QProcess::Running) {
        parec.waitForReadyRead(50);
        bytes += parec.readAllStandardOutput();
    }
    // The stream has no end of its own, so parec is stopped here and then waited for before its
    // QProcess is destroyed.
    parec.kill();
    parec.waitForFinished(2000);
    // The integer division drops an odd last byte, half a sample cut off by the kill.
    std::vector<double> samples(std::size_t(bytes.size() / 2));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        std::int16_t value = 0;
        std::memcpy(&value, bytes.constData() + 2 * i, 2);
        samples[i] = double(value) / 32768.0;
    }
    return samples;
}

namespace {

// Goertzel power of one frequency over `count` samples, normalised per sample.
double goertzel(const double *samples, std::size_t count, double frequency, double rate)
{
    const double coefficient = 2 * std::cos(2 * std::numbers::pi * frequency / rate);
    double previous = 0, beforePrevious = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const double current = samples[i] + coefficient * previous - beforePrevious;
        beforePrevious = previous;
        previous = current;
    }
    const double power = previous * previous + beforePrevious * beforePrevious - coefficient * previous * beforePrevious;
    // Dividing by the squared count makes windows of different lengths comparable.
    return power / double(count * count);
}

} // namespace

double PlayedAudio::powerAt(const std::vector<double> &samples, double frequency, double rate)
{
    // At 48000 Hz a window is 2400 samples. A shorter tail is left out, and a recording shorter
    // than one window gives 0.
    const auto window = std::size_t(rate / 20);
    double sum = 0;
    std::size_t windows = 0;
    for (std::size_t start = 0; start + window <= samples.size(); start += window, ++windows)
        sum += goertzel(samples.data() + start, window, frequency, rate);
    return windows ? sum / double(windows) : 0;
}

double PlayedAudio::meanSquare(const std::vector<double> &samples)
{
    double sum = 0;
    for (double sample : samples)
        sum += sample * sample;
    return samples.empty() ? 0 : sum / double(samples.size());
}

} // namespace veltrana::e2e
