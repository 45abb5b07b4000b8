/*
 * Rewrites SDP text line by line to set bandwidth limits, stereo Opus and the audio section of an
 * answer. applyAudioLayout chooses by the offer: when findMultiChannelOpus finds a usable surround
 * format there, buildSurroundAudioSection replaces the answer's audio section, otherwise
 * removeRedFromFirstAudio drops the RED formats from it. audioChannelCount relies on the same
 * search, so the count it reports agrees with that choice. The rewriting functions join their
 * output with the separator of the text they were given.
 */
#include "VeltranaPhone/gfn/stream/SdpAudioLayout.h"

#include "VeltranaPhone/gfn/stream/SdpLines.h"

#include <QRegularExpression>

namespace veltrana::sdp {

namespace {

constexpr auto transportWideCcUri =
    "http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01";

// These lines set up ICE and DTLS; the surround section borrows them from the answer's video
// section.
bool isTransportLine(const QString &line)
{
    for (const char *prefix : {"a=ice-ufrag:", "a=ice-pwd:", "a=ice-options:", "a=fingerprint:",
                               "a=setup:"}) {
        if (line.startsWith(QLatin1String(prefix)))
            return true;
    }
    return false;
}

QString audioMidOfOffer(const QString &offer)
{
    bool inAudio = false;
    for (const QString &line : splitLines(offer, lineSeparator(offer))) {
        if (line.startsWith(QLatin1String("m="))) {
            // Every "m=" line starts a new section, so the flag is decided afresh at each one.
            inAudio = line.startsWith(QLatin1String("m=audio"));
            continue;
        }
        if (inAudio && line.startsWith(QLatin1String("a=mid:")))
            return line.mid(6);
    }
    // Used when no audio section of the offer names a mid.
    return QStringLiteral("0");
}

} // namespace

QString applyBandwidthAndStereo(const QString &sdp, qint64 videoKbps, qint64 audioKbps)
{
    const QString separator = lineSeparator(sdp);
    const QStringList lines = splitLines(sdp, separator);
    QStringList out;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString &line = lines.at(i);
        if (line.startsWith(QLatin1String("a=fmtp:"))) {
            // "minptime=" serves as the mark of an Opus format line. "a=fmtp:111 minptime=10"
            // becomes "a=fmtp:111 minptime=10;stereo=1", and a line that already has "stereo=1"
            // stays as it is, so a second pass adds nothing.
            const bool opus = line.contains(QLatin1String("minptime="))
                              && !line.contains(QLatin1String("stereo=1"));
            out.append(opus ? line + QStringLiteral(";stereo=1") : line);
            continue;
        }
        out.append(line);
        // Looks one line ahead so that a bandwidth line directly below the media line is kept
        // instead of gaining a second one.
        const bool nextIsBandwidth =
            i + 1 < lines.size() && lines.at(i + 1).startsWith(QLatin1String("b="));
        if (nextIsBandwidth)
            continue;
        if (line.startsWith(QLatin1String("m=video")))
            out.append(QStringLiteral("b=AS:") + QString::number(videoKbps));
        else if (line.startsWith(QLatin1String("m=audio")))
            out.append(QStringLiteral("b=AS:") + QString::number(audioKbps));
    }
    return out.join(separator);
}

