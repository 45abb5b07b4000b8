#pragma once

#include <QObject>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace veltrana::rtc {

// Carries work from GStreamer threads to the thread that made the queue. post() never blocks
// beyond a short lock; after close() nothing queued runs and later posts are dropped, so owners
// can tear down without racing late callbacks.
class EventQueue
{
public:
    EventQueue();
    ~EventQueue();
    EventQueue(const EventQueue &) = delete;
    EventQueue &operator=(const EventQueue &) = delete;

    void post(std::function<void()> work);
    // Owner's thread only.
    void close();
    [[nodiscard]] bool isClosed() const;

private:
    struct State
    {
        mutable std::mutex mutex;
        std::deque<std::function<void()>> pending;
        bool closed = false;
        bool scheduled = false;
        bool draining = false; // owner's thread only
        QObject *context = nullptr;
    };

    static void drain(const std::shared_ptr<State> &state);

    std::shared_ptr<State> m_state;
    std::unique_ptr<QObject> m_context;
};

} // namespace veltrana::rtc
