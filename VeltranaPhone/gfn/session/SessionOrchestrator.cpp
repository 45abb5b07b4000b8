/*
 * Runs one session attempt at a time: creates the session, polls it until a seat is ready, and
 * stops it on the server. An attempt token is valid while attempts are enabled and its generation
 * is current, and the coroutines test this again after waiting, because a reset or the
 * orchestrator's destruction can happen meanwhile. Callers with the same attempt share one running
 * task. Sessions obtained along the way become the owned session, from which the stop handle is
 * taken. Stops are shared per session id and outlive the attempt that asked for them.
 */
#include "VeltranaPhone/gfn/session/SessionOrchestrator.h"

#include "VeltranaPhone/core/Logging.h"
#include "VeltranaPhone/gfn/session/CloudMatchError.h"
#include "VeltranaPhone/gfn/session/SessionOrchestrationError.h"
#include "VeltranaPhone/net/HTTPTransport.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <utility>

namespace veltrana {

namespace {

// The domain points at string literals, so the struct can be copied and kept without owning any
// text.
struct ErrorIdentity
{
    const char *domain;
    long code;
};

// The log line names an error by type and kind only: error texts can carry reply details.
ErrorIdentity identify(const std::exception_ptr &error)
{
    // Rethrowing is how the type inside an exception_ptr is found. The handler for Error has to
    // follow the specific ones, because it would also take types derived from it, such as
    // SessionOrchestrationError.
    try {
        std::rethrow_exception(error);
    } catch (const CloudMatchError &e) {
        return {"CloudMatchError", long(e.kind())};
    } catch (const NetworkError &e) {
        return {"NetworkError", long(e.code())};
    } catch (const SessionOrchestrationError &e) {
        return {"SessionOrchestrationError", long(e.kind())};
    } catch (const CancellationError &) {
        return {"CancellationError", 0};
    } catch (const JSONDecodeError &) {
        return {"JSONDecodeError", 0};
    } catch (const Error &) {
        return {"Error", 0};
    } catch (...) {
        return {"unknown", 0};
    }
}

std::optional<QString> nonEmpty(const QString &value)
{
    return value.isEmpty() ? std::nullopt : std::optional<QString>(value);
}

} // namespace

// A negative poll interval becomes 0, and an empty uuid function is replaced by QUuid::createUuid,
// so m_uuid can be called without a check.
SessionOrchestrator::SessionOrchestrator(std::shared_ptr<SessionOrchestrationClient> client,
                                         SessionOrchestrationScheduler scheduler,
                                         double pollIntervalSeconds, int maximumReconnectAttempts,
                                         UUIDFunction uuid, QObject *parent)
    : QObject(parent), m_client(std::move(client)), m_scheduler(std::move(scheduler)),
      m_pollInterval(std::max(0.0, pollIntervalSeconds)),
      m_reconnectPolicy{maximumReconnectAttempts},
      m_uuid(uuid ? std::move(uuid) : UUIDFunction([] { return QUuid::createUuid(); }))
{
}

// Tasks in flight hold the orchestrator weakly and end on their own; nothing is cancelled here.
SessionOrchestrator::~SessionOrchestrator() = default;

// Ends whatever attempt is running and sets whether new ones may start. Raising the generation
// invalidates tokens handed out before, even when attempts stay enabled: a token of generation 4
// fails once the counter is 5. The owned session is left alone, so it can still be stopped
// afterwards.
void SessionOrchestrator::resetAttempts(bool enabled)
{
    // Take the slots first: a cancelled task may resume synchronously and look at them.
    auto creation = std::exchange(m_activeCreation, std::nullopt);
    auto polling = std::exchange(m_activePolling, std::nullopt);
    ++m_attemptGeneration;
    ++m_connectionGeneration;
    // Set before the cancellations below, so that code resumed by them already finds the gate
    // closed.
    m_attemptsEnabled = enabled;
    if (creation)
        creation->cancellation->cancel();
    if (polling)
        polling->cancellation->cancel();
}

bool SessionOrchestrator::passesGate(SessionAttemptToken attempt) const
{
    return m_attemptsEnabled && attempt.generation == m_attemptGeneration;
}

// The form for coroutines that may outlive the orchestrator: self is tested first, and a destroyed
// orchestrator counts as a closed gate.
bool SessionOrchestrator::passesGate(const QPointer<SessionOrchestrator> &self,
                                     SessionAttemptToken attempt,
                                     const CancellationToken &cancellation)
{
    return self && self->passesGate(attempt) && !cancellation.isCancelled();
}

// Once this returns, self is not null and may be used until the next wait.
void SessionOrchestrator::requireGate(const QPointer<SessionOrchestrator> &self,
                                      SessionAttemptToken attempt,
                                      const CancellationToken &cancellation)
{
    if (!passesGate(self, attempt, cancellation))
        throw CancellationError();
}

// Creates the session for an attempt, or joins the creation already running for it. A joining
// caller gets the same result, but its own request and progress handler are not used.
QCoro::Task<SessionInfo> SessionOrchestrator::startAttempt(SessionCreateRequest request,
                                                           SessionAttemptToken attempt,
                                                           ProgressHandler onProgress,
                                                           CancellationToken cancellation)
{
    if (!passesGate(attempt))
        throw CancellationError();

    if (m_activeCreation && m_activeCreation->attempt == attempt) {
        // Copied out of the slot, since a reset can empty the slot while this caller waits.
        const SharedTask<SessionInfo> joined = m_activeCreation->task;
        auto waiting = awaitOperation(joined, attempt, std::move(cancellation));
        SessionInfo created = co_await std::move(waiting);
        co_return created;
    }

    // The shared task has a cancellation source of its own. The caller's token does not reach it
    // directly; awaitOperation turns that token into a reset of the attempt, which cancels this
    // source.
    auto source = std::make_shared<CancellationSource>();
    auto creation = runCreation(QPointer<SessionOrchestrator>(this), m_client, std::move(request),
                                attempt, std::move(onProgress), source->token());
    const SharedTask<SessionInfo> shared(std::move(creation));
    // An earlier attempt's task was cancelled by the reset that ended that attempt.
    m_activeCreation = ActiveOperation{attempt, std::nullopt, shared, source};

    QPointer<SessionOrchestrator> self(this);
    std::optional<SessionInfo> created;
    // The failure is held back so that the slot is cleared on success and on error alike before
    // the caller hears of it.
    std::exception_ptr failure;
    try {
        auto waiting = awaitOperation(shared, attempt, std::move(cancellation));
        created = co_await std::move(waiting);
    } catch (...) {
        failure = std::current_exception();
    }
    // During the wait a reset may have emptied the slot and a newer attempt filled it, so it is
    // cleared only if it still belongs to this attempt.
    if (self && self->m_activeCreation && self->m_activeCreation->attempt == attempt)
        self->m_activeCreation.reset();
    if (failure)
        std::rethrow_exception(failure);
    co_return std::move(*created);
}

// Works on its own reference to the client, so that it can still stop a freshly created session
// after the orchestrator is gone.
QCoro::Task<SessionInfo> SessionOrchestrator::runCreation(QPointer<SessionOrchestrator> self,
                                                          std::shared_ptr<SessionOrchestrationClient> client,
                                                          SessionCreateRequest request,
                                                          SessionAttemptToken attempt,
                                                          ProgressHandler onProgress,
                                                          CancellationToken cancellation)
{
    if (!self)
        throw CancellationError();

    // Copied before the request is moved away; ownership and the stop handle need it later.
    const QString token = request.token;
    SessionInfo session;
    try {
        auto creating = client->createSession(std::move(request), cancellation);
        session = co_await std::move(creating);
    } catch (...) {
        // The service's answer to an attempt that is over is nobody's business any more.
        if (!passesGate(self, attempt, cancellation))
            throw CancellationError();
        throw;
    }

    if (passesGate(self, attempt, cancellation)) {
        // Ownership comes before the progress call, so the handler already finds a stop handle.
        // The handler gets no readiness state, as none has been evaluated yet.
        self->takeOwnership(session, token);
        if (onProgress)
            onProgress(session, std::nullopt);
        co_return session;
    }

    // Created for an attempt that has ended: nobody will poll or stop it, and it would hold a seat
    // (and the account's session limit) until the service times it out.
    qCInfo(lcSessionOrchestrator).noquote()
        << "[SessionOrchestrator] stopping a session created for an ended attempt";
    const QUuid stopOwnership = self ? self->m_uuid() : QUuid::createUuid();
    const SessionStopHandle handle = handleFor(session, stopOwnership, token, session.streamingBaseUrl);
    // Going through the orchestrator lets this stop join another one for the same session and be
    // remembered. Without it the request is sent directly.
    if (self) {
        auto stopping = self->stopServerSession(handle);
        co_await std::move(stopping);
    } else {
        auto stopping = runStop(client, handle);
        co_await std::move(stopping);
    }
    // The caller sees a cancellation whether or not the stop succeeded, as a failed stop is
    // reported by a false result and a log line.
    throw CancellationError();
}

// Polls until the seat is ready, or joins the polling already running for the same attempt and
// session. A joining caller's ready count, time limit and progress handler are not used; those of
// the first caller stay in force.
QCoro::Task<SessionInfo> SessionOrchestrator::pollUntilReady(SessionInfo session, QString token,
                                                             SessionAttemptToken attempt,
                                                             int requiredReadyResponses,
                                                             std::optional<double> setupTimeoutSeconds,
                                                             ProgressHandler onProgress,
                                                             CancellationToken cancellation)
{
    if (!passesGate(attempt))
        throw CancellationError();

    if (m_activePolling && m_activePolling->attempt == attempt
        && m_activePolling->sessionId == session.sessionId) {
        const SharedTask<SessionInfo> joined = m_activePolling->task;
        auto waiting = awaitOperation(joined, attempt, std::move(cancellation));
        SessionInfo ready = co_await std::move(waiting);
        co_return ready;
    }

    auto source = std::make_shared<CancellationSource>();
    const QString sessionId = session.sessionId;
    PollingContext context{std::move(token), attempt,
                           SessionReadinessTracker(requiredReadyResponses, setupTimeoutSeconds),
                           std::move(onProgress), source->token()};
    auto polling = runPolling(QPointer<SessionOrchestrator>(this), m_client, m_scheduler,
                              m_pollInterval, std::move(session), std::move(context));
    const SharedTask<SessionInfo> shared(std::move(polling));
    m_activePolling = ActiveOperation{attempt, sessionId, shared, source};

    QPointer<SessionOrchestrator> self(this);
    std::optional<SessionInfo> ready;
    std::exception_ptr failure;
    try {
        auto waiting = awaitOperation(shared, attempt, std::move(cancellation));
        ready = co_await std::move(waiting);
    } catch (...) {
        failure = std::current_exception();
    }
    if (self && self->m_activePolling && self->m_activePolling->attempt == attempt)
        self->m_activePolling.reset();
    if (failure)
        std::rethrow_exception(failure);
    co_return std::move(*ready);
}

// The session passed in is judged before anything is requested, so one that the tracker already
// finds ready returns without a poll. After that each round sleeps, polls and judges the new
// reply, until the session is ready, has ended, timed out or failed, or the gate closes.
QCoro::Task<SessionInfo> SessionOrchestrator::runPolling(QPointer<SessionOrchestrator> self,
                                                         std::shared_ptr<SessionOrchestrationClient> client,
                                                         SessionOrchestrationScheduler scheduler,
                                                         double pollInterval, SessionInfo session,
                                                         PollingContext context)
{
    if (!self)
        throw CancellationError();
    // Rounded to whole milliseconds: 1.5 seconds sleeps 1500 ms.
    const auto interval = std::chrono::milliseconds(std::llround(pollInterval * 1000.0));
    SessionInfo current = std::move(session);

    for (;;) {
        requireGate(self, context.attempt, context.cancellation);
        // Every poll takes the session again, so a stop handle exists from the first reply on.
        self->takeOwnership(current, context.token);
        // Tested before the tracker, so an ended session neither counts towards readiness nor
        // reaches the progress handler.
        if (current.status == 4)
            throw SessionOrchestrationError::sessionEnded();

        // The tracker lives in the context for the whole loop, which lets its count of ready
        // replies and its time limit span several polls.
        const SessionReadinessState state = context.tracker.evaluate(current, scheduler.now());
        if (context.onProgress)
            context.onProgress(current, state);
        if (state.kind == SessionReadinessState::Kind::ready)
            co_return current;
        if (state.kind == SessionReadinessState::Kind::timedOut)
            throw SessionOrchestrationError::setupTimedOut();

        auto pause = scheduler.sleep(interval, context.cancellation);
        co_await std::move(pause);
        // The attempt may have ended during the sleep; without this test one more request would go
        // out for it.
        requireGate(self, context.attempt, context.cancellation);

        SessionInfo polled;
        try {
            // Addresses and ids come from the latest reply, so polling follows a session whose
            // server changes. Empty strings are passed as absent values.
            auto polling = client->pollSession(current.sessionId, context.token,
                                               current.streamingBaseUrl, nonEmpty(current.serverIp),
                                               nonEmpty(current.zone), current.clientId,
                                               current.deviceId, context.cancellation);
            polled = co_await std::move(polling);
        } catch (...) {
            // If the attempt ended meanwhile, the error is replaced by a cancellation; otherwise
            // the service's own error goes on to the caller.
            if (!passesGate(self, context.attempt, context.cancellation))
                throw CancellationError();
            throw;
        }
        // A reply that arrives after the attempt has ended is dropped here, before it could take
        // ownership again.
        requireGate(self, context.attempt, context.cancellation);
        current = std::move(polled);
    }
}

// Waits for a shared task on behalf of one caller. Cancelling that caller's token resets the whole
// attempt, so other callers joined to the same task are cancelled with it.
QCoro::Task<SessionInfo> SessionOrchestrator::awaitOperation(SharedTask<SessionInfo> task,
                                                             SessionAttemptToken attempt,
                                                             CancellationToken waiter)
{
    QPointer<SessionOrchestrator> self(this);
    // May fire on any thread: it only hands the reset to the main thread, where the attempt
    // state lives. The reset cancels the task, whose cancellation this waiter then receives.
    CancellationRegistration registration = waiter.onCancel([self, attempt] {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, attempt] {
                // The queued call may run late. Comparing generations keeps it from ending an
                // attempt that started in between.
                if (self && self->m_attemptGeneration == attempt.generation)
                    self->resetAttempts(false);
            },
            Qt::QueuedConnection);
    });
    SessionInfo result = co_await task;
    co_return result;
}