std::optional<MultiChannelOpus> findMultiChannelOpus(const QString &sdp)
{
    static const QRegularExpression lineBreaks(QStringLiteral("[\\r\\n\\x{0B}\\x{0C}\\x{85}\\x{2028}\\x{2029}]"));
    const QStringList lines = sdp.split(lineBreaks, Qt::SkipEmptyParts);
    // Only the first audio section counts; later ones are not searched.
    qsizetype start = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines.at(i).startsWith(QLatin1String("m=audio "))) {
            start = i;
            break;
        }
    }
    if (start < 0)
        return std::nullopt;
    const QStringList parts = lines.at(start).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // The parts are "m=audio", port, protocol and then the formats, so fewer than four means no
    // format at all. Port 0 marks a section as rejected or disabled in SDP.
    if (parts.size() < 4 || parts.at(1) == QLatin1String("0"))
        return std::nullopt;
    const QStringList formats = parts.mid(3);

    // The section runs up to the next "m=" line or the end of the text, so formats of other media
    // cannot match.
    qsizetype end = start + 1;
    while (end < lines.size() && !lines.at(end).startsWith(QLatin1String("m=")))
        ++end;
    const QStringList section = lines.mid(start + 1, end - start - 1);

    for (const QString &line : section) {
        if (!line.startsWith(QLatin1String("a=rtpmap:"))
            || !line.contains(QLatin1String(" multiopus/48000/")))
            continue;
        const auto type = payloadTypeOfAttributeLine(line);
        // A mapping counts only if its payload type is also listed on the media line.
        if (!type || !formats.contains(*type))
            continue;
        // "a=rtpmap:100 multiopus/48000/6" without its 9-character prefix splits into "100" and
        // "multiopus/48000/6"; value(1) gives an empty string if the second part is missing.
        const QString encoding = line.mid(9).split(QLatin1Char(' '), Qt::SkipEmptyParts).value(1);
        // The first listed multiopus mapping decides: a channel count other than 6 or 8 ends the
        // search, even if a later mapping would fit.
        if (encoding != QLatin1String("multiopus/48000/6")
            && encoding != QLatin1String("multiopus/48000/8"))
            return std::nullopt;
        // The closing space stops payload type 10 from matching the line of type 100.
        const QString fmtpPrefix = QStringLiteral("a=fmtp:") + *type + QLatin1Char(' ');
        QString parameters;
        for (const QString &candidate : section) {
            if (candidate.startsWith(fmtpPrefix)) {
                parameters = candidate.mid(fmtpPrefix.size());
                break;
            }
        }
        // The parameters stay empty when the format has no fmtp line, and the surround section
        // then omits that line too.
        return MultiChannelOpus{*type, encoding, parameters};
    }
    return std::nullopt;
}

qint64 audioChannelCount(const QString &offer)
{
    const auto opus = findMultiChannelOpus(offer);
    if (!opus)
        return 2;
    bool ok = false;
    // The last part of the encoding is the count, so "multiopus/48000/6" gives 6.
    const qint64 channels = opus->encoding.section(QLatin1Char('/'), -1).toLongLong(&ok);
    return ok ? channels : 2;
}

QString applyAudioLayout(const QString &answer, const QString &offer)
{
    const QString separator = lineSeparator(answer);
    if (const auto opus = findMultiChannelOpus(offer))
        return buildSurroundAudioSection(answer, *opus, offer, separator);
    return removeRedFromFirstAudio(answer, separator);
}

