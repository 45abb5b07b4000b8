#pragma once

#include "VeltranaPhone/core/AsyncResult.h"
#include "VeltranaPhone/core/Cancellation.h"
#include "VeltranaPhone/core/Errors.h"
#include "VeltranaPhone/core/TimeSource.h"
#include "VeltranaPhone/xbox/session/XboxCloudDataChannelTable.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace veltrana::xbox {

// What the transport keeps of the operation in flight, so that closing it can end the wait.
class XboxCloudCallbackCancelling
{
public:
    virtual ~XboxCloudCallbackCancelling() = default;
    // Ends a pending wait by throwing `error`; nothing when nothing is pending.
    virtual void cancel(std::exception_ptr error) = 0;
};

// The media-flow check asks the stack for a statistics report and gives it this long.
inline constexpr std::chrono::milliseconds mediaFlowCheckTimeout{1000};
[[nodiscard]] inline XboxCloudWebRTCTransportError mediaFlowCheckTimeoutError()
{
    return XboxCloudWebRTCTransportError::peerOperationFailed(QStringLiteral("checking Xbox media flow"));
}

// Turns one WebRTC request answered through a completion callback (late, on any thread, twice, or
// never) into a wait that ends exactly once: with the delivered value or error, with the time-out
// error, or with CancellationError when the caller's token fires or this object goes away. Starts
// once only. Main thread; the completion may be called from anywhere.
template <typename T>
class XboxCloudBoundedCallback final : public XboxCloudCallbackCancelling
{
public:
    using Result = std::variant<T, XboxCloudWebRTCTransportError>;
    using Completion = std::function<void(Result)>;
    // Receives the completion and returns at once.
    using Operation = std::function<void(Completion)>;

    XboxCloudBoundedCallback(std::chrono::milliseconds timeout, XboxCloudWebRTCTransportError timeoutError,
                             SleepFunction sleep)
        : m_timeout(timeout), m_timeoutError(std::move(timeoutError)), m_sleep(std::move(sleep)),
          m_state(std::make_shared<State>())
    {
    }

    XboxCloudBoundedCallback(const XboxCloudBoundedCallback &) = delete;
    XboxCloudBoundedCallback &operator=(const XboxCloudBoundedCallback &) = delete;

    // A caller still waiting is never left suspended.
    ~XboxCloudBoundedCallback() override { finish(*m_state, std::make_exception_ptr(CancellationError())); }

    [[nodiscard]] bool didStart() const { return m_state->didStart; }

    QCoro::Task<T> value(Operation operation, CancellationToken token = {})
    {
        // The frame keeps only the result: the object may be released while the caller waits.
        AsyncResult<T> result;
        CancellationRegistration registration;
        {
            State &state = *m_state;
            if (state.didStart)
                throw XboxCloudWebRTCTransportError::peerOperationFailed(
                    QStringLiteral("starting a media operation more than once"));
            state.didStart = true;
            if (token.isCancelled())
                throw CancellationError();

            state.continuation = result;
            const std::weak_ptr<State> weak = m_state;
            registration = token.onCancel([weak] {
                onMainThread([weak] {
                    if (auto alive = weak.lock())
                        finish(*alive, std::make_exception_ptr(CancellationError()));
                });
            });

            auto timeoutSource = std::make_shared<CancellationSource>();
            state.timeoutTask = timeoutSource;
            runTimeout(weak, m_timeout, m_timeoutError, m_sleep, timeoutSource->token());

            Completion completion = [weak](Result delivered) {
                onMainThread([weak, delivered = std::move(delivered)] {
                    if (auto alive = weak.lock())
                        complete(*alive, delivered);
                });
            };
            if (state.continuation)
                operation(std::move(completion));
        }
        T delivered = co_await result;
        co_return delivered;
    }

    void cancel(std::exception_ptr error) override { finish(*m_state, std::move(error)); }

private:
    struct State
    {
        std::optional<AsyncResult<T>> continuation;
        std::shared_ptr<CancellationSource> timeoutTask;
        bool didStart = false;
    };

    static void onMainThread(std::function<void()> work)
    {
        if (QCoreApplication *app = QCoreApplication::instance())
            QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
    }

    // Every resumption goes through here, so only the first one counts.
    static std::optional<AsyncResult<T>> take(State &state)
    {
        if (!state.continuation)
            return std::nullopt;
        std::optional<AsyncResult<T>> continuation = std::move(state.continuation);
        state.continuation.reset();
        if (auto timeout = std::move(state.timeoutTask))
            timeout->cancel();
        state.timeoutTask.reset();
        return continuation;
    }

    static void finish(State &state, std::exception_ptr error)
    {
        auto continuation = take(state);
        if (!continuation)
            return;
        // The caller resumes from the event loop, not inside whoever ended the wait.
        onMainThread([continuation = *continuation, error]() mutable { continuation.setException(error); });
    }

    static void complete(State &state, const Result &delivered)
    {
        auto continuation = take(state);
        if (!continuation)
            return;
        if (const T *value = std::get_if<T>(&delivered))
            continuation->setValue(*value);
        else
            continuation->setException(std::make_exception_ptr(std::get<XboxCloudWebRTCTransportError>(delivered)));
    }

    static QCoro::Task<> runTimeout(std::weak_ptr<State> weak, std::chrono::milliseconds timeout,
                                    XboxCloudWebRTCTransportError error, SleepFunction sleep, CancellationToken token)
    {
        try {
            QCoro::Task<void> wait = sleep(timeout, token);
            co_await std::move(wait);
        } catch (...) {
            co_return; // ended by a resumption that came first
        }
        if (auto alive = weak.lock())
            finish(*alive, std::make_exception_ptr(error));
    }

    std::chrono::milliseconds m_timeout;
    XboxCloudWebRTCTransportError m_timeoutError;
    SleepFunction m_sleep;
    std::shared_ptr<State> m_state;
};

} // namespace veltrana::xbox
