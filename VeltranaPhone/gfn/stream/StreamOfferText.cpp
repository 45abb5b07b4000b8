/*
 * Reads, rewrites and sums up session description text, and plans the server's candidate lines.
 * The functions work on their arguments alone and share no state. A caller can feed the results of
 * serverIPv4Address and offerMediaPort to serverCandidatePlan, which leaves out exactly their
 * "none" values, nullopt and 0. The plan it returns is plain data until candidates() turns it into
 * text.
 */
#include "VeltranaPhone/gfn/stream/StreamOfferText.h"

#include <QRegularExpression>
#include <QUrl>

namespace veltrana {

namespace {

// Only the success flag counts: an empty part or one too large for 64 bits fails, while 999
// passes.
bool isDecimalInteger(const QString &part)
{
    bool ok = false;
    (void)part.toLongLong(&ok, 10);
    return ok;
}

bool allDecimal(const QStringList &parts)
{
    return std::all_of(parts.begin(), parts.end(), isDecimalInteger);
}

} // namespace

std::optional<QString> serverIPv4Address(const QString &text)
{
    const QStringList dotted = text.split(QLatin1Char('.'));
    if (dotted.size() == 4 && allDecimal(dotted))
        return text;
    // split() returns at least one element, so first() is valid even for an empty text.
    const QStringList dashed = dotted.first().split(QLatin1Char('-'));
    if (dashed.size() == 4 && allDecimal(dashed))
        return dashed.join(QLatin1Char('.'));
    return std::nullopt;
}

QString replacingPlaceholderIPs(const QString &sdp, const QString &address)
{
    QString result = sdp;
    // A connection line ends with its address, so the blank-delimited patterns below would miss
    // it; it needs patterns of its own.
    result.replace(QStringLiteral("c=IN IP4 0.0.0.0"), QStringLiteral("c=IN IP4 ") + address);
    result.replace(QStringLiteral("c=IN IP4 127.0.0.1"), QStringLiteral("c=IN IP4 ") + address);
    result.replace(QStringLiteral(" 0.0.0.0 "), QLatin1Char(' ') + address + QLatin1Char(' '));
    result.replace(QStringLiteral(" 127.0.0.1 "), QLatin1Char(' ') + address + QLatin1Char(' '));
    return result;
}

std::optional<int> partialReliableThresholdMs(const QString &offer)
{
    static const QRegularExpression attribute(QStringLiteral("ri\\.partialReliableThresholdMs[: ]+(\\d+)"));
    static const QRegularExpression digits(QStringLiteral("\\d+"));
    const auto match = attribute.match(offer);
    if (!match.hasMatch())
        return std::nullopt;
    // The attribute's name holds no digits, so the first run of digits in the whole match is its
    // value.
    const auto number = digits.match(match.captured(0));
    if (!number.hasMatch())
        return std::nullopt;
    bool ok = false;
    const qlonglong value = number.captured(0).toLongLong(&ok, 10);
    // A number beyond 64 bits counts as no attribute instead of being clamped; 70000 still gives
    // 65535, and 0 gives 1.
    if (!ok)
        return std::nullopt;
    return int(std::clamp<qlonglong>(value, 1, 65535));
}

int offerMediaPort(const QString &offer)
{
    for (const QString &line : offer.split(QStringLiteral("\r\n"))) {
        if (!line.startsWith(QLatin1String("m=")))
            continue;
        const QStringList parts = line.split(QLatin1Char(' '));
        if (parts.size() < 2)
            continue;
        bool ok = false;
        const int port = parts[1].toInt(&ok, 10);
        // With "m=audio 9 ..." before "m=video 49005 ...", the first line is passed over and 49005
        // is returned.
        if (ok && port > 9)
            return port;
    }
    return 0;
}

ServerCandidatePlan serverCandidatePlan(const std::optional<QString> &mediaAddress, int mediaPort,
                                        const QStringList &resolvedIPs, const QString &connectedHost,
                                        int offerPort)
{
    ServerCandidatePlan plan;
    if (mediaAddress)
        plan.addresses.append(*mediaAddress);
    for (const QString &ip : resolvedIPs)
        if (!plan.addresses.contains(ip))
            plan.addresses.append(ip);
    if (!connectedHost.isEmpty() && !plan.addresses.contains(connectedHost))
        plan.addresses.append(connectedHost);
    // A port of 0 means none was found. Without any port the plan yields no candidates, however
    // many addresses it has.
    if (mediaPort > 0)
        plan.ports.append(mediaPort);
    if (offerPort > 0)
        plan.ports.append(offerPort);
    return plan;
}

QStringList ServerCandidatePlan::candidates() const
{
    QStringList result;
    int number = 0;
    // Addresses A and B with ports 5000 and 6000 give 1 for A 5000, 2 for A 6000, 3 for B 5000 and
    // 4 for B 6000.
    for (const QString &address : addresses)
        for (int port : ports)
            result.append(QStringLiteral("candidate:%1 1 UDP 2130706431 %2 %3 typ host")
                              .arg(++number)
                              .arg(address)
                              .arg(port));
    return result;
}

QString answerH265Summary(const QString &answer)
{
    QStringList lines;
    for (const QString &line : answer.split(QStringLiteral("\r\n"))) {
        // H.264's "profile-level-id" does not contain "profile-id", so its fmtp lines stay out.
        if ((line.startsWith(QLatin1String("a=rtpmap:")) && line.contains(QLatin1String("H265")))
            || (line.startsWith(QLatin1String("a=fmtp:")) && line.contains(QLatin1String("profile-id"))))
            lines.append(line);
    }
    return lines.isEmpty() ? QStringLiteral("none") : lines.join(QLatin1Char(' '));
}

QString zoneLabel(const QString &zone)
{
    if (zone.isEmpty())
        return {};
    const QUrl url(zone);
    // A bare name such as "np-ams-04.example" parses as a URL with a path but no host, so the text
    // itself is used.
    QString host = url.isValid() && !url.host().isEmpty() ? url.host() : zone;
    QString first = host.split(QLatin1Char('.')).first();
    if (first.toLower().startsWith(QLatin1String("np-")))
        first = first.mid(3);
    return first.toUpper();
}

} // namespace veltrana
