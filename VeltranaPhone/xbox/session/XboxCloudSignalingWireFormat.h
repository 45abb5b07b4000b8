#pragma once

#include "VeltranaPhone/xbox/session/XboxCloudDataChannelTable.h"
#include "VeltranaPhone/xbox/session/XboxCloudSDPConfiguration.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

// The documents of the Xbox signalling exchange. Every failure here is
// XboxCloudSignalingError(invalidPayload) unless a function says otherwise.
namespace veltrana::xbox {

inline constexpr qsizetype maximumSignalingBodyBytes = 2097152;
inline constexpr qsizetype maximumCandidateBytes = 16384;
inline constexpr qsizetype maximumCandidateCount = 64;
inline const QString endOfCandidatesMarker = QStringLiteral("a=end-of-candidates");

struct XboxCloudICECandidate
{
    QString candidate;
    std::optional<QString> sdpMid;
    std::optional<qint64> sdpMLineIndex;
    std::optional<QString> routingPreference;

    // Compact, absent fields left out.
    [[nodiscard]] QByteArray encode() const;
    // Throws JSONDecodeError.
    [[nodiscard]] static XboxCloudICECandidate fromJson(const QJsonObject &object);
    friend bool operator==(const XboxCloudICECandidate &, const XboxCloudICECandidate &) = default;
};

struct XboxCloudSDPAnswer
{
    QString status;
    QString sdpType;
    QString sdp;
    std::optional<qint64> chatStream;
    std::optional<qint64> control;
    std::optional<qint64> input;
    std::optional<qint64> unreliableinput;
    std::optional<qint64> reliableinput;
    std::optional<qint64> message;
    std::optional<qint64> chat;

    [[nodiscard]] QByteArray encode() const;
    // Throws JSONDecodeError.
    [[nodiscard]] static XboxCloudSDPAnswer fromJson(const QJsonObject &object);

    // Keeps the channel versions that lie in both the offered range and the range of the
    // production profile, choosing the input mode; throws XboxCloudSignalingError(invalidPayload)
    // for a wrong status, type or empty SDP, or XboxCloudWebRTCTransportError for the input.
    [[nodiscard]] XboxCloudSDPAnswer validated(const XboxCloudSDPConfiguration &offered) const;
    // Throws XboxCloudWebRTCTransportError(unsupportedInputVersion / missingInputTransport).
    [[nodiscard]] XboxCloudInputTransportMode inputTransportMode(const XboxCloudSDPConfiguration &offered) const;

    friend bool operator==(const XboxCloudSDPAnswer &, const XboxCloudSDPAnswer &) = default;
};

[[nodiscard]] QByteArray encodeSDPOfferEnvelope(qint64 requestId, const QString &sdp, const QString &correlationVector,
                                                const XboxCloudSDPConfiguration &configuration);
// 1 to 64 candidates; the end-of-candidates marker goes as the bare text.
[[nodiscard]] QByteArray encodeICEEnvelope(const QList<XboxCloudICECandidate> &candidates);
// The payload inside an exchange reply: a string's bytes, or an object's or array's JSON.
[[nodiscard]] QByteArray exchangeReplyPayload(const QByteArray &body);
// Decodes the answer and checks status "success", type "answer" and a non-empty SDP; a failed
// check throws XboxCloudSignalingError::rejected with the received status.
[[nodiscard]] XboxCloudSDPAnswer acceptedAnswer(const QByteArray &payload);
[[nodiscard]] QList<XboxCloudICECandidate> decodeRemoteCandidates(const QByteArray &payload);
[[nodiscard]] QList<XboxCloudICECandidate> validateCandidates(const QList<XboxCloudICECandidate> &candidates);
// "status=1,sdpType=1,..." or "non-object"; for the log.
[[nodiscard]] QString answerFieldSummary(const QByteArray &payload);
[[nodiscard]] std::optional<QString> signalingServiceCode(const QJsonValue &value, int depth = 0);
[[nodiscard]] bool responseHasServiceCode(const QByteArray &body);

} // namespace veltrana::xbox