// Makes this the session that ownedStopHandle reports. Three polls of session A keep one ownership
// id, while a session B gets a new one, so an old handle can be told from the current one. The
// base is the one given, else the one already held for this session, else the session's own.
void SessionOrchestrator::takeOwnership(const SessionInfo &session, const QString &token,
                                        const std::optional<QString> &base)
{
    // The session is in use again, so a later stop has to send a request instead of relying on an
    // earlier success.
    m_stoppedSessionIds.remove(session.sessionId);
    const bool sameSession = m_ownedSession && m_ownedSession->handle.sessionID == session.sessionId;
    const QUuid ownershipID = sameSession ? m_ownedSession->handle.ownershipID : m_uuid();
    QString effectiveBase;
    if (base)
        effectiveBase = *base;
    else if (sameSession)
        effectiveBase = m_ownedSession->handle.base;
    else
        effectiveBase = session.streamingBaseUrl;
    m_ownedSession = OwnedSession{handleFor(session, ownershipID, token, std::move(effectiveBase))};
}

SessionStopHandle SessionOrchestrator::handleFor(const SessionInfo &session, QUuid ownershipID,
                                                 QString token, QString base)
{
    SessionStopHandle handle;
    handle.ownershipID = ownershipID;
    handle.sessionID = session.sessionId;
    handle.token = std::move(token);
    handle.base = std::move(base);
    // The control server's address is preferred for the stop; the session's server address serves
    // when there is none, and an empty one is passed as absent.
    handle.serverIP = session.controlServerIp ? session.controlServerIp : nonEmpty(session.serverIp);
    handle.clientID = session.clientId;
    handle.deviceID = session.deviceId;
    return handle;
}

