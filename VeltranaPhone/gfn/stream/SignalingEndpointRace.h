/*
 * Runs connection attempts side by side and returns the first success once the rest have ended.
 * `run` starts the first attempts and then consumes outcomes from a shared `State`; `runAttempt`
 * waits for its slot, makes the attempt and queues the result there. A failure starts the next
 * candidate, a success cancels the others. The queue and wake-up have no lock, so the coroutines
 * must all resume on one thread.
 */
#pragma once

#include "VeltranaPhone/core/AsyncResult.h"
#include "VeltranaPhone/core/Cancellation.h"
#include "VeltranaPhone/gfn/stream/SignalingError.h"

#include <QStringList>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

// Tries the signaling server's addresses a few at a time, staggered, and keeps the first that
// connects: a dead or slow address then costs a slot, not the whole connection.
namespace veltrana::SignalingEndpointRace {

// Has to end soon after its token is cancelled, since `run` waits for the losers before it
// returns.
template <typename R>
using AttemptFunction = std::function<QCoro::Task<R>(QString candidate, qint64 index, CancellationToken)>;
using WaitFunction = std::function<QCoro::Task<void>(qint64 index, CancellationToken)>;

namespace detail {

template <typename R>
struct Outcome
{
    qint64 index = 0;
    // Empty means the attempt failed, and `reason` then says why.
    std::optional<R> value;
    QString reason;
};

template <typename R>
struct State
{
    std::deque<Outcome<R>> outcomes;
    // Set just while `run` sleeps on an empty queue.
    std::shared_ptr<AsyncResult<void>> wake;
    std::vector<std::unique_ptr<CancellationSource>> attempts;

    void cancelAll()
    {
        for (auto &source : attempts)
            source->cancel();
    }
};

template <typename R>
QCoro::Task<> runAttempt(std::shared_ptr<State<R>> state, QString candidate, qint64 index,
                         CancellationToken token, WaitFunction wait, AttemptFunction<R> attempt)
{
    Outcome<R> outcome;
    outcome.index = index;
    try {
        co_await wait(index, token);
        // The wait may return without looking at the token, as `waitForRaceSlot` does when its
        // slot has passed.
        token.throwIfCancelled();
        outcome.value.emplace(co_await attempt(candidate, index, token));
    } catch (const std::exception &error) {
        outcome.reason = QString::fromUtf8(error.what());
    } catch (...) {
        // An exception that escaped here would queue no outcome, and `run` would wait forever for
        // it.
        outcome.reason = QStringLiteral("unknown error");
    }
    state->outcomes.push_back(std::move(outcome));
    // Taken out before it is set, so a second outcome arriving before `run` resumes does not
    // complete it twice.
    if (auto wake = std::exchange(state->wake, nullptr))
        wake->setValue();
}

} // namespace detail

// Every started attempt has ended when this returns. Throws SignalingEndpointRaceError when no
// attempt won, CancellationError when `token` fired (a winner is discarded then).
template <typename R>
QCoro::Task<R> run(QStringList candidates, qint64 maximumConcurrency, WaitFunction wait,
                   AttemptFunction<R> attempt, std::function<void(R)> discard, CancellationToken token)
{
    token.throwIfCancelled();
    if (candidates.isEmpty())
        throw SignalingEndpointRaceError();

    auto state = std::make_shared<detail::State<R>>();
    const CancellationRegistration registration = token.onCancel([state] { state->cancelAll(); });
    qint64 running = 0;
    qint64 nextIndex = 0;
    const auto start = [&](qint64 index) {
        state->attempts.push_back(std::make_unique<CancellationSource>());
        ++running;
        detail::runAttempt<R>(state, candidates.at(index), index, state->attempts.back()->token(),
                              wait, attempt);
    };
    // With 8 candidates and a limit of 3, indices 0, 1 and 2 start; a limit of 0 still starts one.
    const qint64 initial = std::min<qint64>(candidates.size(), std::max<qint64>(1, maximumConcurrency));
    for (; nextIndex < initial; ++nextIndex)
        start(nextIndex);

    std::optional<R> winner;
    std::map<qint64, SignalingEndpointFailure> failures;
    while (running > 0) {
        if (state->outcomes.empty()) {
            auto wake = std::make_shared<AsyncResult<void>>();
            state->wake = wake;
            co_await *wake;
            continue;
        }
        detail::Outcome<R> outcome = std::move(state->outcomes.front());
        state->outcomes.pop_front();
        --running;
        if (!outcome.value) {
            if (winner)
                continue;
            // Keyed by index, so the final error lists failures in candidate order, not in order
            // of completion.
            failures[outcome.index] = {candidates.at(outcome.index), outcome.reason};
            // Once `token` has fired, `cancelAll` has already run and would not reach a new
            // attempt's source.
            if (nextIndex < candidates.size() && !token.isCancelled())
                start(nextIndex++);
        } else if (!winner) {
            winner = std::move(outcome.value);
            state->cancelAll();
        } else {
            // An attempt may succeed before the cancellation reaches it; its result is handed back
            // for disposal.
            discard(std::move(*outcome.value));
        }
    }

    if (token.isCancelled()) {
        if (winner)
            discard(std::move(*winner));
        throw CancellationError();
    }
    if (winner)
        co_return std::move(*winner);
    QList<SignalingEndpointFailure> ordered;
    for (auto &[index, failure] : failures)
        ordered.append(failure);
    throw SignalingEndpointRaceError(ordered);
}

} // namespace veltrana::SignalingEndpointRace
