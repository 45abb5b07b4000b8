/*
 * Runs the store list refresh, the linking and the unlinking of store accounts as coroutines, one
 * current flow at a time, and publishes progress through change signals. The calls that start a
 * flow do nothing while busy; otherwise beginFlow() retires the previous flow, and the coroutine
 * works through authorised requests, polling and confirmation until finish() returns the phase to
 * idle. A flow may outlive the coordinator or be overtaken, so the coroutines call ensureCurrent()
 * after waiting and before they touch members, and a stale flow ends as cancelled.
 */
#include "VeltranaPhone/gfn/library/StoreConnectionsCoordinator.h"

#include "VeltranaPhone/gfn/library/LibraryLogging.h"
#include "VeltranaPhone/localization/Localization.h"

#include <QPointer>

#include <algorithm>

namespace veltrana {

// What one flow carries across its suspensions, held by shared pointer so that it lasts as long as
// a coroutine or request still uses it.
struct StoreConnectionsCoordinator::Flow
{
    // Reads null once the coordinator is destroyed, which a plain pointer could not tell.
    QPointer<StoreConnectionsCoordinator> owner;
    // Compared with m_generation; a difference means that a newer flow or cancel() has taken over.
    std::uint64_t generation = 0;
    QString userId;
    // Asked first with nothing, then, after a rejection, with the rejected token to obtain
    // another.
    TokenResolver resolveToken;
    UserCheck userIsCurrent;
    CancellationToken cancellation;
};

namespace {

constexpr double confirmationPollInterval = 2.0;
// Seconds added to the polling interval by a slow-down answer, and the least that a rate limit
// adds.
constexpr double slowDownStep = 5.0;

// Both error types count, since listing stores fails with LibrarySyncError and linking or
// unlinking with StoreConnectionError.
bool isUnauthorized(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const StoreConnectionError &e) {
        return e.kind() == StoreConnectionError::Kind::unauthorized;
    } catch (const LibrarySyncError &e) {
        return e.kind() == LibrarySyncError::Kind::unauthorized;
    } catch (...) {
    }
    return false;
}

// The retry-after of a rate-limited poll (itself optional); none for any other failure.
std::optional<std::optional<double>> rateLimitOf(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const StoreConnectionError &e) {
        // Even an empty retry-after fills the outer optional, so the caller can tell a rate limit
        // without a time from another failure.
        if (e.kind() == StoreConnectionError::Kind::rateLimited)
            return e.retryAfter();
    } catch (...) {
    }
    return std::nullopt;
}

// An unlink as a request with a result, so it can go through the authorised call.
QCoro::Task<bool> unlinkReporting(std::shared_ptr<StoreConnectionClient> client, QString code, QString token,
                                  CancellationToken cancellation)
{
    // withAuthorizedToken keeps the result in a variable of its type T, which cannot be void;
    // hence a bool that is true whenever the unlink did not throw.
    co_await client->unlink(code, token, cancellation);
    co_return true;
}

} // namespace

// Made outside the coroutines: g++ 12 destroys a temporary lambda inside a co_await expression twice.
std::function<QCoro::Task<QList<StoreConnection>>(QString)>
StoreConnectionsCoordinator::storeListRequest(std::shared_ptr<StoreConnectionClient> client, std::shared_ptr<Flow> flow)
{
    // Captures the client and the flow but not the coordinator, so the request does not depend on
    // the coordinator's lifetime. The token is an argument because a retry passes a different one.
    return [client, flow](QString token) { return client->fetchStoreConnections(token, flow->userId, flow->cancellation); };
}

StoreConnectionsCoordinator::StoreConnectionsCoordinator(std::shared_ptr<StoreConnectionClient> client,
                                                         LibraryRefreshScheduler scheduler, double confirmationTimeout,
                                                         QObject *parent)
    : QObject(parent), m_client(std::move(client)), m_scheduler(std::move(scheduler)),
      m_confirmationTimeout(std::max(0.0, confirmationTimeout))
{
}

StoreConnectionsCoordinator::~StoreConnectionsCoordinator()
{
    // The flow's sleeps and requests end at once; its later steps find the coordinator gone.
    if (m_flowCancellation)
        m_flowCancellation->cancel();
}

