#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// Line-level helpers for rewriting session descriptions without disturbing what they leave alone.
namespace veltrana::sdp {

// "\r\n" when the text holds it anywhere, "\n" otherwise; rewriting keeps the text's own form.
[[nodiscard]] QString lineSeparator(const QString &text);
// Split at every separator; empty lines stay, so a trailing separator gives a last empty line.
[[nodiscard]] QStringList splitLines(const QString &text, const QString &separator);

// The payload type of an "a=rtpmap:", "a=fmtp:" or "a=rtcp-fb:" line (a wildcard "*" counts).
[[nodiscard]] std::optional<QString> payloadTypeOfAttributeLine(const QString &line);
// The encoding of an "a=rtpmap:" line: the second blank-separated field up to its "/".
[[nodiscard]] std::optional<QString> encodingNameOfRtpmapLine(const QString &line);
// Media, port and protocol, then the formats.
[[nodiscard]] QStringList mediaLineParts(const QString &line);

// Four decimal octets 0–255 and nothing else: what may be written into a description as an IPv4
// address, so a malformed server address cannot inject text into the SDP.
[[nodiscard]] bool isDottedQuadIPv4(const QString &address);

} // namespace veltrana::sdp
