/*
 * Drives a cloud play session over HTTP, from creation through readiness polling to deletion.
 * createSession() stores a record under the session path the service returns, and the later calls
 * look that record up for the base URL and the connected flag, so a handle without a record fails
 * with unknownSession. Requests go through send(), which adds the headers, numbers the request and
 * turns failures into API errors. waitUntilReadyToConnect() ties the steps together: it polls the
 * state, connects when asked to and fetches the configuration once provisioned. Coroutines read
 * the record again after a suspension, because another call may have changed or erased it
 * meanwhile.
 */
#include "VeltranaPhone/xbox/session/XboxCloudSessionAPI.h"

#include "VeltranaPhone/core/DecimalNumberText.h"
#include "VeltranaPhone/core/Logging.h"
#include "VeltranaPhone/model/XboxTextRules.h"
#include "VeltranaPhone/xbox/session/XboxCloudCompatibilityProfile.h"

#include <QLocale>
#include <QTimeZone>
#include <QUuid>

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace veltrana::xbox {

using APIError = XboxCloudSessionAPIError;
using Operation = XboxCloudSessionAPIOperation;

// Prints both tokens as redacted and the two lists only as counts, so the text can go into a log.
// An empty host shows as "unknown".
QString XboxCloudSessionAccessContext::description() const
{
    const QString region = regionBaseURL.host().isEmpty() ? QStringLiteral("unknown") : regionBaseURL.host();
    return QStringLiteral("XboxCloudSessionAccessContext(gsToken: <redacted>, region: %1, market: %2, fallbackRegions: %3, "
                          "systemUpdateGroups: %4, profile: %5, msaTransferToken: <redacted>)")
        .arg(region, market)
        .arg(fallbackRegionNames.size())
        .arg(systemUpdateGroups.size())
        .arg(compatibilityProfile.identifier);
}

// The object has to be owned by a shared_ptr from the start, because the coroutines call
// shared_from_this(), which throws without such an owner.
std::shared_ptr<XboxCloudSessionAPI> XboxCloudSessionAPI::make(Parts parts)
{
    return std::shared_ptr<XboxCloudSessionAPI>(new XboxCloudSessionAPI(std::move(parts)));
}

// Id128 gives 32 hex digits without braces or dashes, of which the first 22 are kept. Lower case
// matters: createSession() refuses an identifier with upper-case digits.
QString XboxCloudSessionAPI::makeClientSessionIdentifier()
{
    return QUuid::createUuid().toString(QUuid::Id128).toLower().left(22);
}

QString XboxCloudSessionAPI::makeCorrelationVectorBase()
{
    return QUuid::createUuid().toString(QUuid::Id128).toUpper().left(22);
}

// Joins the paths with exactly one slash between pieces. A base path of "/gs/" and a path of
// "a//b/" give "/gs/a/b". Scheme, host and the other URL parts come from the base unchanged.
QUrl XboxCloudSessionAPI::sessionURL(const QUrl &base, const QString &path)
{
    QString joined = base.path();
    while (joined.endsWith(QLatin1Char('/')))
        joined.chop(1);
    for (const QString &piece : path.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        joined += QLatin1Char('/') + piece;
    QUrl url = base;
    url.setPath(joined);
    return url;
}

// The lookup that does not throw: an unknown session gives nullopt here, where record() raises an
// error.
std::optional<QUrl> XboxCloudSessionAPI::sessionBaseURL(const XboxCloudSessionHandle &handle) const
{
    const auto it = m_sessions.find(handle.sessionPath);
    if (it == m_sessions.end())
        return std::nullopt;
    return it->second.baseURL;
}

// Returns a copy, so a caller can hold it across a co_await while the map changes. A changed copy
// has to be written back to m_sessions to take effect.
XboxCloudSessionAPI::SessionRecord XboxCloudSessionAPI::record(const XboxCloudSessionHandle &handle) const
{
    const auto it = m_sessions.find(handle.sessionPath);
    if (it == m_sessions.end())
        throw APIError::unknownSession();
    return it->second;
}

// Negative once the deadline has passed; callers test for a value above zero.
double XboxCloudSessionAPI::secondsUntil(const QDateTime &deadline) const
{
    return double(m_parts.now().msecsTo(deadline)) / 1000.0;
}

QCoro::Task<> XboxCloudSessionAPI::sleepSeconds(double seconds, CancellationToken cancel)
{
    co_await m_parts.sleep(std::chrono::milliseconds(std::llround(seconds * 1000.0)), cancel);
}

QByteArray XboxCloudSessionAPI::applyHeaders() const
{
    return deviceInformationHeader(m_parts.access.deviceInformation, m_parts.access.compatibilityProfile);
}

// Accepts a number of seconds or an HTTP date and returns seconds from now, never above the
// policy's cap. With a cap of 30, "45" gives 30, and a date five seconds ahead gives 5. Empty or
// unreadable text gives nullopt.
std::optional<double> XboxCloudSessionAPI::retryAfter(const HTTPResponse &response) const
{
    const QString text = trimmedWhitespaceAndNewlines(QString::fromLatin1(response.header("Retry-After")));
    if (text.isEmpty())
        return std::nullopt;
    // The number parser gets a view into these bytes, so they need a named variable that outlives
    // the call.
    const QByteArray latin = text.toLatin1();
    const double cap = m_parts.pollingPolicy.maximumRetryAfter;
    if (const std::optional<double> number = parseDecimalNumber(std::string_view(latin.constData(), std::size_t(latin.size())))) {
        // Text that parsed as a number is not tried as a date afterwards, so "-5" ends as nullopt.
        if (std::isfinite(*number) && *number >= 0)
            return std::min(*number, cap);
        return std::nullopt;
    }
    // The zone suffix is cut off because the format below has no place for it.
    QString dateText = text;
    for (const QLatin1String zone : {QLatin1String(" GMT"), QLatin1String(" UTC")})
        if (dateText.endsWith(zone))
            dateText.chop(zone.size());
    QDateTime date = QLocale::c().toDateTime(dateText, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss"));
    // Unchanged text means that no zone suffix was found; such a date is refused rather than read
    // in an assumed zone.
    if (!date.isValid() || dateText == text)
        return std::nullopt;
    // Parsing took the clock reading as local time. setTimeZone() keeps the digits and
    // reinterprets them as UTC, where a conversion would shift them by the local offset.
    date.setTimeZone(QTimeZone::utc());
    // A date in the past becomes 0, not a negative wait.
    return std::clamp(double(m_parts.now().msecsTo(date)) / 1000.0, 0.0, cap);
}

// The common path of the session requests. It returns only for a 2xx HTTP response; everything
// else leaves as an exception, with cancellation kept apart from API errors. The arguments are
// taken by value because the coroutine outlives the call expression that started it.
QCoro::Task<HTTPResult> XboxCloudSessionAPI::send(QByteArray method, QUrl url, Operation operation, std::optional<QByteArray> body,
                                                  bool includesDeviceInformation, double timeout, CancellationToken cancel)
{
    // Keeps the object alive while the coroutine is suspended, even if the last outside owner lets
    // go.
    const auto self = shared_from_this();
    cancel.throwIfCancelled();
    HTTPRequest request(url, method);
    // Zero, negative, NaN and infinite timeouts fall back to the maximum, and larger ones are cut
    // to it.
    const double seconds = std::isfinite(timeout) && timeout > 0 ? std::min(timeout, maximumRequestTimeout) : maximumRequestTimeout;
    request.timeout = std::chrono::milliseconds(std::llround(seconds * 1000.0));
    const XboxCloudSessionAccessContext &access = m_parts.access;
    request.setHeader("Content-Type", "application/json; charset=utf-8");
    request.setHeader("Accept", "application/json");
    request.setHeader("Authorization", "Bearer " + access.gsToken.toUtf8());
    // A request that fails later has still used its number.
    request.setHeader("MS-CV", (m_parts.correlationVectorBase + QLatin1Char('.') + QString::number(m_correlationVectorSequence++)).toUtf8());
    request.setHeader("x-xbl-market", access.market.toUtf8());
    request.setHeader("X-GSSV-Routing", access.routingHeader.toUtf8());
    if (access.compatibilityProfile.httpUserAgent)
        request.setHeader("User-Agent", access.compatibilityProfile.httpUserAgent->toUtf8());
    if (body)
        request.body = *body;
    if (includesDeviceInformation)
        request.setHeader("X-MS-Device-Info", applyHeaders());
    HTTPResult result;
    try {
        result = co_await m_parts.transport->data(std::move(request), maximumResponseBytes, cancel);
    } catch (const CancellationError &) {
        // Passed on untouched, so that a caller can tell cancellation from a network failure,
        // which may be retried.
        throw;
    } catch (const HTTPTransportError &error) {
        // An oversized body keeps its own kind because asking again would not help; only
        // transportFailure counts as transient when polling.
        if (error.kind() == HTTPTransportError::Kind::responseTooLarge)
            throw APIError::responseTooLarge(operation);
        throw APIError::transportFailure(operation);
    } catch (const std::exception &) {
        throw APIError::transportFailure(operation);
    }
    // A cancellation that arrived during the transfer wins over the finished response.
    cancel.throwIfCancelled();
    if (!result.response.isHTTP())
        throw APIError::invalidResponse(operation);
    const int status = result.response.statusCode;
    // The status travels in the error, and isTransientStatePollFailure() reads it later: a 503 on
    // a state request is retried once, a 404 is not.
    if (status < 200 || status > 299)
        throw APIError::httpFailure(operation, status, sessionServiceErrorCode(result.body));
    co_return result;
}

// Checks the launch settings and the client session identifier before anything is sent, so a bad
// request costs no network call. The session is recorded only after the response has been decoded.
QCoro::Task<XboxCloudSessionHandle> XboxCloudSessionAPI::createSession(XboxCloudSessionCreateRequest request, CancellationToken cancel)
{
    const auto self = shared_from_this();
    request.launchSettings.validate();
    const XboxCloudSessionAccessContext &access = m_parts.access;
    const XboxCloudSessionCompatibilityProfile &profile = access.compatibilityProfile;
    QString group;
    // A requested group is used only if the profile allows regional hints and the account's access
    // lists that group. Otherwise it stays empty and the request goes ahead without it.
    if (profile.usesRegionalAllocationHints && request.systemUpdateGroup && access.systemUpdateGroups.contains(*request.systemUpdateGroup))
        group = *request.systemUpdateGroup;
    const QString clientSessionID = m_parts.clientSessionIDGenerator();
    const bool hexOnly = std::all_of(clientSessionID.cbegin(), clientSessionID.cend(),
                                     [](QChar c) { return QStringView(u"abcdef0123456789").contains(c); });
    // Both tests are needed: all_of() is true for an empty string, and the length alone would let
    // other characters through.
    if (clientSessionID.toUtf8().size() != profile.clientSessionIDLength || !hexOnly)
        throw APIError::invalidLaunchRequest(APIError::invalidClientSessionIDMessage);
    const XboxCloudCreateSessionBody body{request.titleId,
                                          group,
                                          request.launchSettings,
                                          profile,
                                          profile.usesRegionalAllocationHints ? access.fallbackRegionNames : QStringList(),
                                          clientSessionID};
    const QByteArray encoded = body.encode();
    const auto createPath = normalizedSessionPath(XboxCloudCompatibilityProfile::production().cloudSessionCreatePath);
    if (!createPath)
        throw APIError::invalidPayload(Operation::create);
    const HTTPResult result = co_await send("POST", sessionURL(access.regionBaseURL, *createPath), Operation::create, encoded, true,
                                            maximumRequestTimeout, cancel);
    const QString path = decodeCreateSessionResponse(result.body);
    // The session starts at the region's address and unconnected. A state response may later move
    // it to another base URL.
    m_sessions[path] = SessionRecord{access.regionBaseURL, false};
    co_return XboxCloudSessionHandle{path};
}

// Polls the state once. If the response carries a transfer URI, the session's base URL is
// replaced, and later calls for this handle go to the new address.
QCoro::Task<XboxCloudSessionStateSnapshot> XboxCloudSessionAPI::requestState(XboxCloudSessionHandle handle, double timeout,
                                                                             CancellationToken cancel)
{
    const auto self = shared_from_this();
    const SessionRecord before = record(handle);
    const HTTPResult result = co_await send("GET", sessionURL(before.baseURL, handle.sessionPath + QStringLiteral("/state")),
                                            Operation::state, std::nullopt, false, timeout, cancel);
    const XboxCloudStateResponse response = decodeStateResponse(result.body);
    // Read again after the request: if the session was deleted meanwhile, this throws instead of
    // bringing the record back, and a didConnect set meanwhile is kept.
    SessionRecord current = record(handle);
    if (response.transferUri) {
        try {
            current.baseURL = normalizedServiceBaseURL(*response.transferUri);
        } catch (const APIError &) {
            // Reported as a bad state payload, which is not transient, so polling stops. The
            // stored address is still the old one.
            throw APIError::invalidPayload(Operation::state);
        }
        m_sessions[handle.sessionPath] = current;
    }
    std::optional<QString> code;
    // The detailed error code takes precedence; the general one is used only when it is absent.
    if (response.errorDetailsCode)
        code = sanitizedServiceValue(*response.errorDetailsCode);
    else if (response.code)
        code = sanitizedServiceValue(*response.code);
    co_return XboxCloudSessionStateSnapshot{XboxCloudSessionState::fromServiceValue(response.state),
                                            response.estimatedTotalWaitTimeInSeconds, retryAfter(result.response), code};
}

// Hands the transfer token to the session. After one success, later calls return at once without
// fetching a token, which lets the polling loop call this for each readyToConnect answer.
QCoro::Task<> XboxCloudSessionAPI::connect(XboxCloudSessionHandle handle, CancellationToken cancel)
{
    const auto self = shared_from_this();
    if (record(handle).didConnect)
        co_return;
    QString token;
    try {
        token = co_await m_parts.access.msaTransferToken(cancel);
    } catch (const CancellationError &) {
        throw;
    } catch (...) {
        // Whatever the token source throws, apart from cancellation, is reduced to one error, so
        // its details do not reach the caller.
        throw APIError::transferTokenUnavailable();
    }
    cancel.throwIfCancelled();
    if (!isCleanText(token, 16384))
        throw APIError::transferTokenUnavailable();
    // Taken after the token wait, since a state response may have changed the base URL in the
    // meantime.
    const SessionRecord current = record(handle);
    const QByteArray body = encodeConnectBody(token);
    (void)co_await send("POST", sessionURL(current.baseURL, handle.sessionPath + QStringLiteral("/connect")), Operation::connect, body,
                        false, maximumRequestTimeout, cancel);
    SessionRecord after = record(handle);
    // Set only after the POST succeeded, so a failed connect can be attempted again.
    after.didConnect = true;
    m_sessions[handle.sessionPath] = after;
}

QCoro::Task<XboxCloudSessionConfiguration> XboxCloudSessionAPI::requestConfiguration(XboxCloudSessionHandle handle, CancellationToken cancel)
{
    const auto self = shared_from_this();
    const SessionRecord current = record(handle);
    const HTTPResult result = co_await send("GET", sessionURL(current.baseURL, handle.sessionPath + QStringLiteral("/configuration")),
                                            Operation::configuration, std::nullopt, false, maximumRequestTimeout, cancel);
    co_return decodeConfigurationResponse(result.body);
}

QCoro::Task<XboxCloudJSONValue> XboxCloudSessionAPI::keepAlive(XboxCloudSessionHandle handle, CancellationToken cancel)
{
    const auto self = shared_from_this();
    const SessionRecord current = record(handle);
    const HTTPResult result = co_await send("POST", sessionURL(current.baseURL, handle.sessionPath + QStringLiteral("/keepalive")),
                                            Operation::keepAlive, std::nullopt, false, maximumRequestTimeout, cancel);
    const auto value = parseJSONValue(result.body);
    // A 2xx status is not enough: the body must also parse as JSON.
    if (!value)
        throw APIError::invalidPayload(Operation::keepAlive);
    co_return *value;
}

// The record goes only after the service confirmed the deletion. If the request fails, the handle
// stays usable and the call can be repeated.
QCoro::Task<> XboxCloudSessionAPI::deleteSession(XboxCloudSessionHandle handle, CancellationToken cancel)
{
    const auto self = shared_from_this();
    const SessionRecord current = record(handle);
    (void)co_await send("DELETE", sessionURL(current.baseURL, handle.sessionPath), Operation::deleteSession, std::nullopt, false,
                        maximumRequestTimeout, cancel);
    m_sessions.erase(handle.sessionPath);
}

// Collects what signaling needs from the session record and the access data, and throws
// invalidContext if one part breaks its limits. The base URL is the current one, including a
// transfer seen while polling.
XboxCloudSignalingContext XboxCloudSessionAPI::signalingContext(const XboxCloudSessionHandle &handle)
{
    const SessionRecord current = record(handle);
    // Draws from the same counter as send(), so the number is not shared with a request. With the
    // counter at 7 the vector ends in ".7.0", and 7 is used up even if the checks below fail.
    const QString vector = m_parts.correlationVectorBase + QLatin1Char('.') + QString::number(m_correlationVectorSequence++)
                           + QStringLiteral(".0");
    const XboxCloudSessionAccessContext &access = m_parts.access;
    // The limits count UTF-8 bytes, not characters.
    const qsizetype tokenBytes = utf8Length(access.gsToken);
    const qsizetype vectorBytes = utf8Length(vector);
    const bool accepted = isXboxLiveSignalingURL(current.baseURL) && isValidSessionPath(handle.sessionPath) && tokenBytes >= 1
                          && tokenBytes <= 16384 && vectorBytes >= 1 && vectorBytes <= 256
                          && (access.routingHeader == QLatin1String("AFD") || access.routingHeader == QLatin1String("ATM"));
    if (!accepted)
        throw XboxCloudSignalingError(XboxCloudSignalingError::Kind::invalidContext);
    return {current.baseURL, handle.sessionPath, access.gsToken, vector, access.routingHeader};
}

// ---- Readiness polling --------------------------------------------------------------------------

double XboxCloudSessionAPI::statePollTimeout(const QDateTime &deadline, qint64 count) const
{
    const double left = secondsUntil(deadline);
    // The count is exclusive: with a maximum of 3, counts 0 to 2 may poll and 3 throws. The
    // remaining time also bounds the request, so one slow poll cannot run far past the deadline.
    if (count < m_parts.pollingPolicy.maximumStateRequests && left > 0)
        return std::min(left, maximumRequestTimeout);
    throw APIError::pollingTimedOut(m_parts.pollingPolicy.maximumStateRequests);
}

QCoro::Task<> XboxCloudSessionAPI::waitBeforeStatePoll(qint64 count, QDateTime deadline, double interval, CancellationToken cancel)
{
    // The caller passes the count the next poll would have, so an exhausted budget fails here,
    // before a pointless sleep.
    if (count >= m_parts.pollingPolicy.maximumStateRequests)
        throw APIError::pollingTimedOut(m_parts.pollingPolicy.maximumStateRequests);
    co_await wait(deadline, interval, cancel);
}

// Sleeps for the interval, shortened to the time left and to the retry cap. With 3 seconds left,
// an interval of 5 sleeps 3, and the next deadline check then throws. A negative or NaN interval
// means no sleep, but a passed deadline throws first.
QCoro::Task<> XboxCloudSessionAPI::wait(QDateTime deadline, double interval, CancellationToken cancel)
{
    const auto self = shared_from_this();
    const double left = secondsUntil(deadline);
    if (!(left > 0))
        throw APIError::pollingTimedOut(m_parts.pollingPolicy.maximumStateRequests);
    if (std::isnan(interval) || interval < 0)
        co_return;
    const double delay = std::min(left, std::min(interval, m_parts.pollingPolicy.maximumRetryAfter));
    if (delay > 0) {
        co_await sleepSeconds(delay, cancel);
        cancel.throwIfCancelled();
    }
}

QCoro::Task<> XboxCloudSessionAPI::waitBeforeRetry(QDateTime deadline, CancellationToken cancel)
{
    const auto self = shared_from_this();
    const double left = secondsUntil(deadline);
    if (!(left > 0))
        throw APIError::pollingTimedOut(m_parts.pollingPolicy.maximumStateRequests);
    // A fixed pause of 2 seconds before the retry, or less if the deadline is nearer.
    co_await sleepSeconds(std::min(left, 2.0), cancel);
    cancel.throwIfCancelled();
}

// Rethrows the stored exception to find its type, as an exception_ptr cannot be inspected
// directly. Only state requests qualify, with a transport failure or one of the listed statuses.
bool XboxCloudSessionAPI::isTransientStatePollFailure(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const APIError &apiError) {
        const auto operation = apiError.operation();
        if (!operation || *operation != Operation::state)
            return false;
        if (apiError.kind() == APIError::Kind::transportFailure)
            return true;
        if (apiError.kind() == APIError::Kind::httpFailure)
            return QList<int>{408, 429, 500, 502, 503, 504}.contains(apiError.status());
    } catch (...) {
    }
    // Cancellation and foreign exceptions end here too, so the polling loop passes them on instead
    // of retrying.
    return false;
}

QString XboxCloudSessionAPI::stateLogLine(const XboxCloudSessionStateSnapshot &snapshot, qint64 poll)
{
    // The fraction is cut off, so 12.7 logs as 12, and -1 stands for no estimate.
    const qint64 estimate = snapshot.estimatedTotalWaitTime ? qint64(*snapshot.estimatedTotalWaitTime) : -1;
    return QStringLiteral("Xbox session state=%1 poll=%2 estimateSeconds=%3").arg(snapshot.state.name()).arg(poll).arg(estimate);
}

// Polls until the session is provisioned, then returns its configuration. Two limits apply: time,
// with a possibly shorter deadline while queued, and a request count that rises only on
// readyToConnect and provisioning answers. Waiting in the queue therefore does not use up the
// count.
QCoro::Task<XboxCloudProvisionedSession> XboxCloudSessionAPI::waitUntilReadyToConnect(XboxCloudSessionHandle handle, StateObserver observer,
                                                                                      CancellationToken cancel)
{
    const auto self = shared_from_this();
    const XboxCloudSessionPollingPolicy &policy = m_parts.pollingPolicy;
    const QDateTime start = m_parts.now();
    const QDateTime deadline = start.addMSecs(std::llround(policy.maximumElapsedTime * 1000.0));
    std::optional<QDateTime> queueDeadline;
    qint64 poll = 0;
    qint64 provisioningCount = 0;
    // Captures by reference, so each call sees the current queueDeadline; without one, the overall
    // deadline applies.
    const auto effectiveDeadline = [&] { return queueDeadline.value_or(deadline); };

    while (true) {
        cancel.throwIfCancelled();
        // Reset for each round: one transient failure per poll is forgiven, a second in a row is
        // thrown.
        bool retryAllowed = true;
        std::optional<XboxCloudSessionStateSnapshot> snapshot;
        while (!snapshot) {
            std::exception_ptr failure;
            try {
                snapshot = co_await requestState(handle, statePollTimeout(effectiveDeadline(), provisioningCount), cancel);
            } catch (...) {
                // Stored rather than handled here, because C++ forbids co_await inside a catch
                // block and the retry has to wait.
                failure = std::current_exception();
            }
            if (!failure)
                break;
            if (!retryAllowed || !isTransientStatePollFailure(failure))
                std::rethrow_exception(failure);
            qCInfo(lcXboxSession).noquote() << "Xbox state poll transient failure; retrying once";
            co_await waitBeforeRetry(effectiveDeadline(), cancel);
            cancel.throwIfCancelled();
            retryAllowed = false;
        }
        ++poll;
        // The observer is awaited before the state is acted on, so it also sees failed and unknown
        // states before the exception.
        co_await observer(*snapshot);
        cancel.throwIfCancelled();
        qCInfo(lcXboxSession).noquote() << stateLogLine(*snapshot, poll);

        switch (snapshot->state.kind) {
        case XboxCloudSessionState::Kind::waitingForResources: {
            const auto &estimate = snapshot->estimatedTotalWaitTime;
            if (estimate && std::isfinite(*estimate) && *estimate >= 0) {
                // The estimate gets 30 seconds of slack and a floor of 60: an estimate of 100
                // allows 130 seconds, one of 10 allows 60. The next line keeps the result within
                // the overall deadline.
                const double queueSeconds = std::max(*estimate + 30.0, 60.0);
                const QDateTime candidate = std::min(start.addMSecs(std::llround(queueSeconds * 1000.0)), deadline);
                // The estimate counts from the start; a smaller later one never shortens the queue.
                queueDeadline = queueDeadline ? std::max(*queueDeadline, candidate) : candidate;
            }
            co_await wait(effectiveDeadline(), policy.queueInterval, cancel);
            break;
        }
        case XboxCloudSessionState::Kind::readyToConnect: {
            // The queue is over, so its shorter limit must not cut off provisioning.
            queueDeadline.reset();
            const auto known = m_sessions.find(handle.sessionPath);
            // Read before connect(), which sets the flag. The first connect is followed by an
            // immediate poll; if the service still answers readyToConnect afterwards, the loop
            // waits between polls instead of spinning.
            const bool alreadyConnected = known != m_sessions.end() && known->second.didConnect;
            co_await connect(handle, cancel);
            if (alreadyConnected)
                co_await waitBeforeStatePoll(provisioningCount + 1, deadline, policy.provisioningInterval, cancel);
            ++provisioningCount;
            break;
        }
        case XboxCloudSessionState::Kind::provisioning:
            queueDeadline.reset();
            // Waits with the count one ahead. With a maximum of 3, the third counted answer throws
            // here without sleeping.
            co_await waitBeforeStatePoll(provisioningCount + 1, deadline, policy.provisioningInterval, cancel);
            ++provisioningCount;
            break;
        case XboxCloudSessionState::Kind::provisioned: {
            XboxCloudSessionConfiguration configuration = co_await requestConfiguration(handle, cancel);
            co_return XboxCloudProvisionedSession{handle, configuration};
        }
        case XboxCloudSessionState::Kind::failed:
            // Ends the loop with the service's code, if the snapshot carried one.
            throw APIError::sessionFailed(snapshot->serviceCode);
        case XboxCloudSessionState::Kind::unknown:
            throw APIError::unsupportedState(snapshot->state.unknownValue);
        }
    }
}

} // namespace veltrana::xbox
