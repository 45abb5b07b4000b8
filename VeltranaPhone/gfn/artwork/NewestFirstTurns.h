#pragma once

#include "VeltranaPhone/core/AsyncResult.h"
#include "VeltranaPhone/core/Cancellation.h"

#include <QCoro/QCoroTask>

#include <memory>
#include <vector>

namespace veltrana {

// At most `limit` holders at a time; a caller past that waits, and a freed turn goes to the
// caller that asked last. Artwork is asked for in the order cards come into view: after a fast
// scroll the newest requests are the cards on screen, and the older ones are for cards long gone.
// A waiter whose token is cancelled leaves the line. Main-thread object.
class NewestFirstTurns
{
    struct State;

public:
    // Held while the work runs; giving it up hands the turn on.
    class Turn
    {
    public:
        Turn() = default;
        explicit Turn(std::shared_ptr<State> state) : m_state(std::move(state)) {}
        Turn(Turn &&other) noexcept = default;
        Turn &operator=(Turn &&other) noexcept;
        Turn(const Turn &) = delete;
        Turn &operator=(const Turn &) = delete;
        ~Turn();

    private:
        // Shared, so a turn given up after its queue is gone is harmless.
        std::shared_ptr<State> m_state;
    };

    explicit NewestFirstTurns(int limit);
    // Waiters still in line end with CancellationError.
    ~NewestFirstTurns();
    NewestFirstTurns(const NewestFirstTurns &) = delete;
    NewestFirstTurns &operator=(const NewestFirstTurns &) = delete;

    [[nodiscard]] QCoro::Task<Turn> take(CancellationToken token = {});

    [[nodiscard]] int running() const;
    [[nodiscard]] int waiting() const;

private:
    struct Waiter
    {
        AsyncResult<void> turn;
        bool gone = false; // cancelled while in line: never handed a turn
    };
    struct State
    {
        int limit = 1;
        int running = 0;
        std::vector<std::shared_ptr<Waiter>> line; // the newest last
        void handOn();
    };

    std::shared_ptr<State> m_state;
};

} // namespace veltrana
