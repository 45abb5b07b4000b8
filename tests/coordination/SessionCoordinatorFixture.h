#pragma once

#include "VeltranaPhone/coordination/CloudSessionCoordinator.h"
#include "VeltranaPhone/core/AsyncResult.h"
#include "VeltranaPhone/core/VirtualClock.h"

#include "tests/support/TaskTesting.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>

namespace veltrana::testing {

// A scripted end action: counts its runs and answers from a list (then `otherwise`), or, while
// `hold` is set, suspends until the test answers through `answer`.
class ScriptedEnd
{
public:
    struct State
    {
        int runs = 0;
        std::deque<bool> results;
        bool otherwise = true;
        bool hold = false;
        std::deque<AsyncResult<bool>> pending;
    };

    ScriptedEnd() : m_state(std::make_shared<State>()) {}

    [[nodiscard]] CloudServerSessionActions actions() const
    {
        CloudServerSessionActions actions;
        actions.end = [state = m_state]() -> QCoro::Task<bool> {
            ++state->runs;
            if (state->hold) {
                state->pending.emplace_back();
                const AsyncResult<bool> answer = state->pending.back();
                co_return co_await answer;
            }
            if (state->results.empty())
                co_return state->otherwise;
            const bool result = state->results.front();
            state->results.pop_front();
            co_return result;
        };
        return actions;
    }

    // Answers the oldest suspended run.
    void answer(bool ended)
    {
        ASSERT_FALSE(m_state->pending.empty());
        auto next = m_state->pending.front();
        m_state->pending.pop_front();
        next.setValue(ended);
    }

    [[nodiscard]] int runs() const { return m_state->runs; }
    State &state() { return *m_state; }

private:
    std::shared_ptr<State> m_state;
};

class SessionCoordinatorTest : public ::testing::Test
{
protected:
    static constexpr auto gfn = CloudGamingProvider::riRodavNow;
    static constexpr auto xbox = CloudGamingProvider::xboxCloudGaming;
    static constexpr std::chrono::seconds parking{110};

    // Cancelled sleeps resume through the event loop; let them go while their clock still exists.
    void TearDown() override
    {
        coordinator.reset();
        drainEvents();
    }

    [[nodiscard]] QDateTime inParking() const { return clock.now().addSecs(parking.count()); }

    CloudServerSessionLease reserve(const QString &id = QStringLiteral("session-1"))
    {
        return coordinator->reserveServerSession(gfn, id, end.actions());
    }

    // Runs `action` and hands back the conflict it throws (failing the test if it throws none).
    template <typename F>
    static std::optional<CloudSessionConflict> conflictOf(F action)
    {
        try {
            action();
        } catch (const CloudSessionConflict &conflict) {
            return conflict;
        }
        ADD_FAILURE() << "no conflict";
        return std::nullopt;
    }

    VirtualClock clock;
    std::unique_ptr<CloudSessionCoordinator> coordinator =
        std::make_unique<CloudSessionCoordinator>(clock.timeSource());
    ScriptedEnd end;
};

} // namespace veltrana::testing
