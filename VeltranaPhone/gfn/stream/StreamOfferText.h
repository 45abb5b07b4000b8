#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace veltrana {

// An IPv4 address in dotted form, or a host whose first label is four dash-separated numbers
// ("10-1-2-3.example" gives 10.1.2.3); none for anything else. No range check, as the server's
// own names never need one.
[[nodiscard]] std::optional<QString> serverIPv4Address(const QString &text);

// The offer's placeholder addresses (0.0.0.0 and 127.0.0.1 in connection lines and candidates)
// replaced by the server's real one.
[[nodiscard]] QString replacingPlaceholderIPs(const QString &sdp, const QString &address);

// "ri.partialReliableThresholdMs" of the offer, clamped to 1...65535; none without the attribute.
[[nodiscard]] std::optional<int> partialReliableThresholdMs(const QString &offer);

// The port of the first "m=" line whose port is above 9 (9 is the discard placeholder); 0 without one.
[[nodiscard]] int offerMediaPort(const QString &offer);

// The server's host candidates, in the order they are added: every address (media address, then
// the resolved ones, then the connected host, without repeats) with every port (media port, then
// the offer's port; equal ports are kept twice), numbered from 1.
struct ServerCandidatePlan
{
    QStringList addresses;
    QList<int> ports;
    [[nodiscard]] QStringList candidates() const;
};
[[nodiscard]] ServerCandidatePlan serverCandidatePlan(const std::optional<QString> &mediaAddress, int mediaPort,
                                                      const QStringList &resolvedIPs, const QString &connectedHost,
                                                      int offerPort);

// The answer's H.265 lines for the log: rtpmap lines naming H265 and fmtp lines with a profile-id,
// joined by a space; "none" when there are none.
[[nodiscard]] QString answerH265Summary(const QString &answer);

// The server zone's short label: the zone URL's host (or the text), its first label, without an
// "np-" prefix, upper-cased ("https://np-ams-04.example/" gives AMS-04).
[[nodiscard]] QString zoneLabel(const QString &zone);

} // namespace veltrana
