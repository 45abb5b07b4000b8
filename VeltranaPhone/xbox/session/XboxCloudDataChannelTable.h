/*
 * Declares the data channel kinds, the descriptor used to open each channel, the choice of input
 * transport and the error type for the media connection. A transport mode names the channel kinds
 * it needs, and the descriptors say how those channels are set up. The types are plain values
 * compared by content, so copies can be passed around freely.
 */
#pragma once

#include "VeltranaPhone/core/Errors.h"

#include <QString>

#include <optional>
#include <vector>

namespace veltrana::xbox {

enum class XboxCloudDataChannelKind : quint8 { chat, control, message, input, unreliableInput, reliableInput };

[[nodiscard]] const std::vector<XboxCloudDataChannelKind> &allDataChannelKinds();
[[nodiscard]] QString rawValue(XboxCloudDataChannelKind kind);
// The raw name in lower case, as used for a descriptor's label.
[[nodiscard]] QString channelLabel(XboxCloudDataChannelKind kind);
// Exact, case-sensitive matches only.
[[nodiscard]] std::optional<XboxCloudDataChannelKind> dataChannelKindFromRawValue(const QString &raw);
[[nodiscard]] std::optional<XboxCloudDataChannelKind> dataChannelKindFromLabel(const QString &label);
// Larger inbound messages are dropped without notice.
[[nodiscard]] qint64 maximumInboundMessageBytes(XboxCloudDataChannelKind kind);

struct XboxCloudDataChannelDescriptor
{
    XboxCloudDataChannelKind kind = XboxCloudDataChannelKind::chat;
    QString label;
    QString subprotocol;
    // With ordering on and no retransmit limit, a channel is fully reliable, which is what a
    // default descriptor describes.
    bool isOrdered = true;
    // Present only for a partially reliable channel.
    std::optional<qint64> maximumRetransmits;

    // The six channels the client opens, built once per process.
    [[nodiscard]] static const std::vector<XboxCloudDataChannelDescriptor> &standardChannels();

    friend bool operator==(const XboxCloudDataChannelDescriptor &, const XboxCloudDataChannelDescriptor &) = default;
};

// How controller input travels: the legacy input channel, or the reliable and unreliable pair.
struct XboxCloudInputTransportMode
{
    // Selects which version fields below carry meaning; the factories leave the others at 0, so
    // two values of the same mode compare equal when their relevant versions do.
    enum class Kind { legacy, unreliable };

    Kind kind = Kind::legacy;
    qint64 inputVersion = 0; // legacy
    qint64 reliableInputVersion = 0; // unreliable
    qint64 unreliableInputVersion = 0; // unreliable

    [[nodiscard]] static XboxCloudInputTransportMode legacy(qint64 input) { return {Kind::legacy, input, 0, 0}; }
    // The reliable version comes first here, while `requiredChannels` lists the unreliable channel
    // first. Both arguments are plain integers, so the compiler will not catch a swap.
    [[nodiscard]] static XboxCloudInputTransportMode unreliable(qint64 reliable, qint64 unreliableVersion)
    {
        return {Kind::unreliable, 0, reliable, unreliableVersion};
    }
    // The channels that must be open for the stream to count as ready.
    [[nodiscard]] std::vector<XboxCloudDataChannelKind> requiredChannels() const;

    friend bool operator==(const XboxCloudInputTransportMode &, const XboxCloudInputTransportMode &) = default;
};

class XboxCloudWebRTCTransportError : public Error
{
public:
    // The first four kinds carry a detail and have a factory each; the rest are built from the
    // kind alone.
    enum class Kind {
        unableToCreateTransceiver,
        unableToCreateDataChannel,
        peerOperationFailed,
        unsupportedInputVersion,
        invalidSTUNConfiguration,
        unableToCreatePeer,
        unableToCreateOffer,
        missingInputTransport,
        noLocalICECandidates,
        tooManyICECandidates,
        invalidICECandidate,
        iceGatheringTimedOut,
        dataPayloadTooLarge,
    };

    // Meant for kinds without a detail; one of the first four would get an empty text here.
    explicit XboxCloudWebRTCTransportError(Kind kind);
    static XboxCloudWebRTCTransportError unableToCreateTransceiver(const QString &media);
    static XboxCloudWebRTCTransportError unableToCreateDataChannel(const QString &channel);
    static XboxCloudWebRTCTransportError peerOperationFailed(const QString &step);
    static XboxCloudWebRTCTransportError unsupportedInputVersion(qint64 version);

    [[nodiscard]] Kind kind() const noexcept { return m_kind; }
    // The media, channel or failed step given to the factory, and empty for the other kinds.
    [[nodiscard]] const QString &name() const noexcept { return m_name; }
    // The rejected version for `unsupportedInputVersion`, and 0 for the other kinds.
    [[nodiscard]] qint64 version() const noexcept { return m_version; }

    // The text is left out, since it follows from the three compared fields.
    friend bool operator==(const XboxCloudWebRTCTransportError &a, const XboxCloudWebRTCTransportError &b)
    {
        return a.m_kind == b.m_kind && a.m_name == b.m_name && a.m_version == b.m_version;
    }

private:
    // Private, so outside code cannot pair a kind with an unrelated text.
    XboxCloudWebRTCTransportError(Kind kind, QString text, QString name, qint64 version);

    Kind m_kind;
    QString m_name;
    qint64 m_version = 0;
};

} // namespace veltrana::xbox
