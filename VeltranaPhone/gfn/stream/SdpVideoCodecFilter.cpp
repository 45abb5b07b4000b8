/*
 * Narrows the video of a session description to one codec and lowers the tier and level that H.265
 * format lines announce. The codec filter goes over the lines several times: it collects the
 * codec's payload types, adds the retransmission types that point at them, orders them for H.265,
 * and then writes out the lines that remain. The tier and level rewrites share one helper, which
 * finds the H.265 payload types first and then passes each line with that set to a small rewrite
 * function. No state is kept between calls, and the text's own line separator is used throughout.
 */
#include "VeltranaPhone/gfn/stream/SdpVideoCodecFilter.h"

#include "VeltranaPhone/gfn/stream/SdpLines.h"

#include <QRegularExpression>

namespace veltrana::sdp {

namespace {

QString targetName(VideoCodec codec)
{
    switch (codec) {
    case VideoCodec::h264:
        return QStringLiteral("h264");
    case VideoCodec::av1:
        return QStringLiteral("av1");
    case VideoCodec::h265:
    case VideoCodec::automatic:
        // Leads to the H.265 name below the switch, so automatic and H.265 share one result.
        break;
    }
    return QStringLiteral("h265");
}

bool isHevc(VideoCodec codec)
{
    return codec == VideoCodec::h265 || codec == VideoCodec::automatic;
}

// The retransmission payload an "a=fmtp:" line points at with "apt=".
std::optional<QString> associatedPayloadType(const QString &line)
{
    if (!line.startsWith(QLatin1String("a=fmtp:")))
        return std::nullopt;
    const QString rest = line.mid(7);
    const qsizetype blank = rest.indexOf(QLatin1Char(' '));
    if (blank < 0)
        return std::nullopt;
    const QString parameters = rest.mid(blank + 1);
    const qsizetype apt = parameters.indexOf(QLatin1String("apt="));
    if (apt < 0)
        return std::nullopt;
    const qsizetype start = apt + 4;
    qsizetype end = start;
    // The value runs to a ";", a blank or the end of the line: "apt=96;rtx-time=3000" gives "96".
    while (end < parameters.size() && parameters.at(end) != QLatin1Char(';') && parameters.at(end) != QLatin1Char(' '))
        ++end;
    return parameters.mid(start, end - start);
}

// Covers every video section of the text, not just the first. Tracking the section keeps an
// attribute line under another m-line from adding its payload type.
QStringList hevcPayloadTypesInVideo(const QStringList &lines)
{
    QStringList types;
    bool inVideo = false;
    for (const QString &line : lines) {
        if (line.startsWith(QLatin1String("m="))) {
            inVideo = line.startsWith(QLatin1String("m=video"));
            continue;
        }
        if (!inVideo)
            continue;
        const auto name = encodingNameOfRtpmapLine(line);
        const auto type = payloadTypeOfAttributeLine(line);
        if (name && type) {
            const QString upper = name->toUpper();
            if (upper == QLatin1String("H265") || upper == QLatin1String("HEVC"))
                types.append(*type);
        }
    }
    return types;
}

// Runs `rewrite` over every line when the video section carries H.265; otherwise the text stays.
template <typename Rewrite>
QString rewriteWithHevcPayloads(const QString &sdp, Rewrite rewrite)
{
    const QString separator = lineSeparator(sdp);
    QStringList lines = splitLines(sdp, separator);
    const QStringList types = hevcPayloadTypesInVideo(lines);
    if (types.isEmpty())
        return sdp;
    // The rewrite also sees lines outside the video section, so it has to check the payload type
    // against this set itself.
    const QSet<QString> typeSet(types.begin(), types.end());
    for (QString &line : lines)
        rewrite(line, typeSet);
    return lines.join(separator);
}

} // namespace

QString filterVideoCodec(const QString &sdp, VideoCodec codec, bool tenBitRequested)
{
    const QString separator = lineSeparator(sdp);
    const QStringList lines = splitLines(sdp, separator);
    const QString target = targetName(codec);
    const bool hevc = isHevc(codec);

    // Offers may list thousands of payload types: membership goes through a set, the list only
    // keeps the order.
    QStringList kept;
    QSet<QString> keptSet;
    const auto keep = [&](const QString &type) {
        if (!keptSet.contains(type)) {
            keptSet.insert(type);
            kept.append(type);
        }
    };
    for (const QString &line : lines) {
        const auto type = payloadTypeOfAttributeLine(line);
        const auto name = encodingNameOfRtpmapLine(line);
        // Only rtpmap lines have both a type and an encoding name, so format and feedback lines
        // drop out here.
        if (!type || !name)
            continue;
        const QString lower = name->toLower();
        if (lower == target || (hevc && lower == QLatin1String("hevc")))
            keep(*type);
    }
    if (kept.isEmpty()) {
        if (codec == VideoCodec::h264)
            return sdp;
        // The call nests one level at most, because H.264 without a match returns the text as it
        // is. The ten-bit flag matters only for H.265, so false changes nothing.
        return filterVideoCodec(sdp, VideoCodec::h264, false);
    }

    // A second pass is needed because the codec's own types must be known before an "apt=" can be
    // matched. The dereference always finds a value: apt is set only for an "a=fmtp:" line, and
    // such a line always yields a payload type.
    for (const QString &line : lines) {
        const auto apt = associatedPayloadType(line);
        if (apt && keptSet.contains(*apt))
            keep(*payloadTypeOfAttributeLine(line));
    }

    QStringList ordered;
    if (hevc) {
        const QString profile = tenBitRequested ? QStringLiteral("profile-id=2")
                                                : QStringLiteral("profile-id=1");
        // Payload types with a format line "a=fmtp:<type> ..." that names the wanted profile.
        QSet<QString> withProfile;
        for (const QString &line : lines) {
            if (!line.startsWith(QLatin1String("a=fmtp:")) || !line.contains(profile))
                continue;
            const qsizetype blank = line.indexOf(QLatin1Char(' '), 7);
            if (blank >= 0)
                withProfile.insert(line.mid(7, blank - 7));
        }
        QStringList preferred;
        QStringList others;
        for (const QString &type : std::as_const(kept))
            (withProfile.contains(type) ? preferred : others).append(type);
        // Types of the wanted profile lead. If ten bits are requested, 96 has profile 1, 98 has
        // profile 2, and 97 and 99 are their RTX types, the order is 98 96 97 99. The sort
        // compares text, so "100" comes before "98".
        preferred.sort();
        others.sort();
        ordered = preferred + others;
    }

    QStringList out;
    out.reserve(lines.size());
    bool inVideo = false;
    for (const QString &line : lines) {
        if (line.startsWith(QLatin1String("m=video"))) {
            inVideo = true;
            const QStringList parts = mediaLineParts(line);
            // An m-line without formats stays as it is, but its section still counts as video, so
            // the attribute lines below it are filtered.
            if (parts.size() < 4) {
                out.append(line);
                continue;
            }
            QStringList rebuilt = parts.mid(0, 3);
            // H.265 writes the order worked out above; the other codecs keep the m-line's own
            // order and only lose the types not kept.
            if (hevc) {
                rebuilt += ordered;
            } else {
                for (qsizetype i = 3; i < parts.size(); ++i) {
                    if (keptSet.contains(parts.at(i)))
                        rebuilt.append(parts.at(i));
                }
            }
            out.append(rebuilt.join(QLatin1Char(' ')));
            continue;
        }
        if (line.startsWith(QLatin1String("m="))) {
            inVideo = false;
            out.append(line);
            continue;
        }
        if (inVideo) {
            const auto type = payloadTypeOfAttributeLine(line);
            // Attributes of a dropped type would describe a format the m-line no longer lists.
            // Lines without a payload type, such as "a=mid:", stay.
            if (type && !keptSet.contains(*type))
                continue;
        }
        out.append(line);
    }
    return out.join(separator);
}

QString forceHevcMainTier(const QString &sdp)
{
    return rewriteWithHevcPayloads(sdp, [](QString &line, const QSet<QString> &types) {
        if (!line.startsWith(QLatin1String("a=fmtp:")))
            return;
        const QString first = line.mid(7).split(QLatin1Char(' '), Qt::SkipEmptyParts).value(0);
        // Another codec's format line may carry the same parameter text, so only H.265 payload
        // types are touched.
        if (types.contains(first))
            line.replace(QLatin1String("tier-flag=1"), QLatin1String("tier-flag=0"), Qt::CaseInsensitive);
    });
}

const QMap<int, int> &hevcLevelCeilings()
{
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid.
    static const QMap<int, int> ceilings{{1, 183}, {2, 153}};
    return ceilings;
}

QString clampHevcLevels(const QString &sdp)
{
    return rewriteWithHevcPayloads(sdp, [](QString &line, const QSet<QString> &types) {
        line = clampHevcLevelInFmtpLine(line, types, hevcLevelCeilings());
    });
}

QString clampHevcLevelInFmtpLine(const QString &line, const QSet<QString> &payloadTypes,
                                 const QMap<int, int> &ceilings)
{
    if (!line.startsWith(QLatin1String("a=fmtp:")))
        return line;
    const QStringList fields = line.mid(7).split(QLatin1Char(' '));
    if (!payloadTypes.contains(fields.value(0)))
        return line;
    const QString parameters = fields.mid(1).join(QLatin1Char(' '));
    static const QRegularExpression profileExpression(QStringLiteral("profile-id=(\\d+)"));
    static const QRegularExpression levelExpression(QStringLiteral("level-id=(\\d+)"));
    const auto profileMatch = profileExpression.match(parameters);
    const auto levelMatch = levelExpression.match(parameters);
    // The ceiling depends on the profile, so a line that lacks either number cannot be judged and
    // stays.
    if (!profileMatch.hasMatch() || !levelMatch.hasMatch())
        return line;
    const int profile = profileMatch.captured(1).toInt(); // overflow gives 0, as unparsable
    const int level = levelMatch.captured(1).toInt();
    const auto ceiling = ceilings.constFind(profile);
    // Profile 1 with level 186 exceeds 183 and becomes 183; profile 2 with level 156 becomes 153,
    // while level 120 stays in both. A profile without a ceiling is left alone.
    if (ceiling == ceilings.cend() || *ceiling >= level)
        return line;
    QString clamped = line;
    clamped.replace(QStringLiteral("level-id=") + QString::number(level),
                    QStringLiteral("level-id=") + QString::number(*ceiling), Qt::CaseInsensitive);
    return clamped;
}

} // namespace veltrana::sdp
