/*
 * Limits how many callers hold a turn at once and passes a freed turn to the newest waiter. `take`
 * counts a free turn at once or joins the line; a `Turn` that is destroyed or assigned over calls
 * `handOn`, which wakes a waiter or lowers the count.
 */
#include "VeltranaPhone/gfn/artwork/NewestFirstTurns.h"

#include "VeltranaPhone/core/Errors.h"

#include <algorithm>

namespace veltrana {

void NewestFirstTurns::State::handOn()
{
    while (!line.empty()) {
        std::shared_ptr<Waiter> next = std::move(line.back());
        line.pop_back();
        if (next->gone)
            continue;
        // The turn passes straight on: `running` stays as it is.
        next->turn.setValue();
        return;
    }
    --running;
}

NewestFirstTurns::Turn &NewestFirstTurns::Turn::operator=(Turn &&other) noexcept
{
    if (this != &other) {
        if (m_state)
            m_state->handOn();
        // The move leaves the other turn without a state, so its destructor hands nothing on.
        m_state = std::move(other.m_state);
    }
    return *this;
}

NewestFirstTurns::Turn::~Turn()
{
    if (m_state)
        m_state->handOn();
}

NewestFirstTurns::NewestFirstTurns(int limit) : m_state(std::make_shared<State>())
{
    m_state->limit = std::max(1, limit);
}

NewestFirstTurns::~NewestFirstTurns()
{
    // Moved out first, since a waiter that resumes on its exception erases itself from the state's
    // line.
    std::vector<std::shared_ptr<Waiter>> line = std::move(m_state->line);
    m_state->line.clear();
    for (const std::shared_ptr<Waiter> &waiter : line)
        waiter->turn.setException(std::make_exception_ptr(CancellationError()));
}

QCoro::Task<NewestFirstTurns::Turn> NewestFirstTurns::take(CancellationToken token)
{
    token.throwIfCancelled();
    // A copy of its own, as the queue may be gone when the wait ends.
    std::shared_ptr<State> state = m_state;
    if (state->running < state->limit) {
        ++state->running;
        co_return Turn(std::move(state));
    }
    auto waiter = std::make_shared<Waiter>();
    state->line.push_back(waiter);
    try {
        co_await waiter->turn.wait(token);
    } catch (...) {
        // Cancelled in line, or the queue went away: no turn was handed over.
        waiter->gone = true;
        std::erase(state->line, waiter);
        throw;
    }
    // `running` is not raised here: the waiter takes over the place the last holder had already
    // counted.
    co_return Turn(std::move(state));
}

int NewestFirstTurns::running() const { return m_state->running; }

int NewestFirstTurns::waiting() const { return int(m_state->line.size()); }

} // namespace veltrana
