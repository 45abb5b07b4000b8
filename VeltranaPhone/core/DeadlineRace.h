#pragma once

#include "VeltranaPhone/core/AsyncResult.h"
#include "VeltranaPhone/core/Cancellation.h"
#include "VeltranaPhone/core/Errors.h"

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace veltrana {

// The deadline won a race: the operation did not finish in time (or there was no time left to
// start it).
class DeadlineExceeded : public Error
{
public:
    DeadlineExceeded() : Error(QStringLiteral("The deadline passed before the operation finished.")) {}
};

using DeadlineNow = std::function<double()>;
using DeadlineSleep = std::function<QCoro::Task<void>(double seconds, CancellationToken token)>;

namespace detail {

template <typename T>
struct DeadlineRaceState
{
    AsyncResult<T> outcome;
    CancellationSource operationCancellation;
    CancellationSource deadlineCancellation;

    // The first outcome wins; deciding cancels both contenders so the loser stops at its next
    // await instead of being waited for.
    void decide(std::exception_ptr error)
    {
        if (outcome.setException(std::move(error)))
            cancelBoth();
    }
    template <typename... V>
    void decideValue(V &&...value)
    {
        if (outcome.setValue(std::forward<V>(value)...))
            cancelBoth();
    }
    void cancelBoth()
    {
        operationCancellation.cancel();
        deadlineCancellation.cancel();
    }
};

template <typename T>
QCoro::Task<> runOperation(std::shared_ptr<DeadlineRaceState<T>> state,
                           std::function<QCoro::Task<T>(CancellationToken)> operation)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await operation(state->operationCancellation.token());
            state->decideValue();
        } else {
            state->decideValue(co_await operation(state->operationCancellation.token()));
        }
    } catch (...) {
        // A cancellation of the operation's own is an outcome like any other.
        state->decide(std::current_exception());
    }
}

template <typename T>
QCoro::Task<> runDeadline(std::shared_ptr<DeadlineRaceState<T>> state, DeadlineSleep sleep, double seconds)
{
    // No co_return inside the handlers: g++ 12 mishandles it in coroutines.
    std::exception_ptr failure;
    bool cancelled = false;
    try {
        co_await sleep(seconds, state->deadlineCancellation.token());
    } catch (const CancellationError &) {
        cancelled = true; // the operation (or the caller) decided first
    } catch (...) {
        failure = std::current_exception();
    }
    if (cancelled)
        co_return;
    state->decide(failure ? failure : std::make_exception_ptr(DeadlineExceeded()));
}

} // namespace detail

// Runs `operation` in a task of its own raced against a sleep until `deadline` (a point on the
// clock `now` reads). The first outcome wins and the other task is cancelled, not awaited, so an
// operation that would hang still ends by the deadline. Throws CancellationError when `caller`
// fires (even after the operation won), DeadlineExceeded when the deadline wins or has already
// passed (the operation is then never started), an error of the sleep other than cancellation,
// or the operation's own error.
template <typename T>
QCoro::Task<T> raceAgainstDeadline(double deadline, DeadlineNow now, DeadlineSleep deadlineSleep,
                                   std::function<QCoro::Task<T>(CancellationToken)> operation,
                                   CancellationToken caller = {})
{
    const double current = now();
    if (caller.isCancelled())
        throw CancellationError();
    const double remaining = deadline - current;
    if (!(remaining > 0))
        throw DeadlineExceeded();

    auto state = std::make_shared<detail::DeadlineRaceState<T>>();
    detail::runOperation<T>(state, std::move(operation));
    // An operation that finished at once leaves no deadline to sleep towards.
    if (!state->outcome.isDone())
        detail::runDeadline<T>(state, std::move(deadlineSleep), remaining);

    try {
        if constexpr (std::is_void_v<T>) {
            co_await state->outcome.wait(caller);
        } else {
            T value = co_await state->outcome.wait(caller);
            if (caller.isCancelled())
                throw CancellationError();
            co_return value;
        }
    } catch (const CancellationError &) {
        if (caller.isCancelled())
            state->decide(std::make_exception_ptr(CancellationError()));
        throw;
    }
    if (caller.isCancelled())
        throw CancellationError();
}

} // namespace veltrana
