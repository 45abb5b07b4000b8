#pragma once

#include "VeltranaPhone/core/AsyncResult.h"

#include <qcoro/qcorotask.h>

#include <optional>

namespace veltrana {

// First come, first served turns for coroutines: one operation at a time, in the order they asked.
// A store whose operations await (secure-store calls) keeps its writes ordered with it, just as
// an executor that ran them one after another would.
class OperationTurns
{
public:
    // Held for the length of one operation; the next waiter starts when it is destroyed.
    class Turn
    {
    public:
        explicit Turn(AsyncResult<void> done) : m_done(std::move(done)) {}
        Turn(Turn &&other) noexcept : m_done(std::move(other.m_done)) { other.m_done.reset(); }
        Turn &operator=(Turn &&) = delete;
        Turn(const Turn &) = delete;
        ~Turn()
        {
            if (m_done)
                m_done->setValue();
        }

    private:
        std::optional<AsyncResult<void>> m_done;
    };

    [[nodiscard]] QCoro::Task<Turn> next()
    {
        std::optional<AsyncResult<void>> previous = m_last;
        AsyncResult<void> mine;
        m_last = mine;
        if (previous)
            co_await previous->wait();
        co_return Turn(mine);
    }

private:
    std::optional<AsyncResult<void>> m_last;
};

} // namespace veltrana
