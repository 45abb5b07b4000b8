#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

namespace veltrana {

// A peer the signaling server announces; possibly our own registration echoed back.
struct SignalingPeerInfo
{
    qint64 id = 0;
    std::optional<QString> name;

    bool operator==(const SignalingPeerInfo &) const = default;
};

struct SignalingOfferPayload
{
    QString sdp;
    std::optional<QString> nvstSdp;

    bool operator==(const SignalingOfferPayload &) const = default;
};

struct SignalingIcePayload
{
    QString candidate;
    std::optional<QString> sdpMid;
    std::optional<qint64> sdpMLineIndex;

    bool operator==(const SignalingIcePayload &) const = default;
};

// An inner object we do not act on, kept so that it can be logged by its keys.
struct SignalingUnknownPayload
{
    std::optional<QString> type;
    QStringList keys; // ascending by code point

    bool operator==(const SignalingUnknownPayload &) const = default;
};

using SignalingPeerPayload =
    std::variant<SignalingOfferPayload, SignalingIcePayload, SignalingUnknownPayload>;

struct DecodedSignalingMessage
{
    std::optional<SignalingPeerInfo> peerInfo;
    std::optional<qint64> acknowledgementId;
    bool heartbeat = false;
    std::optional<qint64> peerFrom;
    std::optional<SignalingPeerPayload> payload;

    bool operator==(const DecodedSignalingMessage &) const = default;
};

} // namespace veltrana
