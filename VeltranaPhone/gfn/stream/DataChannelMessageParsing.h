#pragma once

#include <QByteArray>

#include <optional>

namespace veltrana {

// The game's frame rate from a "stats_channel" report (a leading 3 is a framing byte that is
// dropped); none for anything short, unframed or out of 0 ≤ fps < 1000.
[[nodiscard]] std::optional<double> parseGameFrameRateReport(const QByteArray &message);

// The input protocol version of the server's handshake on the input channel: 0e 02 followed by
// the version (2 when it is missing), or 0e and any other byte, read as one little-endian word.
// None for messages that are no handshake.
[[nodiscard]] std::optional<int> parseInputHandshakeVersion(const QByteArray &message);

// "gameSessionHdrMode": {"hdrMode": n} of a control message.
[[nodiscard]] std::optional<int> parseGameSessionHdrMode(const QByteArray &message);
// Whether a control message carries "exitMessage", whatever its value.
[[nodiscard]] bool hasExitMessage(const QByteArray &message);

} // namespace veltrana
