#pragma once

#include "VeltranaPhone/gfn/stream/SignalingMessageCodecError.h"
#include "VeltranaPhone/gfn/stream/SignalingMessages.h"

#include <QByteArray>
#include <QJsonObject>

// The JSON wire format of the GFN signaling server: one compact JSON object per text frame.
namespace veltrana {

// {"ackid":…,"peer_msg":{"from":…,"msg":"<payload as JSON text>","to":…}}, keys ascending at
// every level. Throws SignalingMessageCodecError (invalidUTF8) when the payload cannot be
// written as UTF-8 JSON.
[[nodiscard]] QByteArray encodePeerMessage(const QJsonObject &payload, qint64 from, qint64 to,
                                           qint64 ackid);

// The phone's registration as a peer ("peer_info" with all eight keys).
[[nodiscard]] QByteArray encodeRegistration(qint64 ackid, qint64 peerId, const QString &peerName,
                                            const QString &resolution);
[[nodiscard]] QByteArray encodeAcknowledgement(qint64 ackid);
[[nodiscard]] QByteArray encodeHeartbeat();

// Reads one received text. Any broken member rejects the whole message: nothing partial comes back.
// Throws SignalingMessageCodecError.
[[nodiscard]] DecodedSignalingMessage decodeSignalingMessage(const QString &text);

} // namespace veltrana
