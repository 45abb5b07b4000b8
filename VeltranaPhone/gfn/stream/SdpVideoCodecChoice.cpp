/*
 * Reads which video codecs an offer lists, picks the one to answer with, and moves retransmission
 * formats to the end of the video m-line. The offer is read in two stages: the rtpmap lines of the
 * first video section map payload types to codecs, then the m-line's formats are looked up in that
 * map. The order of the m-line therefore decides, not the order of the attribute lines. The choice
 * builds on that list, while the reordering works on the text alone and returns it as it came when
 * there is nothing to move.
 */
#include "VeltranaPhone/gfn/stream/SdpVideoCodecChoice.h"

#include "VeltranaPhone/gfn/stream/SdpLines.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace veltrana::sdp {

namespace {

std::optional<VideoCodec> codecOfEncoding(const QString &name)
{
    const QString upper = name.toUpper();
    if (upper == QLatin1String("H264"))
        return VideoCodec::h264;
    if (upper == QLatin1String("H265") || upper == QLatin1String("HEVC"))
        return VideoCodec::h265;
    if (upper == QLatin1String("AV1") || upper == QLatin1String("AV1X"))
        return VideoCodec::av1;
    return std::nullopt;
}

} // namespace

std::vector<VideoCodec> offeredVideoCodecs(const QString &offer)
{
    const QStringList lines = splitLines(offer, lineSeparator(offer));
    QStringList formats;
    QHash<QString, VideoCodec> codecOfType;
    bool inVideo = false;
    bool seenVideo = false;
    for (const QString &line : lines) {
        if (line.startsWith(QLatin1String("m="))) {
            // The first m-line after the video section ends the scan, so a second video section
            // adds nothing.
            if (seenVideo)
                break;
            inVideo = line.startsWith(QLatin1String("m=video"));
            if (inVideo) {
                seenVideo = true;
                formats = mediaLineParts(line).mid(3);
            }
            continue;
        }
        if (!inVideo)
            continue;
        const auto type = payloadTypeOfAttributeLine(line);
        const auto name = encodingNameOfRtpmapLine(line);
        if (type && name)
            if (const auto codec = codecOfEncoding(*name))
                codecOfType.insert(*type, *codec);
    }
    std::vector<VideoCodec> offered;
    for (const QString &format : std::as_const(formats)) {
        const auto found = codecOfType.constFind(format);
        // Formats 96 97 98 mapped to H.264, AV1 and H.264 give H.264, then AV1. Types without a
        // known codec, such as RTX, are not in the map and are skipped.
        if (found != codecOfType.cend() && std::find(offered.begin(), offered.end(), *found) == offered.end())
            offered.push_back(*found);
    }
    return offered;
}

std::optional<VideoCodec> chooseAnswerVideoCodec(const QString &offer, VideoCodec setting,
                                                 const std::set<VideoCodec> &decodable)
{
    const VideoCodec wanted = setting == VideoCodec::automatic ? VideoCodec::h265 : setting;
    const std::vector<VideoCodec> offered = offeredVideoCodecs(offer);
    if (decodable.contains(wanted) && std::find(offered.begin(), offered.end(), wanted) != offered.end())
        return wanted;
    for (const VideoCodec codec : offered)
        if (decodable.contains(codec))
            return codec;
    return std::nullopt;
}

QString primaryVideoPayloadsFirst(const QString &sdp)
{
    const QString separator = lineSeparator(sdp);
    QStringList lines = splitLines(sdp, separator);
    QSet<QString> retransmission;
    qsizetype videoLine = -1;
    bool inVideo = false;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString &line = lines.at(i);
        if (line.startsWith(QLatin1String("m="))) {
            if (videoLine >= 0 && inVideo)
                break;
            inVideo = line.startsWith(QLatin1String("m=video"));
            if (inVideo)
                videoLine = i;
            continue;
        }
        const auto type = payloadTypeOfAttributeLine(line);
        const auto name = encodingNameOfRtpmapLine(line);
        if (inVideo && type && name && name->compare(QLatin1String("rtx"), Qt::CaseInsensitive) == 0)
            retransmission.insert(*type);
    }
    if (videoLine < 0 || retransmission.isEmpty())
        return sdp;
    const QStringList parts = mediaLineParts(lines.at(videoLine));
    // Fewer than four parts means the m-line names no formats to reorder.
    if (parts.size() < 4)
        return sdp;
    QStringList primary = parts.mid(0, 3);
    QStringList others;
    // With 96 as RTX, "96 97 98" becomes "97 98 96".
    for (qsizetype i = 3; i < parts.size(); ++i)
        (retransmission.contains(parts.at(i)) ? others : primary).append(parts.at(i));
    lines[videoLine] = (primary + others).join(QLatin1Char(' '));
    return lines.join(separator);
}

} // namespace veltrana::sdp
