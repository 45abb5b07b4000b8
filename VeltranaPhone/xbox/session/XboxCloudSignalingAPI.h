/*
 * Puts an abstract pair of coroutines in front of one implementation that is handed its transport,
 * clock and pauses from outside. The private post, poll and send steps each take the negotiation
 * deadline as an argument. What outlives a single call is the request number, the correlation
 * vector sequence and the map of deadlines. The SDP and ICE calls of one context must therefore go
 * to the same object if they are to share one deadline.
 */
#pragma once

#include "VeltranaPhone/core/TimeSource.h"
#include "VeltranaPhone/net/HTTPTransport.h"
#include "VeltranaPhone/xbox/session/XboxCloudCorrelationVectorSequence.h"
#include "VeltranaPhone/xbox/session/XboxCloudSignalingContext.h"
#include "VeltranaPhone/xbox/session/XboxCloudSignalingWireFormat.h"

#include <QDateTime>

#include <functional>
#include <map>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

namespace veltrana::xbox {

// The signalling service as the WebRTC transport holds it.
class XboxCloudSignalingProviding
{
public:
    virtual ~XboxCloudSignalingProviding() = default;
    // Parameters are taken by value because the coroutine frame then owns copies; a reference
    // could dangle once the caller moves on while the task is suspended.
    virtual QCoro::Task<XboxCloudSDPAnswer> exchangeSDP(QString offer, XboxCloudSDPConfiguration configuration,
                                                        XboxCloudSignalingContext context, CancellationToken cancel = {}) = 0;
    virtual QCoro::Task<QList<XboxCloudICECandidate>> exchangeICE(QList<XboxCloudICECandidate> candidates,
                                                                  XboxCloudSignalingContext context, CancellationToken cancel = {}) = 0;
};

// Negotiates the media connection of one Xbox cloud session over HTTPS: posts the SDP offer and
// polls for the answer, posts the local candidates and polls for the service's, both against one
// negotiation deadline per context. Every failure is an XboxCloudSignalingError, cancellation,
// or an error of the answer check. Main thread.
class XboxCloudSignalingAPI final : public XboxCloudSignalingProviding, public std::enable_shared_from_this<XboxCloudSignalingAPI>
{
public:
    // 2 MiB (2 x 1024 x 1024), the same figure as maximumSignalingBodyBytes; the wire format
    // functions refuse bodies above that size, so raising this one alone gains nothing.
    static constexpr qint64 maximumResponseBytes = 2097152;
    static constexpr double maximumRequestTimeout = 30;

    struct Parts
    {
        std::shared_ptr<HTTPTransport> transport;
        SleepFunction sleep; // the pause between empty polls
        SleepFunction deadlineSleep; // the negotiation-deadline timer
        NowFunction now;
        // With these defaults, 300 attempts at a pause of 0.1 add up to 30, the same figure as
        // negotiationTimeout, so changing one of them alone shifts which limit is met first.
        double pollingInterval = 0.1;
        qint64 maximumPollAttempts = 300;
        double negotiationTimeout = 30;
    };

    [[nodiscard]] static std::shared_ptr<XboxCloudSignalingAPI> make(Parts parts);

    // Default arguments follow the static type used for the call, so the override repeats the
    // interface's empty token to keep both ways of calling alike.
    QCoro::Task<XboxCloudSDPAnswer> exchangeSDP(QString offer, XboxCloudSDPConfiguration configuration, XboxCloudSignalingContext context,
                                                CancellationToken cancel = {}) override;
    QCoro::Task<QList<XboxCloudICECandidate>> exchangeICE(QList<XboxCloudICECandidate> candidates, XboxCloudSignalingContext context,
                                                          CancellationToken cancel = {}) override;

    [[nodiscard]] qint64 requestID() const { return m_requestID; }
    [[nodiscard]] std::optional<QDateTime> openNegotiationDeadline(const XboxCloudSignalingContext &context) const;

    QDateTime startNegotiationDeadline(const XboxCloudSignalingContext &context);
    QDateTime negotiationDeadline(const XboxCloudSignalingContext &context);
    void finishNegotiation(const XboxCloudSignalingContext &context, const QDateTime &deadline);
    [[nodiscard]] QString nextCorrelationVector(const XboxCloudSignalingContext &context);

private:
    // Private, so outside code gets its objects from make(): shared_from_this() needs an object
    // already owned by a shared_ptr and otherwise throws std::bad_weak_ptr.
    explicit XboxCloudSignalingAPI(Parts parts) : m_parts(std::move(parts)) {}

    // The operation receives its token as an argument, so it need not be the caller's own.
    // std::function requires a copyable callable, so whatever the operation captures must be
    // copyable too.
    template <typename T>
    QCoro::Task<T> withNegotiationDeadline(QDateTime deadline, std::function<QCoro::Task<T>(CancellationToken)> operation,
                                           CancellationToken cancel);
    QCoro::Task<XboxCloudSDPAnswer> postSDPOffer(QString offer, XboxCloudSDPConfiguration configuration,
                                                 XboxCloudSignalingContext context, QDateTime deadline, CancellationToken cancel);
    QCoro::Task<QList<XboxCloudICECandidate>> postICECandidates(QList<XboxCloudICECandidate> candidates,
                                                                XboxCloudSignalingContext context, QDateTime deadline,
                                                                CancellationToken cancel);
    QCoro::Task<> post(QString operation, QByteArray body, XboxCloudSignalingContext context, QString correlationVector,
                       QDateTime deadline, CancellationToken cancel);
    QCoro::Task<QByteArray> pollResponse(QString operation, XboxCloudSignalingContext context, QDateTime deadline,
                                         CancellationToken cancel);
    QCoro::Task<HTTPResult> send(HTTPRequest request, QDateTime deadline, CancellationToken cancel);
    [[nodiscard]] std::optional<double> timeLeft(const QDateTime &deadline) const;
    [[nodiscard]] double requireTimeLeft(const QDateTime &deadline) const;
    [[nodiscard]] HTTPRequest makeRequest(const QUrl &url, const XboxCloudSignalingContext &context, const QString &correlationVector,
                                          const QDateTime &deadline) const;

    Parts m_parts;
    qint64 m_requestID = 0;
    // At most one sequence is held at a time, unlike the deadlines, which are kept per key in the
    // map below.
    std::optional<XboxCloudCorrelationVectorSequence> m_correlationVectorSequence;
    std::map<QString, QDateTime> m_negotiationDeadlines;
};

} // namespace veltrana::xbox