std::optional<QString> StoreConnectionsCoordinator::activeStoreCode() const
{
    if (m_phase.kind == StoreConnectionPhase::Kind::idle)
        return std::nullopt;
    return m_phase.providerCode;
}

// ---- Flows -------------------------------------------------------------------------------------------

std::shared_ptr<StoreConnectionsCoordinator::Flow> StoreConnectionsCoordinator::beginFlow(QString userId,
                                                                                          TokenResolver resolveToken,
                                                                                          UserCheck userIsCurrent)
{
    // Raised before any signal goes out, so an earlier flow is already stale when handlers run,
    // and its late finish() or reportFailure() does nothing.
    ++m_generation;
    setErrorMessage(std::nullopt);
    if (m_flowCancellation)
        m_flowCancellation->cancel();
    m_flowCancellation = std::make_unique<CancellationSource>();
    auto flow = std::make_shared<Flow>();
    flow->owner = this;
    flow->generation = m_generation;
    flow->userId = std::move(userId);
    flow->resolveToken = std::move(resolveToken);
    flow->userIsCurrent = std::move(userIsCurrent);
    flow->cancellation = m_flowCancellation->token();
    return flow;
}

void StoreConnectionsCoordinator::refresh(QString userId, TokenResolver resolveToken, UserCheck userIsCurrent)
{
    if (isBusy())
        return;
    auto flow = beginFlow(std::move(userId), std::move(resolveToken), std::move(userIsCurrent));
    setLoading(true);
    runRefresh(std::move(flow));
}

// Unlike disconnect(), this does not look at isConnected, so a store that is already connected can
// be linked again.
void StoreConnectionsCoordinator::connect(StoreConnection store, QString userId, TokenResolver resolveToken,
                                          UserCheck userIsCurrent, Completion onLinked)
{
    if (isBusy() || !store.supportsLinking)
        return;
    auto flow = beginFlow(std::move(userId), std::move(resolveToken), std::move(userIsCurrent));
    setPhase(StoreConnectionPhase::of(StoreConnectionPhase::Kind::requesting, store.code));
    runConnect(std::move(flow), std::move(store), std::move(onLinked));
}

void StoreConnectionsCoordinator::disconnect(StoreConnection store, QString userId, TokenResolver resolveToken,
                                             UserCheck userIsCurrent, Completion onUnlinked)
{
    if (isBusy() || !store.isConnected || !store.supportsLinking)
        return;
    auto flow = beginFlow(std::move(userId), std::move(resolveToken), std::move(userIsCurrent));
    setPhase(StoreConnectionPhase::of(StoreConnectionPhase::Kind::disconnecting, store.code));
    runDisconnect(std::move(flow), std::move(store), std::move(onUnlinked));
}

void StoreConnectionsCoordinator::cancel(bool reset)
{
    // The new generation makes the running flow's own finish() return early, which is why the
    // phase and the loading flag are reset here.
    ++m_generation;
    if (m_flowCancellation) {
        m_flowCancellation->cancel();
        m_flowCancellation.reset();
    }
    setPhase(StoreConnectionPhase::idle());
    setLoading(false);
    setErrorMessage(std::nullopt);
    if (reset) {
        setStores({});
        setHasLoaded(false);
    }
}

// Throws CancellationError when the flow's work no longer counts. The owner is tested first
// because the generation is read through it, and the check uses flow.owner so that it still works
// once the coordinator is gone. An empty userIsCurrent counts as stale.
void StoreConnectionsCoordinator::ensureCurrent(const Flow &flow)
{
    const StoreConnectionsCoordinator *owner = flow.owner.data();
    if (!owner || flow.cancellation.isCancelled() || flow.generation != owner->m_generation || !flow.userIsCurrent
        || !flow.userIsCurrent())
        throw CancellationError();
}

void StoreConnectionsCoordinator::finish(std::uint64_t generation)
{
    // A flow that was overtaken must not clear the state of the one that replaced it.
    if (generation != m_generation)
        return;
    m_flowCancellation.reset();
    setPhase(StoreConnectionPhase::idle());
    setLoading(false);
}