QString buildSurroundAudioSection(const QString &answer, const MultiChannelOpus &opus,
                                  const QString &offer, const QString &separator)
{
    const QStringList lines = splitLines(answer, separator);
    QStringList transport;
    bool inVideo = false;
    // First pass: collects the transport lines of the video section, which must be known before
    // the new audio section can be put together.
    for (const QString &line : lines) {
        if (line.startsWith(QLatin1String("m="))) {
            inVideo = line.startsWith(QLatin1String("m=video"));
            continue;
        }
        if (inVideo && isTransportLine(line))
            transport.append(line);
    }
    // Without them the new section could not describe its transport, so the answer goes back
    // unchanged.
    if (transport.isEmpty())
        return answer;

    // The mid comes from the offer because an answer's section has to carry the same mid as the
    // section it answers.
    const QString mid = audioMidOfOffer(offer);
    const QString &pt = opus.payloadType;
    QStringList section{QStringLiteral("m=audio 9 UDP/TLS/RTP/SAVPF ") + pt,
                        QStringLiteral("b=AS:256"), QStringLiteral("c=IN IP4 0.0.0.0"),
                        QStringLiteral("a=rtcp:9 IN IP4 0.0.0.0")};
    section += transport;
    section += {QStringLiteral("a=mid:") + mid,
                QStringLiteral("a=extmap:3 ") + QLatin1String(transportWideCcUri),
                QStringLiteral("a=recvonly"), QStringLiteral("a=rtcp-mux"),
                QStringLiteral("a=rtcp-rsize"),
                QStringLiteral("a=rtpmap:") + pt + QLatin1Char(' ') + opus.encoding,
                QStringLiteral("a=rtcp-fb:") + pt + QStringLiteral(" transport-cc")};
    if (!opus.formatParameters.isEmpty())
        section.append(QStringLiteral("a=fmtp:") + pt + QLatin1Char(' ') + opus.formatParameters);

    QStringList out;
    bool replaced = false;
    bool skipping = false;
    // Second pass: copies the answer, puts the new section in place of the first audio section and
    // skips the old one's lines. The "m=" line that ends the skipping goes on through the checks
    // below, so the next section is kept.
    for (const QString &line : lines) {
        if (skipping) {
            if (!line.startsWith(QLatin1String("m=")))
                continue;
            skipping = false;
        }
        if (line.startsWith(QLatin1String("a=group:BUNDLE"))) {
            // The audio mid must be in the bundle group for audio to share the transport copied
            // from video. With mid "0", "a=group:BUNDLE 1 2" becomes "a=group:BUNDLE 0 1 2"; a mid
            // already listed is not added again.
            QStringList ids = line.mid(14).split(QLatin1Char(' '), Qt::SkipEmptyParts);
            if (!ids.contains(mid))
                ids.prepend(mid);
            out.append(QStringLiteral("a=group:BUNDLE ") + ids.join(QLatin1Char(' ')));
            continue;
        }
        if (!replaced && line.startsWith(QLatin1String("m=audio"))) {
            replaced = true;
            skipping = true;
            out += section;
            continue;
        }
        out.append(line);
    }
    return out.join(separator);
}

QString removeRedFromFirstAudio(const QString &answer, const QString &separator)
{
    // Needs two passes, because the media line lists the payload types before the rtpmap lines
    // that tell which of them are RED.
    const QStringList lines = splitLines(answer, separator);
    QStringList red;
    int audioSeen = 0;
    for (const QString &line : lines) {
        // The second audio section ends the search, so its RED formats are neither collected nor
        // removed.
        if (line.startsWith(QLatin1String("m=audio")) && ++audioSeen > 1)
            break;
        if (audioSeen == 1 && line.startsWith(QLatin1String("a=rtpmap:"))
            && line.contains(QLatin1String(" red/"))) {
            if (const auto type = payloadTypeOfAttributeLine(line))
                red.append(*type);
        }
    }
    if (red.isEmpty())
        return answer;

    QStringList out;
    bool done = false;
    bool inFirstAudio = false;
    for (const QString &line : lines) {
        if (line.startsWith(QLatin1String("m="))) {
            inFirstAudio = false;
            if (!done && line.startsWith(QLatin1String("m=audio"))) {
                done = true;
                inFirstAudio = true;
                const QStringList parts = mediaLineParts(line);
                // The first three parts are media, port and protocol and are always kept. With 63
                // mapped to RED, "m=audio 9 UDP/TLS/RTP/SAVPF 111 63" becomes "m=audio 9
                // UDP/TLS/RTP/SAVPF 111".
                QStringList rebuilt = parts.mid(0, 3);
                for (const QString &format : parts.mid(3)) {
                    if (!red.contains(format))
                        rebuilt.append(format);
                }
                out.append(rebuilt.join(QLatin1Char(' ')));
                continue;
            }
        } else if (inFirstAudio) {
            // Attribute lines of a removed type go as well, so none refers to a format the media
            // line no longer lists; lines without a payload type stay.
            const auto type = payloadTypeOfAttributeLine(line);
            if (type && red.contains(*type))
                continue;
        }
        out.append(line);
    }
    return out.join(separator);
}

} // namespace veltrana::sdp
