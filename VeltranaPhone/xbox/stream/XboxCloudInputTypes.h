#pragma once

#include "VeltranaPhone/model/RawValueEnum.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace veltrana::xbox {

// What became of one send on a data channel.
enum class XboxCloudDataSendDisposition : quint8 { accepted, channelUnavailable, backpressured, payloadTooLarge, rejected };

// The data channels input, control and message traffic go out on; called from the input queue.
struct XboxCloudInputDataSink
{
    using Send = std::function<XboxCloudDataSendDisposition(const QByteArray &)>;
    Send sendInput;
    Send sendReliableInput;
    Send sendUnreliableInput;
    Send sendControl;
    Send sendMessage;
};

// The screen the stream is shown on, as the message channel announces it.
struct XboxCloudDisplayDimensions
{
    qint64 preferredWidth = 0;
    qint64 preferredHeight = 0;
    double pixelDensity = 0;

    // Width and height 1...16384, a finite density of 0.1...16.
    [[nodiscard]] bool isAccepted() const;

    friend bool operator==(const XboxCloudDisplayDimensions &, const XboxCloudDisplayDimensions &) = default;
};

struct XboxCloudMessageDimensionsSendState
{
    XboxCloudDisplayDimensions current;
    std::optional<XboxCloudDisplayDimensions> lastAccepted;
    bool didAcceptForChannel = false;

    friend bool operator==(const XboxCloudMessageDimensionsSendState &,
                           const XboxCloudMessageDimensionsSendState &) = default;
};

struct XboxCloudControlSendState
{
    bool isOpen = false;
    bool didSendAuthorization = false;
    bool didSendResolutionUpdate = false;

    friend bool operator==(const XboxCloudControlSendState &, const XboxCloudControlSendState &) = default;
};

// Inbound messages waiting for the input queue; the one piece of worker state other threads touch.
struct XboxCloudInboundMessageBudget
{
    static constexpr qint64 capacity = 128;

    qint64 pendingCount = 0;
    bool hasPendingHandshake = false;
    std::optional<std::uint64_t> activeGeneration;

    friend bool operator==(const XboxCloudInboundMessageBudget &, const XboxCloudInboundMessageBudget &) = default;
};

struct XboxCloudOverlayGestureState
{
    std::optional<std::uint64_t> startedAtNanoseconds;
    bool didTrigger = false;

    friend bool operator==(const XboxCloudOverlayGestureState &, const XboxCloudOverlayGestureState &) = default;
};

struct XboxCloudOverlayInputSequence
{
    XboxCloudOverlayGestureState gesture;
    std::uint64_t replaySequence = 0;
    std::optional<std::uint64_t> activeReplayToken;

    friend bool operator==(const XboxCloudOverlayInputSequence &, const XboxCloudOverlayInputSequence &) = default;
};

// The "gamepadChanged" control message announcing a controller position as taken or vacated:
// {"message":"gamepadChanged","gamepadIndex":N,"wasAdded":B}, keys in that order. None when it
// cannot be encoded.
[[nodiscard]] std::optional<QByteArray> gamepadChangedMessage(quint8 gamepadIndex, bool wasAdded);

enum class XboxCloudGamepadChangedKey : quint8 { message, gamepadIndex, wasAdded };

} // namespace veltrana::xbox

namespace veltrana {

template <>
struct RawValueTable<xbox::XboxCloudGamepadChangedKey>
{
    using E = xbox::XboxCloudGamepadChangedKey;
    static constexpr std::array<std::pair<E, std::u16string_view>, 3> cases{{
        {E::message, u"message"},
        {E::gamepadIndex, u"gamepadIndex"},
        {E::wasAdded, u"wasAdded"},
    }};
};

} // namespace veltrana

namespace veltrana::xbox {

[[nodiscard]] inline QString rawValue(XboxCloudGamepadChangedKey key)
{
    return veltrana::rawValue(key);
}
// Exact matches only.
[[nodiscard]] inline std::optional<XboxCloudGamepadChangedKey> gamepadChangedKeyFromRawValue(const QString &raw)
{
    return veltrana::fromRawValue<XboxCloudGamepadChangedKey>(raw);
}

} // namespace veltrana::xbox
