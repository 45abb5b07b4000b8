/*
 * Talks to the session service over HTTP to create, poll, resume, list and stop sessions. Each
 * request is built by the cloudmatch helpers, goes out through send, and has its HTTP status
 * checked before its body is decoded. Creating, polling and claiming all end in buildSessionInfo,
 * and claiming polls first because the polled reply supplies the address for the resume request.
 * Stopping is a delete followed by repeated listing until the session is gone, and a failed create
 * uses it to remove a session left behind. The methods are coroutines, so after a wait they check
 * that the client still exists before touching its members.
 */
#include "VeltranaPhone/gfn/session/CloudMatchClient.h"

#include "VeltranaPhone/core/Logging.h"
#include "VeltranaPhone/gfn/session/CloudMatchError.h"
#include "VeltranaPhone/gfn/session/CloudMatchReplies.h"
#include "VeltranaPhone/gfn/session/CloudMatchRequests.h"
#include "VeltranaPhone/gfn/session/SessionRequestBodies.h"
#include "VeltranaPhone/core/JsonWriter.h"
#include "VeltranaPhone/net/LoggableBodyDescription.h"

#include <QPointer>
#include <QStringDecoder>
#include <QUrlQuery>

namespace veltrana {

namespace {

using namespace std::chrono_literals;

// Used for creating, polling, listing and claiming; the delete and its confirmation listings use
// the much shorter stopTimeout.
constexpr auto longTimeout = 60s;
constexpr auto stopTimeout = 5s;
// The three confirmation values belong together: 15 attempts have 14 pauses of 2 s between them,
// 28 s in all, which just fits the 30 s window. When replies are slow the window ends the wait,
// otherwise the attempt count does. Change one and the others need another look.
constexpr auto confirmationWindow = 30s;
constexpr auto confirmationPause = 2s;
constexpr int confirmationAttempts = 15;

// Starts with a slash and is joined straight onto a base, so a base should not end in one. A
// single session is addressed by adding "/" and its id.
const QString sessionPath = QStringLiteral("/v2/session");

// The QPointer turns null when the client is destroyed while a coroutine is suspended. Throwing
// here ends that coroutine as if it had been cancelled, before it can reach a member through a
// dangling this. Call it after a co_await and before the next use of the client.
void ensureAlive(const QPointer<CloudMatchClient> &self)
{
    if (!self)
        throw CancellationError();
}

// A reply that is not HTTP gives -1, which matches no status tested in this code, so callers treat
// it as a failed request without a separate check.
int statusOf(const HTTPResult &result)
{
    return result.response.isHTTP() ? result.response.statusCode : -1;
}

// Limits logged text to its first 500 UTF-16 units; shorter text comes back whole. Errors are
// given the full description, not this cut.
QString cut(const QString &text)
{
    return text.left(500);
}

// Throws when the writer yields nothing, so an empty or partial body is never sent. Forward
// slashes are written as "\/", and sortedKeys gives the create body a fixed key order.
QByteArray serialise(const QJsonObject &body, bool sortedKeys)
{
    const auto bytes =
        json::writeJson(body, {.sortedKeys = sortedKeys, .escapeForwardSlashes = true});
    if (!bytes)
        throw Error(QStringLiteral("The session request body could not be written as JSON."));
    return *bytes;
}

// Percent-encoded by us: QUrlQuery would leave "+" and "&" inside a value as they stand.
void setSessionQuery(QUrl &url, const QList<std::pair<QString, QString>> &items)
{
    // The encoded form is plain ASCII, so going through Latin-1 loses nothing. A value "a+b&c"
    // becomes "a%2Bb%26c" and stays one value instead of splitting at the ampersand.
    QUrlQuery query;
    for (const auto &[name, value] : items)
        query.addQueryItem(QString::fromLatin1(QUrl::toPercentEncoding(name)),
                           QString::fromLatin1(QUrl::toPercentEncoding(value)));
    url.setQuery(query);
}

// The entries of a session list reply, or the refusal it amounts to under `context`.
QList<CloudMatchSessionEntry> listedSessions(const HTTPResult &result, const QString &context)
{
    // The checks run from the outside in: HTTP status first, then the service's own status, where
    // 1 is accepted, then the presence of a list. A missing list is an error, while an empty one
    // is a valid answer meaning no sessions; confirmStopped relies on that difference to tell a
    // finished stop from a bad reply.
    if (statusOf(result) != 200)
        throw CloudMatchError::requestFailed(context, loggableBodyDescription(result.body));
    GetSessionsResponse list = GetSessionsResponse::decode(result.body);
    if (list.requestStatus.statusCode != 1)
        throw CloudMatchError::apiStatus(context, list.requestStatus.statusCode,
                                         list.requestStatus.statusDescription);
    if (!list.sessions)
        throw CloudMatchError::missingSession(context);
    return std::move(*list.sessions);
}

// Lets a path that begins with "/" be appended without a double slash, and lets a given base
// compare equal to a default written without the slash. Just one is removed, so "host//" becomes
// "host/"; an empty string is returned as it is.
QString withoutOneTrailingSlash(QString base)
{
    if (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base;
}

} // namespace

// Names the dependencies that the methods call without testing them first. signedInServiceBase is
// left out because it may be unset, and requireServiceBase tests it before calling. A new hook
// that is called unconditionally belongs in this list.
RequiredHooks CloudMatchClient::Dependencies::requiredHooks() const
{
    RequiredHooks hooks(QStringLiteral("CloudMatchClient::Dependencies"));
    hooks("transport", transport)("time.now", time.now)("time.sleep", time.sleep)("time.uuid", time.uuid)(
        "deviceId", deviceId)("timezoneOffsetMilliseconds", timezoneOffsetMilliseconds)(
        "maximumOutputChannels", maximumOutputChannels);
    return hooks;
}

CloudMatchClient::CloudMatchClient(Dependencies dependencies, QObject *parent)
    : QObject(parent), m_dependencies(std::move(dependencies))
{
    // Runs on the member, after the move, since the constructor argument has been emptied by then.
    m_dependencies.requiredHooks().check();
}

CloudMatchClient::~CloudMatchClient() = default;

// Gives a new value on each call, in the 36-character upper-case form with hyphens. Requests that
// must carry the same id therefore have to keep the result, as createSession does with clientId.
QString CloudMatchClient::freshIdentifier() const
{
    return m_dependencies.time.uuid().toString(QUuid::WithoutBraces).toUpper();
}

// The device id is passed in rather than read again, so that the body names the same device as the
// headers of that request. The sub-session id is new for each body, and the time zone offset and
// channel count are read at the time of the call.
cloudmatch::BodyContext CloudMatchClient::bodyContext(const QString &deviceId) const
{
    cloudmatch::BodyContext context;
    context.deviceId = deviceId;
    context.subSessionId = freshIdentifier();
    context.timezoneOffsetMilliseconds = m_dependencies.timezoneOffsetMilliseconds();
    context.maximumOutputChannels = m_dependencies.maximumOutputChannels();
    return context;
}

QString CloudMatchClient::currentDeviceId() const
{
    return m_dependencies.deviceId();
}

// Accepts a base that passes the configured test, or one that passes the discovered-base test
// against what the signed-in hook reports. Without the hook, or when it reports nothing, just the
// first test can succeed. It throws before a request is made, so call it ahead of sending a token
// to a base supplied by a caller.
void CloudMatchClient::requireServiceBase(const QString &base, const QString &context) const
{
    const CloudMatchConfiguration &configuration = m_dependencies.configuration;
    const std::optional<QString> discovered =
        m_dependencies.signedInServiceBase ? m_dependencies.signedInServiceBase() : std::nullopt;
    if (!cloudmatch::isServiceBaseURL(configuration, base)
        && !(discovered && cloudmatch::isDiscoveredServiceBaseURL(configuration, base, *discovered))) {
        qCWarning(lcCloudMatch).noquote() << "[CloudMatch]" << context
                                          << "refused a base outside the service domain:"
                                          << logging::privateValue(base);
        throw CloudMatchError::untrustedServiceHost(context);
    }
}

// Holds its own reference to the transport, so the transport outlives the client if the client is
// destroyed during the wait. The check afterwards turns that case into a cancellation. Callers
// check again, because the client could also go away before they resume.
QCoro::Task<HTTPResult> CloudMatchClient::send(HTTPRequest request, CancellationToken cancellation)
{
    QPointer<CloudMatchClient> self(this);
    std::shared_ptr<HTTPTransport> transport = m_dependencies.transport;
    HTTPResult result = co_await transport->data(std::move(request), cancellation);
    ensureAlive(self);
    co_return result;
}

// The shared last step of create, poll and claim, which all pass the same m_acceptedMode member.
// The base given here should be the address that actually answered, not the one first asked for.
SessionInfo CloudMatchClient::buildSessionInfo(const QString &base,
                                               const std::optional<QString> &zone,
                                               const CloudMatchResponse &reply,
                                               const QByteArray &body, const QString &clientId,
                                               const QString &deviceId)
{
    return cloudmatch::makeSessionInfo(m_dependencies.configuration, base, zone, reply, body,
                                       clientId, deviceId, m_acceptedMode);
}

// Tries the requested base and then, if allowed, the default one. Just a reply with a status other
// than 200 leads to the next candidate. A transport failure, an undecodable 200 reply or one that
// judgeReply rejects leaves the method at once.
QCoro::Task<SessionInfo> CloudMatchClient::createSession(SessionCreateRequest request,
                                                         CancellationToken cancellation)
{
    QPointer<CloudMatchClient> self(this);
    const CloudMatchConfiguration configuration = m_dependencies.configuration;
    const QString clientId = freshIdentifier();
    const QString deviceId = currentDeviceId();
    const QString base = request.streamingBaseUrl ? withoutOneTrailingSlash(*request.streamingBaseUrl)
                                                  : configuration.defaultBaseURL;
    const std::optional<QString> zoneCandidate =
        cloudmatch::normalizedZoneURL(configuration, request.routingZoneUrl);

    // Written once, outside the loop, so that each candidate receives the same body, sub-session
    // id and device id.
    const QByteArray body =
        serialise(cloudmatch::makeCreateBody(request, bodyContext(deviceId)), true);

    // The log lines here and in claimSession read the items by position: 0 is the keyboard layout
    // and 1 the language code. Reordering them in sessionQueryItems would mislabel the logs.
    const auto queryItems = cloudmatch::sessionQueryItems(request.settings);
    qCDebug(lcCloudMatch) << "[CloudMatch] bodySize:" << body.size() << "bytes";
    qCDebug(lcCloudMatch).noquote() << "[CloudMatch] createSession languageCode="
                                    << queryItems.at(1).second
                                    << "keyboardLayout=" << queryItems.at(0).second;

    // The last argument is true for create and claim, which send a JSON body, and false for the
    // polling, listing and deleting requests.
    cloudmatch::HeaderMap headers =
        cloudmatch::requestHeaders(configuration, request.token, clientId, deviceId, true);
    // Set for the create request alone; it replaces any value requestHeaders gave this header.
    headers["nv-client-streamer"] = "NVIDIA-CLASSIC";

    QStringList candidates{base};
    // The comparison avoids asking the same endpoint twice. With no streaming base in the request,
    // base is already the default and the list has one entry.
    if (!request.skipNvidiaFallback && base != configuration.defaultBaseURL)
        candidates.append(configuration.defaultBaseURL);

    std::optional<CloudMatchError> lastError;
    for (qsizetype index = 0; index < candidates.size(); ++index) {
        const QString candidate = candidates.at(index);
        // Checked for each candidate, the default included, before its URL is built and the token
        // sent.
        requireServiceBase(candidate, QStringLiteral("createSession"));
        QUrl url = cloudmatch::requestURL(candidate, sessionPath, QStringLiteral("createSession"));
        setSessionQuery(url, queryItems);

        HTTPRequest post(url, QByteArrayLiteral("POST"));
        post.timeout = longTimeout;
        cloudmatch::applyHeaders(post, headers);
        post.setHeader("Content-Length", QByteArray::number(body.size()));
        post.body = body;
        qCDebug(lcCloudMatch).noquote() << "[CloudMatch] createSession POST"
                                        << logging::privateValue(url.toString())
                                        << ", appId=" << request.appId;

        const HTTPResult result = co_await send(std::move(post), cancellation);
        ensureAlive(self);
        const int status = statusOf(result);
        qCDebug(lcCloudMatch) << "[CloudMatch] createSession response: HTTP" << status;

        if (status == 200) {
            const CloudMatchResponse reply = CloudMatchResponse::decode(result.body);
            judgeReply(reply, QStringLiteral("createSession"));
            // The zone asked for goes with the first endpoint. If the fallback answers, it is
            // dropped and no zone is passed on; if the first answers without a usable requested
            // zone, the zone is derived from its own address.
            std::optional<QString> zone;
            if (index == 0)
                zone = zoneCandidate ? zoneCandidate
                                     : cloudmatch::normalizedZoneURL(configuration, candidate);
            co_return buildSessionInfo(candidate, zone, reply, result.body, clientId, deviceId);
        }

        const QString description = loggableBodyDescription(result.body);
        qCCritical(lcCloudMatch).noquote() << "[CloudMatch] createSession failed: HTTP" << status
                                           << "body:" << logging::privateValue(cut(description));
        // A refusal can still carry a session id, which means the service may have kept a session.
        // It is stopped before the next candidate is tried, so that the account does not end up
        // with two.
        std::optional<QString> phantom;
        try {
            const CloudMatchResponse refused = CloudMatchResponse::decode(result.body);
            if (refused.session && !refused.session->sessionId.isEmpty())
                phantom = refused.session->sessionId;
        } catch (const JSONDecodeError &) {
            // Not a session reply: nothing was left behind.
        }
        if (phantom) {
            qCDebug(lcCloudMatch).noquote()
                << "[CloudMatch] cleaning phantom session" << logging::privateValue(*phantom);
            try {
                // Goes to the candidate that refused, with the same client and device ids as the
                // create request. This also waits for the stop to be confirmed, which can hold up
                // the next attempt by about half a minute.
                co_await stopSession(*phantom, request.token, candidate, std::nullopt, clientId,
                                     deviceId, cancellation);
            } catch (const CancellationError &) {
                // Cancelling ends the whole create call. Other clean-up errors are just logged, so
                // that the refusal itself remains the error the caller sees.
                throw;
            } catch (const std::exception &error) {
                qCDebug(lcCloudMatch) << "[CloudMatch] phantom clean-up failed:" << error.what();
            }
            ensureAlive(self);
        }
        // Overwritten on each round, so when both endpoints refuse, the caller gets the
        // description from the last one.
        lastError = CloudMatchError::sessionCreateFailed(description);
    }
    throw lastError.value_or(
        CloudMatchError::sessionCreateFailed(QStringLiteral("No CloudMatch endpoint was available.")));
}

// With a server address the poll goes there and stays there. Without one it goes to the base and
// may move once to the session's own server.
QCoro::Task<SessionInfo> CloudMatchClient::pollSession(QString sessionId, QString token,
                                                       QString base,
                                                       std::optional<QString> serverIp,
                                                       std::optional<QString> zone,
                                                       QString clientId, QString deviceId,
                                                       CancellationToken cancellation)
{
    // A server address comes from the service's own replies; a bare base must be the service's.
    if (!serverIp)
        requireServiceBase(base, QStringLiteral("pollSession"));
    co_return co_await pollAt(sessionId, token, cloudmatch::serverURLPrefix(m_dependencies.configuration, base, serverIp),
                              !serverIp.has_value(), zone, clientId, deviceId, cancellation);
}

// Does one GET and, if mayFollow is set, at most one more at the session's own server. The
// recursive call passes false, so two servers naming each other cannot cause a loop.
QCoro::Task<SessionInfo> CloudMatchClient::pollAt(QString sessionId, QString token,
                                                  QString serverURL, bool mayFollow,
                                                  std::optional<QString> zone, QString clientId,
                                                  QString deviceId, CancellationToken cancellation)
{
    QPointer<CloudMatchClient> self(this);
    const QString context = QStringLiteral("pollSession");
    // The id becomes part of the URL path, so it is checked before being joined.
    if (!cloudmatch::isUsableSessionId(sessionId))
        throw CloudMatchError::invalidRequestURL(context);
    HTTPRequest get(cloudmatch::requestURL(serverURL, sessionPath + QLatin1Char('/') + sessionId,
                                           context));
    get.timeout = longTimeout;
    cloudmatch::applyHeaders(get, cloudmatch::requestHeaders(m_dependencies.configuration, token,
                                                             clientId, deviceId, false));

    const HTTPResult result = co_await send(std::move(get), cancellation);
    ensureAlive(self);
    if (statusOf(result) != 200)
        throw CloudMatchError::requestFailed(context, loggableBodyDescription(result.body));
    const CloudMatchResponse reply = CloudMatchResponse::decode(result.body);
    judgeReply(reply, context);
    SessionInfo info = buildSessionInfo(serverURL, zone, reply, result.body, clientId, deviceId);

    // Once the seat is ready the session is served by its own server; follow it there once.
    if (mayFollow && (info.status == 2 || info.status == 3)
        && cloudmatch::urlHostDiffers(serverURL, info.serverIp)) {
        // A zone the caller gave is kept. Otherwise the one learned from this first reply is
        // carried along, so that the second poll does not lose it.
        std::optional<QString> followZone = zone;
        if (!followZone && !info.zone.isEmpty())
            followZone = info.zone;
        co_return co_await pollAt(sessionId, token, m_dependencies.configuration.serverAddressURL(info.serverIp),
                                  false, followZone, clientId, deviceId, cancellation);
    }
    co_return info;
}

// Returns normally once the session is known to be gone, and throws if the delete fails or the
// confirmation runs out of time. A cancelled token stops it before the delete is sent.
QCoro::Task<void> CloudMatchClient::stopSession(QString sessionId, QString token, QString base,
                                                std::optional<QString> serverIp,
                                                std::optional<QString> clientId,
                                                std::optional<QString> deviceId,
                                                CancellationToken cancellation)
{
    QPointer<CloudMatchClient> self(this);
    const QString context = QStringLiteral("stopSession");
    cancellation.throwIfCancelled();
    // The confirmation always lists at the base, so the base must be the service's even when
    // the delete goes to the server's own address.
    requireServiceBase(base, context);
    if (!cloudmatch::isUsableSessionId(sessionId))
        throw CloudMatchError::invalidRequestURL(context);

    HTTPRequest request(cloudmatch::requestURL(cloudmatch::serverURLPrefix(m_dependencies.configuration, base, serverIp),
                                               sessionPath + QLatin1Char('/') + sessionId, context),
                        QByteArrayLiteral("DELETE"));
    request.timeout = stopTimeout;
    cloudmatch::applyHeaders(
        request, cloudmatch::requestHeaders(m_dependencies.configuration, token,
                                            clientId.value_or(freshIdentifier()),
                                            deviceId.value_or(currentDeviceId()), false));
    // Built before the delete goes out, so a base that cannot form a URL fails while nothing has
    // been changed yet.
    const QUrl confirmationURL = cloudmatch::requestURL(base, sessionPath, context);

    // The request is copied here, not moved, because the same object is turned into the
    // confirmation request below.
    const HTTPResult result = co_await send(request, cancellation);
    ensureAlive(self);
    const int status = statusOf(result);
    // The service no longer knows the session, which is the result wanted, so there is nothing to
    // confirm.
    if (status == 404 || status == 410)
        co_return;
    // Also catches the -1 that statusOf gives for a reply that is not HTTP.
    if (status < 200 || status > 299)
        throw CloudMatchError::requestFailed(context,
                                             QStringLiteral("HTTP %1: %2").arg(
                                                 QString::number(status),
                                                 loggableBodyDescription(result.body)));
    // A successful delete may come back without a body, which would not decode. If there is one,
    // it can still hold a refusal despite the 2xx status.
    if (!result.body.isEmpty())
        judgeReply(CloudMatchResponse::decode(result.body), context);

    // Reusing the request keeps the headers, so the listing carries the same token, client id and
    // device id as the delete. The URL changes from the one session to the whole list at the base.
    request.url = confirmationURL;
    request.method = QByteArrayLiteral("GET");
    request.timeout = stopTimeout;
    co_await confirmStopped(std::move(request), sessionId, cancellation);
}

// Lists the sessions until the given one is absent or ended. The first listing is sent at once,
// with a pause before each later one. A listing that fails or is refused throws straight away and
// is not retried.
QCoro::Task<void> CloudMatchClient::confirmStopped(HTTPRequest request, QString sessionId,
                                                   CancellationToken cancellation)
{
    QPointer<CloudMatchClient> self(this);
    const QString context = QStringLiteral("stopSession");
    // Local copies keep the clock and the sleep function alive in the coroutine, even if the
    // client is destroyed during a pause.
    const NowFunction now = m_dependencies.time.now;
    const SleepFunction sleep = m_dependencies.time.sleep;
    const QDateTime deadline = now().addMSecs(
        std::chrono::duration_cast<std::chrono::milliseconds>(confirmationWindow).count());

    for (int attempt = 0; attempt < confirmationAttempts; ++attempt) {
        cancellation.throwIfCancelled();
        // Tested before a listing is sent, not after, so a reply that arrives past the deadline
        // can still confirm the stop.
        if (now() >= deadline)
            throw CloudMatchError::sessionStopTimedOut();
        const HTTPResult result = co_await send(request, cancellation);
        ensureAlive(self);
        const QList<CloudMatchSessionEntry> listed = listedSessions(result, context);
        // An ended session (status 4) is on its way out of the list: waiting for it to vanish
        // would report "still stopping" for a session that is already gone.
        const bool stillListed =
            std::any_of(listed.cbegin(), listed.cend(),
                        [&](const CloudMatchSessionEntry &entry) {
                            return entry.sessionId == sessionId && entry.status != 4;
                        });
        if (!stillListed) {
            qCInfo(lcCloudMatch) << "[CloudMatch] cleanup confirmed: session absent from active list";
            co_return;
        }
        // Skips the pause after the last attempt, since no listing would follow it.
        if (attempt == confirmationAttempts - 1)
            break;
        co_await sleep(std::chrono::duration_cast<std::chrono::milliseconds>(confirmationPause),
                       cancellation);
        ensureAlive(self);
    }
    throw CloudMatchError::sessionStopTimedOut();
}

// Lists the account's sessions at the base and keeps those still in progress. An empty result
// means there are none, since a failed or refused listing throws instead.
QCoro::Task<QList<ActiveSessionInfo>> CloudMatchClient::getActiveSessions(QString token,
                                                                          QString base,
                                                                          CancellationToken cancellation)
{
    QPointer<CloudMatchClient> self(this);
    const QString context = QStringLiteral("getActiveSessions");
    requireServiceBase(base, context);
    HTTPRequest get(cloudmatch::requestURL(base, sessionPath, context));
    get.timeout = longTimeout;
    cloudmatch::applyHeaders(get, cloudmatch::requestHeaders(m_dependencies.configuration, token,
                                                             freshIdentifier(), currentDeviceId(),
                                                             false));
    const HTTPResult result = co_await send(std::move(get), cancellation);
    ensureAlive(self);
    const int status = statusOf(result);
    qCDebug(lcCloudMatch) << "[CloudMatch] getActiveSessions HTTP" << status << ","
                          << result.body.size() << "bytes";
    // Decoding and describing the body is work done for the log alone, so it is skipped when debug
    // output is off.
    if (lcCloudMatch().isDebugEnabled()) {
        QStringDecoder decoder(QStringDecoder::Utf8);
        const QString text = decoder.decode(result.body);
        // Has to come after the decode, which is what sets the error flag. A body that is not
        // valid UTF-8 is left out of the log but still goes on to listedSessions.
        if (!decoder.hasError())
            qCDebug(lcCloudMatch).noquote()
                << "[CloudMatch] getActiveSessions raw:"
                << logging::privateValue(cut(loggableBodyDescription(text.toUtf8())));
    }
    QList<ActiveSessionInfo> sessions;
    for (const CloudMatchSessionEntry &entry : listedSessions(result, context)) {
        // Keeps statuses 1, 2 and 3. An entry with status 4 has ended, as in confirmStopped, and
        // is dropped, as is one with 0.
        if (entry.status >= 1 && entry.status <= 3)
            sessions.append(cloudmatch::makeActiveSessionInfo(entry));
    }
    co_return sessions;
}

// Stops the sessions one after another, each confirmed before the next begins. The first failure
// ends the call, leaving the later sessions untouched.
QCoro::Task<void> CloudMatchClient::stopActiveSessions(QString appId, QString token, QString base,
                                                       CancellationToken cancellation)
{
    QPointer<CloudMatchClient> self(this);
    const QList<ActiveSessionInfo> sessions = co_await getActiveSessions(token, base, cancellation);
    ensureAlive(self);
    QList<ActiveSessionInfo> matching;
    for (const ActiveSessionInfo &session : sessions) {
        // appId is optional in the listing, and an entry without one never equals the given id, so
        // it is not stopped.
        if (session.appId == appId)
            matching.append(session);
    }
    if (matching.isEmpty())
        co_return;
    qCInfo(lcCloudMatch).noquote() << "[CloudMatch] stopping" << matching.size()
                                   << "active session(s) for appId=" << appId;
    for (const ActiveSessionInfo &session : matching) {
        // The delete goes to the control server if the entry has one, otherwise to its server
        // address, and to the base when both are absent. The confirmation uses the base in each
        // case.
        co_await stopSession(session.sessionId, token, base,
                             session.controlServerIp ? session.controlServerIp : session.serverIp,
                             std::nullopt, std::nullopt, cancellation);
        ensureAlive(self);
    }
}

// Polls the session at its server and sends the resume request only if it is ready to be taken
// over. If not, the polled state is returned as a normal result, so callers must look at the
// status before treating the session as resumed.
QCoro::Task<SessionInfo> CloudMatchClient::claimSession(QString sessionId, QString serverIp,
                                                        QString token, QString base,
                                                        std::optional<QString> routingZoneUrl,
                                                        std::optional<QString> clientId,
                                                        std::optional<QString> deviceId,
                                                        QString appId, StreamSettings settings,
                                                        CancellationToken cancellation)
{
    QPointer<CloudMatchClient> self(this);
    const QString context = QStringLiteral("claimSession");
    const CloudMatchConfiguration configuration = m_dependencies.configuration;
    // Fixed once here, so that the poll, the resume request and the returned info carry the same
    // ids.
    const QString claimClientId = clientId.value_or(freshIdentifier());
    const QString claimDeviceId = deviceId.value_or(currentDeviceId());
    // An explicit routing zone wins; the base is used when that is missing or cannot be
    // normalised.
    std::optional<QString> zone = cloudmatch::normalizedZoneURL(configuration, routingZoneUrl);
    if (!zone)
        zone = cloudmatch::normalizedZoneURL(configuration, base);

    const SessionInfo polled =
        co_await pollAt(sessionId, token, configuration.serverAddressURL(serverIp), true, zone,
                        claimClientId, claimDeviceId, cancellation);
    ensureAlive(self);
    // Still being set up or queued, so a resume is too early. A queue position of 3 returns here,
    // while position 1 or no position goes on, provided neither the status nor the setup step is
    // 1.
    if (polled.status == 1 || polled.seatSetupStep == 1
        || (polled.queuePosition && *polled.queuePosition > 1))
        co_return polled;

    const auto queryItems = cloudmatch::sessionQueryItems(settings);
    qCDebug(lcCloudMatch).noquote() << "[CloudMatch] claimSession languageCode="
                                    << queryItems.at(1).second
                                    << "keyboardLayout=" << queryItems.at(0).second;
    // Uses the address from the poll, not serverIp, because the poll may have followed the session
    // to another server. The parts are joined by hand, so the result is checked before the token
    // is sent to it.
    QUrl url(polled.streamingBaseUrl + sessionPath + QLatin1Char('/') + sessionId,
             QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !cloudmatch::isUsableSessionId(sessionId))
        throw CloudMatchError::sessionCreateFailed(QStringLiteral("Invalid resume URL"));
    setSessionQuery(url, queryItems);

    const QJsonObject claim{
        {QStringLiteral("action"), 2},
        {QStringLiteral("data"), QStringLiteral("RESUME")},
        {QStringLiteral("sessionRequestData"),
         cloudmatch::makeResumeBody(appId, settings, bodyContext(claimDeviceId),
                                    polled.acceptedSdrHdrMode.value_or(0))},
        {QStringLiteral("metaData"), QJsonArray{}},
    };

    HTTPRequest put(url, QByteArrayLiteral("PUT"));
    put.timeout = longTimeout;
    cloudmatch::applyHeaders(put, cloudmatch::requestHeaders(configuration, token, claimClientId,
                                                             claimDeviceId, true));
    put.body = serialise(claim, false);

    const HTTPResult result = co_await send(std::move(put), cancellation);
    ensureAlive(self);
    if (statusOf(result) != 200)
        throw CloudMatchError::requestFailed(context, loggableBodyDescription(result.body));
    const CloudMatchResponse reply = CloudMatchResponse::decode(result.body);
    judgeReply(reply, context);
    // Base and zone come from the poll, as that is where the resume was sent. An empty zone is
    // passed as no zone rather than as an empty string.
    co_return buildSessionInfo(polled.streamingBaseUrl,
                               polled.zone.isEmpty() ? std::nullopt : std::optional(polled.zone),
                               reply, result.body, claimClientId, claimDeviceId);
}

} // namespace veltrana
