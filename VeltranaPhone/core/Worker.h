#pragma once

#include <QFuture>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>

namespace veltrana {

namespace detail {

// QtConcurrent only carries QException subclasses across threads; everything else would become
// QUnhandledException. Carry the exception_ptr ourselves so typed errors arrive intact.
template <typename R>
struct WorkOutcome
{
    std::optional<std::conditional_t<std::is_void_v<R>, std::monostate, R>> value;
    std::exception_ptr error;
};

template <typename F>
auto runCapturing(F &f) -> WorkOutcome<std::invoke_result_t<F &>>
{
    using R = std::invoke_result_t<F &>;
    WorkOutcome<R> outcome;
    try {
        if constexpr (std::is_void_v<R>) {
            f();
            outcome.value.emplace();
        } else {
            outcome.value.emplace(f());
        }
    } catch (...) {
        outcome.error = std::current_exception();
    }
    return outcome;
}

template <typename R>
R unwrap(detail::WorkOutcome<R> outcome)
{
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    if constexpr (!std::is_void_v<R>)
        return std::move(*outcome.value);
}

} // namespace detail

// Runs blocking work (file I/O, keychain calls, big decodes) on the global thread pool and resumes
// the awaiting coroutine on its own thread with the result or the work's own exception.
template <typename F>
auto runInWorker(F work) -> QCoro::Task<std::invoke_result_t<F &>>
{
    using R = std::invoke_result_t<F &>;
    QFuture<detail::WorkOutcome<R>> future =
        QtConcurrent::run([work = std::move(work)]() mutable { return detail::runCapturing(work); });
    detail::WorkOutcome<R> outcome = co_await future;
    co_return detail::unwrap<R>(std::move(outcome));
}

// A serial queue: one named thread that runs the work given to it in order. The thread's name is
// what shows in a debugger or `top -H` ("com.veltrana.input"), so the queues stay recognisable.
class SerialQueue
{
public:
    explicit SerialQueue(const QString &name);
    ~SerialQueue();
    SerialQueue(const SerialQueue &) = delete;
    SerialQueue &operator=(const SerialQueue &) = delete;

    [[nodiscard]] QString name() const { return m_thread.objectName(); }
    [[nodiscard]] bool isCurrent() const { return QThread::currentThread() == &m_thread; }
    // The queue's context object, for timers and connections that must live on its thread.
    [[nodiscard]] QObject *context() const { return m_context; }

    // Fire and forget; runs after everything dispatched before it.
    template <typename F>
    void dispatch(F work)
    {
        QMetaObject::invokeMethod(m_context, std::move(work), Qt::QueuedConnection);
    }

    // Runs `work` on the queue and resumes the caller on its own thread with the outcome.
    template <typename F>
    auto run(F work) -> QCoro::Task<std::invoke_result_t<F &>>
    {
        using R = std::invoke_result_t<F &>;
        auto promise = std::make_shared<QPromise<detail::WorkOutcome<R>>>();
        QFuture<detail::WorkOutcome<R>> future = promise->future();
        promise->start();
        dispatch([promise, work = std::move(work)]() mutable {
            promise->addResult(detail::runCapturing(work));
            promise->finish();
        });
        detail::WorkOutcome<R> outcome = co_await future;
        co_return detail::unwrap<R>(std::move(outcome));
    }

private:
    QThread m_thread;
    // Lives on the queue's thread and is deleted there when the thread finishes.
    QObject *m_context;
};

} // namespace veltrana
