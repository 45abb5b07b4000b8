/*
 * Plain string helpers that cut a session description into lines and read single fields from them;
 * joining the split lines with the separator they were split by gives back the untouched text
 * exactly.
 */
#include "VeltranaPhone/gfn/stream/SdpLines.h"

namespace veltrana::sdp {

QString lineSeparator(const QString &text)
{
    return text.contains(QLatin1String("\r\n")) ? QStringLiteral("\r\n") : QStringLiteral("\n");
}

QStringList splitLines(const QString &text, const QString &separator)
{
    return text.split(separator);
}

std::optional<QString> payloadTypeOfAttributeLine(const QString &line)
{
    for (const QLatin1String prefix :
         {QLatin1String("a=rtpmap:"), QLatin1String("a=fmtp:"), QLatin1String("a=rtcp-fb:")}) {
        if (!line.startsWith(prefix))
            continue;
        // "a=fmtp:96 apt=97" gives "96"; without a blank, everything after the prefix counts as
        // the type.
        const QString rest = line.mid(prefix.size());
        const qsizetype blank = rest.indexOf(QLatin1Char(' '));
        return blank < 0 ? rest : rest.left(blank);
    }
    return std::nullopt;
}

std::optional<QString> encodingNameOfRtpmapLine(const QString &line)
{
    if (!line.startsWith(QLatin1String("a=rtpmap:")))
        return std::nullopt;
    const QStringList fields =
        line.mid(9).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // "a=rtpmap:96 H264/90000" has the fields "96" and "H264/90000" and gives "H264"; a line with
    // the type alone has no encoding.
    if (fields.size() < 2)
        return std::nullopt;
    return fields.at(1).section(QLatin1Char('/'), 0, 0);
}

QStringList mediaLineParts(const QString &line)
{
    return line.split(QLatin1Char(' '));
}

bool isDottedQuadIPv4(const QString &address)
{
    const QStringList octets = address.split(QLatin1Char('.'));
    if (octets.size() != 4)
        return false;
    for (const QString &octet : octets) {
        if (octet.isEmpty() || octet.size() > 3)
            return false;
        for (const QChar c : octet) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
        }
        // At most three digits are left here, so toInt() cannot fail; "256" stops at this test.
        if (octet.toInt() > 255)
            return false;
    }
    return true;
}

} // namespace veltrana::sdp