std::optional<SessionStopHandle> SessionOrchestrator::ownedStopHandle() const
{
    if (!m_ownedSession)
        return std::nullopt;
    return m_ownedSession->handle;
}

// Forgets the session without stopping it on the server.
void SessionOrchestrator::releaseOwnership()
{
    m_ownedSession.reset();
}

// Ownership is given up only after a successful stop, so after a failure the handle is still there
// for another try.
QCoro::Task<bool> SessionOrchestrator::stopOwnedSession(SessionStopHandle handle)
{
    QPointer<SessionOrchestrator> self(this);
    auto stopping = stopServerSession(handle);
    const bool stopped = co_await std::move(stopping);
    // A handle of an earlier ownership never clears the session owned now.
    if (stopped && self && self->m_ownedSession
        && self->m_ownedSession->handle.ownershipID == handle.ownershipID)
        self->m_ownedSession.reset();
    co_return stopped;
}

// At most one stop request per session runs at a time: a second caller waits for the first one's
// task and gets its result. A session already stopped gives true without a request.
QCoro::Task<bool> SessionOrchestrator::stopServerSession(SessionStopHandle handle)
{
    const QString sessionId = handle.sessionID;
    if (m_stoppedSessionIds.contains(sessionId))
        co_return true;

    StopOperation operation;
    if (const auto it = m_stopOperations.find(sessionId); it != m_stopOperations.end()) {
        operation = it->second;
    } else {
        // Marks this particular operation, because the session id alone would not tell it from a
        // later stop of the same session.
        const QUuid id = m_uuid();
        auto stopping = runStop(m_client, std::move(handle));
        operation = StopOperation{id, SharedTask<bool>(std::move(stopping))};
        m_stopOperations[sessionId] = operation;
    }

    QPointer<SessionOrchestrator> self(this);
    const bool stopped = co_await operation.task;
    if (!self)
        co_return stopped;
    // Several callers may resume here after the same task. The id test lets the first remove the
    // entry and keeps the others from removing a newer operation.
    if (const auto it = self->m_stopOperations.find(sessionId);
        it != self->m_stopOperations.end() && it->second.id == operation.id)
        self->m_stopOperations.erase(it);
    // A failed stop is not recorded, so the next call sends a new request.
    if (stopped)
        self->m_stoppedSessionIds.insert(sessionId);
    co_return stopped;
}

// Turns any failure into false, so callers need no handler of their own. No cancellation token is
// passed on, so a reset of the attempt does not cut the stop short.
QCoro::Task<bool> SessionOrchestrator::runStop(std::shared_ptr<SessionOrchestrationClient> client,
                                               SessionStopHandle handle)
{
    std::exception_ptr failure;
    try {
        auto stopping = client->stopSession(handle.sessionID, handle.token, handle.base,
                                            handle.serverIP, handle.clientID, handle.deviceID);
        co_await std::move(stopping);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return true;
    const ErrorIdentity identity = identify(failure);
    qCCritical(lcSessionOrchestrator, "Server cleanup failed: domain=%s code=%ld", identity.domain,
               identity.code);
    co_return false;
}

} // namespace veltrana
