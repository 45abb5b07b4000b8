/*
 * Holds the fixed facts about the six data channels (names, labels, subprotocols, delivery
 * settings, inbound size limits) and builds the transport errors with their user-facing texts.
 * Name and label look-ups walk the list of kinds and compare against the same functions that
 * produce the strings, so both directions agree. A new kind has to be added to that list and to
 * each switch, or the look-ups will not find it.
 */
#include "VeltranaPhone/xbox/session/XboxCloudDataChannelTable.h"

namespace veltrana::xbox {

using Kind = XboxCloudDataChannelKind;

const std::vector<XboxCloudDataChannelKind> &allDataChannelKinds()
{
    static const std::vector<Kind> kinds{Kind::chat,  Kind::control,         Kind::message,
                                         Kind::input, Kind::unreliableInput, Kind::reliableInput};
    return kinds;
}

QString rawValue(XboxCloudDataChannelKind kind)
{
    switch (kind) {
    case Kind::chat:
        return QStringLiteral("chat");
    case Kind::control:
        return QStringLiteral("control");
    case Kind::message:
        return QStringLiteral("message");
    case Kind::input:
        return QStringLiteral("input");
    case Kind::unreliableInput:
        return QStringLiteral("unreliableInput");
    case Kind::reliableInput:
        return QStringLiteral("reliableInput");
    }
    // Reached only by a value outside the enumeration, which gets an empty name.
    return {};
}

// The label is the raw name in lower case, so `unreliableInput` becomes "unreliableinput". The
// descriptors below spell their labels out and must match this.
QString channelLabel(XboxCloudDataChannelKind kind)
{
    return rawValue(kind).toLower();
}

std::optional<XboxCloudDataChannelKind> dataChannelKindFromRawValue(const QString &raw)
{
    for (const Kind kind : allDataChannelKinds())
        if (rawValue(kind) == raw)
            return kind;
    return std::nullopt;
}

// Compares with the lower-case form: "reliableinput" is found here, whereas "reliableInput" is
// found only by the raw-value look-up.
std::optional<XboxCloudDataChannelKind> dataChannelKindFromLabel(const QString &label)
{
    for (const Kind kind : allDataChannelKinds())
        if (channelLabel(kind) == label)
            return kind;
    return std::nullopt;
}

// Limits are in bytes: 256 KiB for chat, 64 KiB for control and message, and 4 KiB for the input
// channels. An unknown kind gets 0.
qint64 maximumInboundMessageBytes(XboxCloudDataChannelKind kind)
{
    switch (kind) {
    case Kind::chat:
        return 262144;
    case Kind::control:
    case Kind::message:
        return 65536;
    case Kind::input:
    case Kind::unreliableInput:
    case Kind::reliableInput:
        return 4096;
    }
    return 0;
}

const std::vector<XboxCloudDataChannelDescriptor> &XboxCloudDataChannelDescriptor::standardChannels()
{
    // The unreliable input channel is the only unordered one, and its 0 is a real value: a lost
    // message is not sent again. An empty optional means no retransmit limit is set.
    static const std::vector<XboxCloudDataChannelDescriptor> channels{
        {Kind::chat, QStringLiteral("chat"), QStringLiteral("chatV1"), true, std::nullopt},
        {Kind::control, QStringLiteral("control"), QStringLiteral("controlV1"), true, std::nullopt},
        {Kind::message, QStringLiteral("message"), QStringLiteral("messageV1"), true, std::nullopt},
        {Kind::input, QStringLiteral("input"), QStringLiteral("1.0"), true, std::nullopt},
        {Kind::unreliableInput, QStringLiteral("unreliableinput"), QStringLiteral("2.0"), false, 0},
        {Kind::reliableInput, QStringLiteral("reliableinput"), QStringLiteral("2.0"), true, std::nullopt},
    };
    return channels;
}

std::vector<XboxCloudDataChannelKind> XboxCloudInputTransportMode::requiredChannels() const
{
    // Inside this member `Kind` is the struct's own enumeration, not the file's alias, which is
    // why the channel kinds are written with their full type name.
    if (kind == Kind::legacy)
        return {XboxCloudDataChannelKind::input};
    return {XboxCloudDataChannelKind::unreliableInput, XboxCloudDataChannelKind::reliableInput};
}

namespace {

// Gives the text for kinds that need no detail. The four kinds with a name or version in their
// text reach the default and get an empty string, so they must be made through the factories
// below.
QString transportErrorText(XboxCloudWebRTCTransportError::Kind kind)
{
    using K = XboxCloudWebRTCTransportError::Kind;
    switch (kind) {
    case K::invalidSTUNConfiguration:
        return QStringLiteral("Xbox Cloud returned an invalid media relay configuration.");
    case K::unableToCreatePeer:
        return QStringLiteral("Veltrana could not create the Xbox Cloud media connection.");
    case K::unableToCreateOffer:
        return QStringLiteral("Veltrana could not create the Xbox Cloud media offer.");
    case K::missingInputTransport:
        return QStringLiteral("Xbox Cloud did not provide a supported input channel.");
    case K::noLocalICECandidates:
        return QStringLiteral("Veltrana could not find a network path to Xbox Cloud.");
    case K::tooManyICECandidates:
        return QStringLiteral("Xbox Cloud media negotiation returned too many network candidates.");
    case K::invalidICECandidate:
        return QStringLiteral("Xbox Cloud media negotiation returned an invalid network candidate.");
    case K::iceGatheringTimedOut:
        return QStringLiteral("Veltrana timed out while finding a network path to Xbox Cloud.");
    case K::dataPayloadTooLarge:
        return QStringLiteral("The Xbox Cloud channel payload is too large.");
    default:
        return {};
    }
}

} // namespace

XboxCloudWebRTCTransportError::XboxCloudWebRTCTransportError(Kind kind)
    : XboxCloudWebRTCTransportError(kind, transportErrorText(kind), {}, 0)
{
}

// The other constructor and the factories all end here, so the text, kind and details are set
// together.
XboxCloudWebRTCTransportError::XboxCloudWebRTCTransportError(Kind kind, QString text, QString name, qint64 version)
    : Error(std::move(text)), m_kind(kind), m_name(std::move(name)), m_version(version)
{
}

// The media word goes into the text and is also kept as the name, so callers can read it without
// parsing the message. The channel and step factories do the same.
XboxCloudWebRTCTransportError XboxCloudWebRTCTransportError::unableToCreateTransceiver(const QString &media)
{
    return {Kind::unableToCreateTransceiver, QStringLiteral("Veltrana could not create the Xbox Cloud %1 stream.").arg(media),
            media, 0};
}

XboxCloudWebRTCTransportError XboxCloudWebRTCTransportError::unableToCreateDataChannel(const QString &channel)
{
    return {Kind::unableToCreateDataChannel,
            QStringLiteral("Veltrana could not create the Xbox Cloud %1 channel.").arg(channel), channel, 0};
}

XboxCloudWebRTCTransportError XboxCloudWebRTCTransportError::peerOperationFailed(const QString &step)
{
    return {Kind::peerOperationFailed, QStringLiteral("The Xbox Cloud media connection failed while %1.").arg(step),
            step, 0};
}

// The only factory that fills the version; its name stays empty.
XboxCloudWebRTCTransportError XboxCloudWebRTCTransportError::unsupportedInputVersion(qint64 version)
{
    return {Kind::unsupportedInputVersion,
            QStringLiteral("Xbox Cloud selected unsupported input protocol version %1.").arg(version), {}, version};
}

} // namespace veltrana::xbox