// Runs a request with a token and repeats it at most once, when the first attempt was rejected as
// unauthorised. The second attempt lies outside the try block, so its failure, a second rejection
// included, goes straight to the caller.
template <typename T>
QCoro::Task<T> StoreConnectionsCoordinator::withAuthorizedToken(std::shared_ptr<Flow> flow,
                                                                std::function<QCoro::Task<T>(QString)> operation)
{
    ensureCurrent(*flow);
    QString token = co_await flow->resolveToken(std::nullopt);
    ensureCurrent(*flow);
    std::exception_ptr failure;
    try {
        T value = co_await operation(token);
        ensureCurrent(*flow);
        co_return value;
    } catch (...) {
        // co_await is not allowed inside a handler, so the exception is kept and the retry happens
        // after it.
        failure = std::current_exception();
    }
    // A flow that went stale meanwhile reports that, not the request's error.
    ensureCurrent(*flow);
    if (!isUnauthorized(failure))
        std::rethrow_exception(failure);
    token = co_await flow->resolveToken(token);
    ensureCurrent(*flow);
    T value = co_await operation(token);
    ensureCurrent(*flow);
    co_return value;
}

QCoro::Task<void> StoreConnectionsCoordinator::runRefresh(std::shared_ptr<Flow> flow)
{
    std::exception_ptr failure;
    try {
        const QList<StoreConnection> list =
            co_await withAuthorizedToken<QList<StoreConnection>>(flow, storeListRequest(m_client, flow));
        ensureCurrent(*flow);
        setStores(list);
        setHasLoaded(true);
    } catch (...) {
        failure = std::current_exception();
    }
    // The coordinator may have been destroyed while the flow waited, so from here on members are
    // reached only through `self`, after the null check.
    StoreConnectionsCoordinator *self = flow->owner.data();
    if (!self)
        co_return;
    if (failure)
        self->reportFailure(*flow, failure, QStringLiteral("store_connections_failed"));
    self->finish(flow->generation);
}

// Requests a code, polls until the service reports the link, then reads the store list until it
// shows the store as connected. Failures of all three steps, cancellation included, are caught in
// one place and handed to conclude().
QCoro::Task<void> StoreConnectionsCoordinator::runConnect(std::shared_ptr<Flow> flow, StoreConnection store,
                                                          Completion onLinked)
{
    std::exception_ptr failure;
    std::optional<StoreConnection> confirmed;
    try {
        std::function<QCoro::Task<StoreDeviceAuthorization>(QString)> request =
            [client = m_client, code = store.code, cancellation = flow->cancellation](QString token) {
                return client->startLinking(code, token, cancellation);
            };
        const StoreDeviceAuthorization authorization =
            co_await withAuthorizedToken<StoreDeviceAuthorization>(flow, std::move(request));
        co_await pollForLink(flow, store, authorization);
        ensureCurrent(*flow);
        setPhase(StoreConnectionPhase::of(StoreConnectionPhase::Kind::confirming, store.code));
        confirmed = co_await confirmConnectionState(flow, store, true);
        ensureCurrent(*flow);
    } catch (...) {
        failure = std::current_exception();
    }
    conclude(*flow, failure, QStringLiteral("store_link_failed"), onLinked, confirmed);
}

void StoreConnectionsCoordinator::conclude(const Flow &flow, std::exception_ptr failure, const QString &failureKey,
                                           const Completion &completion,
                                           const std::optional<StoreConnection> &confirmed)
{
    // The coordinator may have gone while the flow ran; then nothing is left to report to.
    StoreConnectionsCoordinator *self = flow.owner.data();
    if (!self)
        return;
    if (failure)
        self->reportFailure(flow, failure, failureKey);
    // Ends the flow before the completion runs, so the callback finds the phase idle. Without a
    // failure `confirmed` is set, because the confirmation either returned a store or threw.
    self->finish(flow.generation);
    if (!failure && completion)
        completion(*confirmed);
}

