/*
 * Reads the ICE credentials out of an SDP answer and builds from them, the stream settings and the
 * controller's state a second SDP-like text. A caller runs localICECredentials on the finished
 * answer first, then hands the result to makeNvstSdp, which takes its bitrates from nvstBitrates
 * and its bit depth and chroma from the requested colour configuration. Missing credentials are
 * not reported here: they leave an empty value after their key. The only thing kept between calls
 * is the compiled line-break pattern.
 */
#include "VeltranaPhone/gfn/stream/NvstSdp.h"

#include <QRegularExpression>

#include <algorithm>

namespace veltrana {

namespace {

int parsedDimension(const QString &field, int fallback)
{
    bool ok = false;
    // toInt rejects the whole field unless all of it is a number that fits an int, so "1080p"
    // gives the fallback rather than 1080.
    const int value = field.toInt(&ok);
    return ok ? value : fallback;
}

QString restOfFirstLine(const QStringList &lines, QLatin1String prefix)
{
    // The first matching line wins, so when several media sections repeat an attribute the
    // earliest one is used.
    for (const QString &line : lines) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed();
    }
    return {};
}

} // namespace

LocalIceCredentials localICECredentials(const QString &answerSdp)
{
    // Each break character splits on its own, so CRLF leaves an empty entry between two lines;
    // that is harmless, as an empty line matches no prefix.
    static const QRegularExpression lineBreaks(
        QStringLiteral("[\\r\\n\\x{0B}\\x{0C}\\x{85}\\x{2028}\\x{2029}]"));
    const QStringList lines = answerSdp.split(lineBreaks);
    return {restOfFirstLine(lines, QLatin1String("a=ice-ufrag:")),
            restOfFirstLine(lines, QLatin1String("a=ice-pwd:")),
            restOfFirstLine(lines, QLatin1String("a=fingerprint:sha-256 "))};
}

NvstBitrates nvstBitrates(int maxBitrateKbps)
{
    // Held in 64 bits because 50 * max would overflow an int for a maximum above about 42.9
    // million.
    const qint64 max =
        maxBitrateKbps > 0 ? maxBitrateKbps : StreamSettings::minimumSaneBitrateKbps;
    // The minimum is 15% of the maximum but at least 5000; the test asks whether that share
    // reaches 5000 before dividing. A maximum of 50000 gives 7500, one of 20000 gives 5000.
    const qint64 minimum = 15 * max >= 500000 ? 15 * max / 100 : 5000;
    // Half the maximum, raised to the minimum: 50000 starts at 25000. For 3000 both this and the
    // minimum come to 5000, and the caps in the return bring them down to 3000.
    const qint64 initial = std::max(50 * max / 100, minimum);
    return {int(max), int(std::min(minimum, max)), int(std::min(initial, max))};
}

QString makeNvstSdp(const StreamSettings &settings, const LocalIceCredentials &credentials,
                    bool microphoneEnabled, const NvstSdpStreamState &state)
{
    const QStringList fields = settings.resolution.split(QLatin1Char('x'), Qt::SkipEmptyParts);
    const int width = fields.isEmpty() ? 1920 : parsedDimension(fields.first(), 1920);
    const int height = fields.isEmpty() ? 1080 : parsedDimension(fields.last(), 1080);
    const NvstBitrates bitrates = nvstBitrates(settings.maxBitrateKbps);
    const RequestedColorConfiguration colour = requestedColorConfiguration(
        settings.colorPreference, state.colorCapabilities, settings.requestsYUV444());
    const int bitDepth = colour.mode == StreamColorMode::sdr8 ? 8 : 10;
    const int chroma = colour.requestsYUV444 ? 1 : 0;
    // Only bit 4 of the server's mask can survive, and only for a game with DualShock support: a
    // mask of 6 becomes 4, a mask of 3 becomes 0.
    const quint32 hidMask = state.gameSupportsDualShock ? (state.serverHidMask & 4u) : 0u;
    const int partialGamepad = state.protocolVersion == 3 ? 65535 : 0;
    const auto number = [](qint64 value) { return QString::number(value); };

    QStringList lines{
        QStringLiteral("v=0"),
        QStringLiteral("o=SdpTest test_id_13 14 IN IPv4 127.0.0.1"),
        QStringLiteral("s=-"),
        QStringLiteral("t=0 0"),
        QStringLiteral("a=general.icePassword:") + credentials.icePwd,
        QStringLiteral("a=general.iceUserNameFragment:") + credentials.iceUfrag,
        QStringLiteral("a=general.dtlsFingerprint:") + credentials.fingerprint,
        QStringLiteral("m=video 0 RTP/AVP"),
        QStringLiteral("a=msid:fbc-video-0"),
        QStringLiteral("a=vqos.fec.rateDropWindow:10"),
        QStringLiteral("a=vqos.fec.repairPercent:5"),
        QStringLiteral("a=vqos.drc.enable:0"),
        QStringLiteral("a=vqos.dfc.enable:1"),
        QStringLiteral("a=video.enableRtpNack:1"),
        QStringLiteral("a=video.packetSize:1140"),
        QStringLiteral("a=bwe.useOwdCongestionControl:1"),
        QStringLiteral("a=vqos.resControl.cpmRtc.enable:0"),
        QStringLiteral("a=vqos.resControl.cpmRtc.minResolutionPercent:100"),
        QStringLiteral("a=video.clientViewportWd:") + number(width),
        QStringLiteral("a=video.clientViewportHt:") + number(height),
        QStringLiteral("a=video.maxFPS:") + number(settings.fps),
        QStringLiteral("a=video.initialBitrateKbps:") + number(bitrates.initialKbps),
        QStringLiteral("a=video.initialPeakBitrateKbps:") + number(bitrates.maximumKbps),
        QStringLiteral("a=vqos.bw.maximumBitrateKbps:") + number(bitrates.maximumKbps),
        QStringLiteral("a=vqos.bw.minimumBitrateKbps:") + number(bitrates.minimumKbps),
        QStringLiteral("a=vqos.bw.peakBitrateKbps:") + number(bitrates.maximumKbps),
        QStringLiteral("a=video.bitDepth:") + number(bitDepth),
        QStringLiteral("a=video.chromaFormat:") + number(chroma),
        QStringLiteral("m=audio 0 RTP/AVP"),
        QStringLiteral("a=msid:audio"),
    };
    // An attribute belongs to the last "m=" line above it, so the microphone lines go in as one
    // block between the audio and application sections.
    if (microphoneEnabled) {
        lines += {QStringLiteral("m=mic 0 RTP/AVP"), QStringLiteral("a=msid:mic"),
                  QStringLiteral("a=rtpmap:0 PCMU/8000")};
    }
    // The empty last entry makes the join end the text with a line break after the final
    // attribute.
    lines += {
        QStringLiteral("m=application 0 RTP/AVP"),
        QStringLiteral("a=msid:input_1"),
        QStringLiteral("a=ri.partialReliableThresholdMs:") + number(state.partialReliableThresholdMs),
        QStringLiteral("a=ri.hidDeviceMask:") + number(hidMask),
        QStringLiteral("a=ri.enablePartiallyReliableTransferGamepad:") + number(partialGamepad),
        QStringLiteral("a=ri.enablePartiallyReliableTransferHid:0"),
        QString(),
    };
    return lines.join(QStringLiteral("\r\n"));
}

} // namespace veltrana
