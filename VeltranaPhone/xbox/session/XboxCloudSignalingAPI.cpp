/*
 * Runs the offer and answer step and then the ICE step of an Xbox cloud session's signaling over
 * HTTP. Each exchange posts a JSON envelope and then polls the same endpoint until a non-empty
 * reply arrives, racing that work against a deadline timer. The SDP exchange opens the deadline,
 * stored under the context's correlation vector, and the ICE exchange spends what remains of it
 * before closing it. So exchangeSDP is meant to run before exchangeICE with the same context. Both
 * draw their request vectors from one shared, advancing sequence.
 */
#include "VeltranaPhone/xbox/session/XboxCloudSignalingAPI.h"

#include "VeltranaPhone/core/AsyncResult.h"
#include "VeltranaPhone/core/Logging.h"

#include <cmath>

namespace veltrana::xbox {

namespace {

using SignalingError = XboxCloudSignalingError;
using Kind = SignalingError::Kind;

[[noreturn]] void timedOut()
{
    throw SignalingError(Kind::pollingTimedOut);
}

// Supplies the log line's domain text; a failure that is not a NetworkError is logged as "unknown"
// with code 0.
QString networkDomain(const std::exception &error)
{
    if (dynamic_cast<const NetworkError *>(&error))
        return QStringLiteral("QNetworkReply");
    return QStringLiteral("unknown");
}

qint64 networkCode(const std::exception &error)
{
    if (const auto *network = dynamic_cast<const NetworkError *>(&error))
        return qint64(network->code());
    return 0;
}

} // namespace

// The object has to be owned by a shared_ptr from the start, because its coroutines call
// shared_from_this, which throws std::bad_weak_ptr on an object without such an owner.
std::shared_ptr<XboxCloudSignalingAPI> XboxCloudSignalingAPI::make(Parts parts)
{
    return std::shared_ptr<XboxCloudSignalingAPI>(new XboxCloudSignalingAPI(std::move(parts)));
}

// Seconds until the deadline by the injected clock, or nullopt once it is reached. A deadline 1500
// ms ahead gives 1.5; one exactly now, or 20 ms ago, gives nullopt, so a returned value is above
// zero.
std::optional<double> XboxCloudSignalingAPI::timeLeft(const QDateTime &deadline) const
{
    const double left = double(m_parts.now().msecsTo(deadline)) / 1000.0;
    if (left > 0 && std::isfinite(left))
        return left;
    return std::nullopt;
}

// The throwing form of timeLeft: a reached deadline becomes pollingTimedOut, so callers can use
// the number without checking it.
double XboxCloudSignalingAPI::requireTimeLeft(const QDateTime &deadline) const
{
    const auto left = timeLeft(deadline);
    if (!left)
        timedOut();
    return *left;
}

// ---- Deadlines and correlation vectors ----------------------------------------------------------

QDateTime XboxCloudSignalingAPI::startNegotiationDeadline(const XboxCloudSignalingContext &context)
{
    const QDateTime now = m_parts.now();
    // Drops entries whose time is up, so contexts whose ICE exchange never ran don't pile up in
    // the map. An entry due exactly now goes too, matching timeLeft, which counts zero as expired.
    std::erase_if(m_negotiationDeadlines, [&now](const auto &entry) { return entry.second <= now; });
    const QDateTime deadline = now.addMSecs(std::llround(m_parts.negotiationTimeout * 1000.0));
    // Replaces an open deadline for the same vector, so a repeated offer gets the full negotiation
    // time again.
    m_negotiationDeadlines[context.correlationVector] = deadline;
    return deadline;
}

// Joins the deadline left open by the SDP exchange, or starts a new one if there is none. The
// stored value is returned even if it has passed; the race then fails with pollingTimedOut instead
// of granting extra time.
QDateTime XboxCloudSignalingAPI::negotiationDeadline(const XboxCloudSignalingContext &context)
{
    if (const auto it = m_negotiationDeadlines.find(context.correlationVector); it != m_negotiationDeadlines.end())
        return it->second;
    return startNegotiationDeadline(context);
}

void XboxCloudSignalingAPI::finishNegotiation(const XboxCloudSignalingContext &context, const QDateTime &deadline)
{
    // An entry a newer exchange has put in place stays.
    if (const auto it = m_negotiationDeadlines.find(context.correlationVector); it != m_negotiationDeadlines.end() && it->second == deadline)
        m_negotiationDeadlines.erase(it);
}

// Looks the deadline up without starting one. The result may already lie in the past, since
// expired entries are swept only when another negotiation starts.
std::optional<QDateTime> XboxCloudSignalingAPI::openNegotiationDeadline(const XboxCloudSignalingContext &context) const
{
    if (const auto it = m_negotiationDeadlines.find(context.correlationVector); it != m_negotiationDeadlines.end())
        return it->second;
    return std::nullopt;
}

QString XboxCloudSignalingAPI::nextCorrelationVector(const XboxCloudSignalingContext &context)
{
    // One sequence is held at a time. Calls for the same context continue it, while a different
    // seed replaces it, so returning to an earlier context begins from that seed again.
    if (!m_correlationVectorSequence || m_correlationVectorSequence->seed() != context.correlationVector)
        m_correlationVectorSequence = XboxCloudCorrelationVectorSequence(context.correlationVector);
    // Advances a copy and stores it afterwards, so an exception from next() would leave the stored
    // sequence where it was.
    XboxCloudCorrelationVectorSequence advanced = *m_correlationVectorSequence;
    const QString value = advanced.next();
    m_correlationVectorSequence = advanced;
    return value;
}

// ---- Racing the deadline ------------------------------------------------------------------------

template <typename T>
QCoro::Task<T> XboxCloudSignalingAPI::withNegotiationDeadline(QDateTime deadline, std::function<QCoro::Task<T>(CancellationToken)> operation,
                                                              CancellationToken cancel)
{
    const auto self = shared_from_this();
    // Throws before either child is started if no time remains.
    const double left = requireTimeLeft(deadline);
    // Both children run on this group's token. The caller's cancellation is passed on to it, but
    // cancelling the group to end the race leaves the caller's own token untouched.
    auto group = std::make_shared<CancellationSource>();
    const CancellationRegistration link = cancel.onCancel([group] { group->cancel(); });
    // Both children report here, and the race relies on the first outcome to arrive being the one
    // that counts. The two "ended" results are separate because the loser still has to be waited
    // for after the winner is known.
    AsyncResult<T> first;
    AsyncResult<void> operationEnded;
    AsyncResult<void> timerEnded;

    // The operation child.
    [](std::function<QCoro::Task<T>(CancellationToken)> run, CancellationToken token, AsyncResult<T> result,
       AsyncResult<void> ended) -> QCoro::Task<> {
        // Inputs come in as parameters, not captures: parameters are copied into the coroutine
        // frame, while captures would die with the temporary lambda at the end of the statement
        // that starts it.
        try {
            result.setValue(co_await run(token));
        } catch (...) {
            result.setException(std::current_exception());
        }
        ended.setValue();
    }(operation, group->token(), first, operationEnded);

    // The timer child.
    [](SleepFunction sleep, std::chrono::milliseconds duration, CancellationToken token, AsyncResult<T> result,
       AsyncResult<void> ended) -> QCoro::Task<> {
        std::exception_ptr outcome;
        try {
            co_await sleep(duration, token);
            // The sleep may also return normally when cancelled, so the token is checked to keep a
            // cancelled race from being reported as a timeout.
            outcome = token.isCancelled() ? std::make_exception_ptr(CancellationError())
                                          : std::make_exception_ptr(SignalingError(Kind::pollingTimedOut));
        } catch (const CancellationError &) {
            outcome = std::make_exception_ptr(CancellationError());
        } catch (const SignalingError &) {
            outcome = std::current_exception();
        } catch (...) {
            // A timer that breaks for another reason counts as an expired deadline, so the
            // operation is not left running without a limit.
            outcome = std::make_exception_ptr(SignalingError(Kind::pollingTimedOut));
        }
        result.setException(outcome);
        ended.setValue();
    }(m_parts.deadlineSleep, std::chrono::milliseconds(std::llround(left * 1000.0)), group->token(), first, timerEnded);

    // The failure is kept and rethrown later because C++ does not allow co_await inside a catch
    // handler, and both children must still be awaited.
    std::exception_ptr failure;
    std::optional<T> value;
    try {
        value = co_await first;
    } catch (...) {
        failure = std::current_exception();
    }
    // Must come before the two waits: without it, an operation that wins early would be held up
    // until the timer had slept out the whole deadline.
    group->cancel();
    // Neither child outlives the race.
    co_await operationEnded;
    co_await timerEnded;
    if (failure)
        std::rethrow_exception(failure);
    co_return std::move(*value);
}

// ---- Exchanges ----------------------------------------------------------------------------------

QCoro::Task<XboxCloudSDPAnswer> XboxCloudSignalingAPI::exchangeSDP(QString offer, XboxCloudSDPConfiguration configuration,
                                                                   XboxCloudSignalingContext context, CancellationToken cancel)
{
    // Keeps the object alive while the coroutine is suspended; the lambda below captures only a
    // plain `this`.
    const auto self = shared_from_this();
    const QDateTime deadline = startNegotiationDeadline(context);
    std::exception_ptr failure;
    std::optional<XboxCloudSDPAnswer> answer;
    // A named function, not a temporary inside the co_await: g++ 12 destroys such temporaries twice.
    const std::function<QCoro::Task<XboxCloudSDPAnswer>(CancellationToken)> operation =
        [this, offer, configuration, context, deadline](CancellationToken token) {
            return postSDPOffer(offer, configuration, context, deadline, token);
        };
    try {
        answer = co_await withNegotiationDeadline<XboxCloudSDPAnswer>(deadline, operation, cancel);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // After a failed offer no ICE exchange should inherit the remaining time, so the entry is
        // closed here.
        finishNegotiation(context, deadline);
        std::rethrow_exception(failure);
    }
    // The deadline stays open for the ICE exchange that follows.
    co_return *answer;
}

QCoro::Task<QList<XboxCloudICECandidate>> XboxCloudSignalingAPI::exchangeICE(QList<XboxCloudICECandidate> candidates,
                                                                             XboxCloudSignalingContext context, CancellationToken cancel)
{
    const auto self = shared_from_this();
    // The time is shared with the offer: with a 30 s negotiation timeout and 12 s gone since the
    // offer started, 18 s are left here.
    const QDateTime deadline = negotiationDeadline(context);
    std::exception_ptr failure;
    QList<XboxCloudICECandidate> remote;
    const std::function<QCoro::Task<QList<XboxCloudICECandidate>>(CancellationToken)> operation =
        [this, candidates, context, deadline](CancellationToken token) {
            return postICECandidates(candidates, context, deadline, token);
        };
    try {
        remote = co_await withNegotiationDeadline<QList<XboxCloudICECandidate>>(deadline, operation, cancel);
    } catch (...) {
        failure = std::current_exception();
    }
    // Closes the deadline on success and failure alike, so a later ICE exchange for this context
    // starts with a fresh one.
    finishNegotiation(context, deadline);
    if (failure)
        std::rethrow_exception(failure);
    co_return remote;
}

QCoro::Task<XboxCloudSDPAnswer> XboxCloudSignalingAPI::postSDPOffer(QString offer, XboxCloudSDPConfiguration configuration,
                                                                    XboxCloudSignalingContext context, QDateTime deadline,
                                                                    CancellationToken cancel)
{
    const auto self = shared_from_this();
    // The limit applies to UTF-8 bytes, not to QString's UTF-16 units: "é" is one unit but counts
    // as two bytes.
    const qsizetype offerBytes = offer.toUtf8().size();
    if (offerBytes < 1 || offerBytes > maximumSignalingBodyBytes)
        throw SignalingError(Kind::invalidPayload);
    // The addition is done unsigned because overflow of a signed integer is undefined behaviour.
    m_requestID = qint64(quint64(m_requestID) + 1); // wraps on overflow
    // The envelope takes one vector and the POST header the next one, so their order in the
    // sequence depends on the order of these calls. The polls that follow continue from there.
    const QString envelopeVector = nextCorrelationVector(context);
    const QByteArray envelope = encodeSDPOfferEnvelope(m_requestID, offer, envelopeVector, configuration);
    const QString requestVector = nextCorrelationVector(context);
    co_await post(QStringLiteral("sdp"), envelope, context, requestVector, deadline, cancel);
    const QByteArray payload = co_await pollResponse(QStringLiteral("sdp"), context, deadline, cancel);
    qCInfo(lcXboxSignaling).noquote() << QStringLiteral("Xbox signaling sdp answer fields=%1").arg(answerFieldSummary(payload));
    const XboxCloudSDPAnswer answer = acceptedAnswer(payload).validated(configuration);
    // Used for the log only; the answer is returned unchanged. Both input channels must be present
    // to count as modern: unreliableinput 7 with reliableinput 3 logs version 7, but without
    // reliableinput the version comes from input, or is 0 if that is absent too.
    const bool modernInput = answer.unreliableinput && answer.reliableinput;
    const qint64 inputVersion = modernInput ? *answer.unreliableinput : answer.input.value_or(0);
    qCInfo(lcXboxSignaling).noquote()
        << QStringLiteral("Xbox signaling sdp answer accepted modernInput=%1 inputVersion=%2").arg(modernInput ? 1 : 0).arg(inputVersion);
    co_return answer;
}

QCoro::Task<QList<XboxCloudICECandidate>> XboxCloudSignalingAPI::postICECandidates(QList<XboxCloudICECandidate> candidates,
                                                                                   XboxCloudSignalingContext context,
                                                                                   QDateTime deadline, CancellationToken cancel)
{
    const auto self = shared_from_this();
    // Unlike the offer, this envelope carries no vector, so the POST uses up just one.
    const QByteArray envelope = encodeICEEnvelope(candidates);
    const QString vector = nextCorrelationVector(context);
    co_await post(QStringLiteral("ice"), envelope, context, vector, deadline, cancel);
    const QByteArray payload = co_await pollResponse(QStringLiteral("ice"), context, deadline, cancel);
    co_return decodeRemoteCandidates(payload);
}

HTTPRequest XboxCloudSignalingAPI::makeRequest(const QUrl &url, const XboxCloudSignalingContext &context, const QString &correlationVector,
                                               const QDateTime &deadline) const
{
    HTTPRequest request(url);
    request.setHeader("Content-Type", "application/json; charset=utf-8");
    request.setHeader("Accept", "application/json");
    request.setHeader("Authorization", "Bearer " + context.gsToken.toUtf8());
    request.setHeader("MS-CV", correlationVector.toUtf8());
    request.setHeader("X-GSSV-Routing", context.routingHeader.toUtf8());
    const double left = requireTimeLeft(deadline);
    // A single request may not outlast the negotiation: with 2.5 s left and a larger request
    // maximum, the timeout is 2500 ms.
    request.timeout = std::chrono::milliseconds(std::llround(std::min(left, maximumRequestTimeout) * 1000.0));
    return request;
}

QCoro::Task<> XboxCloudSignalingAPI::post(QString operation, QByteArray body, XboxCloudSignalingContext context, QString correlationVector,
                                          QDateTime deadline, CancellationToken cancel)
{
    const auto self = shared_from_this();
    const QUrl url = signalingEndpointURL(operation, context);
    (void)requireTimeLeft(deadline);
    HTTPRequest request = makeRequest(url, context, correlationVector, deadline);
    request.method = "POST";
    request.body = body;
    const HTTPResult result = co_await send(std::move(request), deadline, cancel);
    if (!timeLeft(deadline))
        timedOut(); // whatever the reply was
    if (!result.response.isHTTP())
        throw SignalingError(Kind::invalidPayload);
    // Checked ahead of the status, so an oversized error reply is reported as payloadTooLarge, not
    // as an HTTP failure.
    if (result.body.size() > maximumResponseBytes)
        throw SignalingError(Kind::payloadTooLarge);
    const int status = result.response.statusCode;
    qCInfo(lcXboxSignaling).noquote() << QStringLiteral("Xbox signaling %1 POST status=%2").arg(operation).arg(status);
    // The body of a successful POST is ignored; the real answer is fetched by pollResponse.
    if (status >= 200 && status <= 299)
        co_return;
    // Logs only whether a service code was present, not its text.
    qCWarning(lcXboxSignaling).noquote() << QStringLiteral("Xbox signaling %1 rejected status=%2 serviceCodePresent=%3")
                                                .arg(operation)
                                                .arg(status)
                                                .arg(responseHasServiceCode(result.body) ? QStringLiteral("true") : QStringLiteral("false"));
    throw SignalingError::httpFailure(status);
}

QCoro::Task<QByteArray> XboxCloudSignalingAPI::pollResponse(QString operation, XboxCloudSignalingContext context, QDateTime deadline,
                                                            CancellationToken cancel)
{
    const auto self = shared_from_this();
    const QUrl url = signalingEndpointURL(operation, context);
    cancel.throwIfCancelled();
    // A 2xx reply with an empty body means "not ready yet" and leads to another attempt; any other
    // status ends the polling. With maximumPollAttempts 3 there are at most three GETs and two
    // sleeps, since the limit is tested before sleeping.
    for (qint64 attempt = 1;; ++attempt) {
        (void)requireTimeLeft(deadline);
        // Each GET gets its own vector, so repeated polls can be told apart.
        const QString vector = nextCorrelationVector(context);
        HTTPRequest request = makeRequest(url, context, vector, deadline);
        request.method = "GET";
        const HTTPResult result = co_await send(std::move(request), deadline, cancel);
        if (!timeLeft(deadline))
            timedOut();
        if (!result.response.isHTTP())
            throw SignalingError(Kind::invalidPayload);
        const int status = result.response.statusCode;
        if (status < 200 || status > 299)
            throw SignalingError::httpFailure(status);
        if (result.body.size() > maximumResponseBytes)
            throw SignalingError(Kind::payloadTooLarge);
        if (!result.body.isEmpty()) {
            qCInfo(lcXboxSignaling).noquote() << QStringLiteral("Xbox signaling %1 response ready attempt=%2").arg(operation).arg(attempt);
            co_return exchangeReplyPayload(result.body);
        }
        if (attempt == m_parts.maximumPollAttempts)
            timedOut();
        const double left = requireTimeLeft(deadline);
        // The pause is cut to the time left: with a 1 s interval and 0.3 s remaining it lasts 300
        // ms, and the next round then times out.
        co_await m_parts.sleep(std::chrono::milliseconds(std::llround(std::min(left, m_parts.pollingInterval) * 1000.0)), cancel);
        // Catches a sleep that returns without throwing when cancelled, before another request
        // goes out.
        cancel.throwIfCancelled();
    }
}

QCoro::Task<HTTPResult> XboxCloudSignalingAPI::send(HTTPRequest request, QDateTime deadline, CancellationToken cancel)
{
    const auto self = shared_from_this();
    // Only the last path component is logged, which keeps the session path out of the log.
    const QString lastComponent = request.url.isEmpty() ? QStringLiteral("unknown") : request.url.fileName();
    std::exception_ptr failure;
    try {
        co_return co_await m_parts.transport->data(std::move(request), maximumResponseBytes, cancel);
    } catch (const CancellationError &) {
        // Cancellation leaves at once, ahead of the deadline check below, so it is not turned into
        // a timeout or a transport failure.
        throw CancellationError();
    } catch (const HTTPTransportError &error) {
        // An oversized reply keeps its own error kind even if the deadline has passed meanwhile.
        if (error.kind() == HTTPTransportError::Kind::responseTooLarge)
            throw SignalingError(Kind::payloadTooLarge);
        failure = std::current_exception();
    } catch (const SignalingError &) {
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    // A failure once the deadline has passed is the deadline's, not the network's.
    if (!timeLeft(deadline))
        timedOut();
    // Rethrown just to reach the exception's type for the log. Something not derived from
    // std::exception is swallowed without a log line, and the caller still gets transportFailure.
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception &error) {
        qCWarning(lcXboxSignaling).noquote() << QStringLiteral("Xbox signaling transport failed operation=%1 domain=%2 code=%3")
                                                    .arg(lastComponent, networkDomain(error))
                                                    .arg(networkCode(error));
    } catch (...) {
    }
    throw SignalingError(Kind::transportFailure);
}

} // namespace veltrana::xbox
