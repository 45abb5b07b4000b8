#pragma once

#include <chrono>
#include <functional>
#include <memory>

class QObject;

namespace veltrana {

// Runs work on the input queue once a delay has passed (the tap release, the Shift+Tab release,
// the pacing of a text replay). Called on the input queue; the work runs there too. Injected so
// tests move time by hand instead of waiting.
class InputDeadlineScheduler
{
public:
    virtual ~InputDeadlineScheduler() = default;

    virtual void scheduleAfter(std::chrono::nanoseconds delay, std::function<void()> work) = 0;
};

// Precise Qt timers on the queue's context object; they die with the queue.
[[nodiscard]] std::unique_ptr<InputDeadlineScheduler> makeQueueDeadlineScheduler(QObject *queueContext);

} // namespace veltrana
