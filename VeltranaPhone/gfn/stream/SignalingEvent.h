#pragma once

#include <QString>

#include <optional>
#include <variant>

namespace veltrana {

namespace signaling_event {
struct Disconnected
{
    QString reason;
    bool operator==(const Disconnected &) const = default;
};
struct Offer
{
    QString sdp;
    std::optional<QString> nvstSdp;
    bool operator==(const Offer &) const = default;
};
struct RemoteICE
{
    QString candidate;
    std::optional<QString> sdpMid;
    std::optional<qint64> sdpMLineIndex;
    bool operator==(const RemoteICE &) const = default;
};
struct Log
{
    QString text;
    bool operator==(const Log &) const = default;
};
// Belongs to the event type for the controller's sake; the client itself never sends it.
struct Error
{
    QString text;
    bool operator==(const Error &) const = default;
};
struct Connected
{
    bool operator==(const Connected &) const = default;
};
} // namespace signaling_event

// What the signaling client tells the stream controller, on the main thread.
using SignalingEvent = std::variant<signaling_event::Disconnected, signaling_event::Offer,
                                    signaling_event::RemoteICE, signaling_event::Log,
                                    signaling_event::Error, signaling_event::Connected>;

} // namespace veltrana