QCoro::Task<void> StoreConnectionsCoordinator::runDisconnect(std::shared_ptr<Flow> flow, StoreConnection store,
                                                             Completion onUnlinked)
{
    std::exception_ptr failure;
    std::optional<StoreConnection> confirmed;
    try {
        std::function<QCoro::Task<bool>(QString)> request = [client = m_client, code = store.code,
                                                             cancellation = flow->cancellation](QString token) {
            return unlinkReporting(client, code, token, cancellation);
        };
        co_await withAuthorizedToken<bool>(flow, std::move(request));
        // A successful unlink request is not enough: onUnlinked runs only after the store list
        // shows the store as not connected.
        confirmed = co_await confirmConnectionState(flow, store, false);
        ensureCurrent(*flow);
    } catch (...) {
        failure = std::current_exception();
    }
    conclude(*flow, failure, QStringLiteral("store_disconnect_failed"), onUnlinked, confirmed);
}

QCoro::Task<void> StoreConnectionsCoordinator::pollForLink(std::shared_ptr<Flow> flow, StoreConnection store,
                                                           StoreDeviceAuthorization authorization)
{
    // The code's lifetime runs on our own clock from the moment it arrived, whatever the service
    // says later.
    const double deadline = m_scheduler.now() + authorization.expiresIn;
    ensureCurrent(*flow);
    setPhase(StoreConnectionPhase::of(StoreConnectionPhase::Kind::authorizing, store.code, authorization));
    double interval = authorization.interval;
    // Handlers of phaseChanged run inside setPhase() and may have cancelled the flow.
    ensureCurrent(*flow);
    for (;;) {
        // With expiresIn 12, interval 5 and instant replies, polls go out at 5 s and 10 s. Then 2
        // s remain, less than the interval, so the flow waits them out and ends as expired without
        // a third poll.
        const double remaining = deadline - m_scheduler.now();
        if (remaining <= 0)
            throw StoreConnectionError(StoreConnectionError::Kind::expired);
        // A wait that runs to the deadline ends the code whatever the clock reads on waking: timers
        // may fire a little early, and a poll then would ask about a code already gone.
        const bool waitsOutTheCode = remaining <= interval;
        co_await m_scheduler.sleep(std::min(remaining, interval), flow->cancellation);
        ensureCurrent(*flow);
        if (waitsOutTheCode || m_scheduler.now() >= deadline)
            throw StoreConnectionError(StoreConnectionError::Kind::expired);
        ensureCurrent(*flow);

        std::exception_ptr failure;
        StoreTokenPollResult outcome = StoreTokenPollResult::pending;
        try {
            outcome = co_await m_client->pollLinkingToken(authorization.deviceCode, flow->cancellation);
        } catch (...) {
            failure = std::current_exception();
        }
        // Comes before the failure is examined, so a flow that went stale during the poll ends as
        // cancelled and not with the poll's error.
        ensureCurrent(*flow);
        if (failure) {
            // At interval 5, a rate limit asking for 30 s gives max(10, 30) = 30, and one asking
            // for 3 s or naming no time gives 10. Other failures end the flow.
            const auto rateLimit = rateLimitOf(failure);
            if (!rateLimit)
                std::rethrow_exception(failure);
            // A rate limit slows the polling down; it does not end the flow.
            interval = std::max(interval + slowDownStep, rateLimit->value_or(0.0));
        } else if (outcome == StoreTokenPollResult::slowDown) {
            // The longer interval holds for the rest of the flow: two such answers turn 5 into 10
            // and then 15.
            interval += slowDownStep;
        } else if (outcome == StoreTokenPollResult::linked) {
            co_return;
        }
        ensureCurrent(*flow);
    }
}

// Reads the store list until the store has the expected state. The list is read at least once,
// even with a timeout of 0. With a timeout of 3 s and instant replies it is read at 0, 2 and 3 s
// before ConfirmationFailed is thrown. A failed list request ends the wait at once, apart from the
// one retry for a rejected token.
QCoro::Task<StoreConnection> StoreConnectionsCoordinator::confirmConnectionState(std::shared_ptr<Flow> flow,
                                                                                 StoreConnection store,
                                                                                 bool expectedConnected)
{
    const double start = m_scheduler.now();
    const double timeout = m_confirmationTimeout;
    for (;;) {
        const QList<StoreConnection> list =
            co_await withAuthorizedToken<QList<StoreConnection>>(flow, storeListRequest(m_client, flow));
        ensureCurrent(*flow);
        // Published on every round, so the latest list is shown even when the confirmation fails
        // in the end.
        setStores(list);
        setHasLoaded(true);
        const auto entry = std::find_if(list.begin(), list.end(),
                                        [&store](const StoreConnection &s) { return s.code == store.code; });
        // A store missing from the list confirms nothing, in either direction, and an expired link
        // does not count as connected.
        if (entry != list.end() && entry->isConnected == expectedConnected && !(expectedConnected && entry->isExpired))
            co_return *entry;
        const double remaining = start + timeout - m_scheduler.now();
        if (remaining <= 0)
            throw ConfirmationFailed();
        // The last sleep is cut to the time left, which gives one final read at the deadline.
        co_await m_scheduler.sleep(std::min(remaining, confirmationPollInterval), flow->cancellation);
        ensureCurrent(*flow);
    }
}

void StoreConnectionsCoordinator::reportFailure(const Flow &flow, std::exception_ptr error, const QString &fallbackKey)
{
    if (flow.generation != m_generation)
        return;
    // Must come before the cancellation handler below: ensureCurrent() throws CancellationError
    // for a changed user too, and the previous user's stores still have to be removed.
    if (!flow.userIsCurrent || !flow.userIsCurrent()) {
        setStores({});
        setHasLoaded(false);
        return;
    }
    // Starts as the flow's own key and is replaced only where the error has a more precise
    // message. Network and schema failures, for example, keep the fallback.
    QString key = fallbackKey;
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError &) {
        return;
    } catch (const StoreConnectionError &e) {
        if (e.kind() == StoreConnectionError::Kind::rateLimited)
            key = QStringLiteral("store_link_rate_limited");
        else if (e.kind() == StoreConnectionError::Kind::denied)
            key = QStringLiteral("store_link_denied");
        else if (e.kind() == StoreConnectionError::Kind::expired)
            key = QStringLiteral("store_link_expired");
    } catch (const LibrarySyncError &e) {
        if (e.kind() == LibrarySyncError::Kind::rateLimited)
            key = QStringLiteral("store_link_rate_limited");
    } catch (const ConfirmationFailed &) {
        // An unconfirmed unlink keeps the disconnect message.
        if (fallbackKey != QLatin1String("store_disconnect_failed"))
            key = QStringLiteral("store_connection_unconfirmed");
    } catch (...) {
    }
    qCWarning(lcStoreConnections).noquote() << "[StoreConnections] flow failed (" << fallbackKey
                                            << "):" << describeLibraryError(error);
    setErrorMessage(localizedString(key));
}

// ---- Observable setters --------------------------------------------------------------------------------

void StoreConnectionsCoordinator::setStores(QList<StoreConnection> stores)
{
    // An equal value returns early, so handlers run only on a real change. The member is assigned
    // before the signal, so they read the new value. The setters below follow the same order.
    if (stores == m_stores)
        return;
    m_stores = std::move(stores);
    Q_EMIT storesChanged();
}

void StoreConnectionsCoordinator::setPhase(StoreConnectionPhase phase)
{
    if (phase == m_phase)
        return;
    m_phase = std::move(phase);
    Q_EMIT phaseChanged();
}

void StoreConnectionsCoordinator::setLoading(bool loading)
{
    if (loading == m_isLoading)
        return;
    m_isLoading = loading;
    Q_EMIT isLoadingChanged();
}

void StoreConnectionsCoordinator::setHasLoaded(bool loaded)
{
    if (loaded == m_hasLoaded)
        return;
    m_hasLoaded = loaded;
    Q_EMIT hasLoadedChanged();
}

// beginFlow() and cancel() pass nothing, which clears the last message; reportFailure() passes the
// localized text.
void StoreConnectionsCoordinator::setErrorMessage(std::optional<QString> message)
{
    if (message == m_errorMessage)
        return;
    m_errorMessage = std::move(message);
    Q_EMIT errorMessageChanged();
}

} // namespace veltrana
