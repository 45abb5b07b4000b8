#pragma once

#include <mutex>

namespace veltrana {

// The one piece of decoder state that the output side writes: the most recent output error,
// read and cleared by the next decode call in one locked step.
class DecoderOutputErrorSlot
{
public:
    void store(int status)
    {
        const std::lock_guard guard(m_lock);
        m_status = status;
    }

    [[nodiscard]] int take()
    {
        const std::lock_guard guard(m_lock);
        const int status = m_status;
        m_status = 0;
        return status;
    }

private:
    std::mutex m_lock;
    int m_status = 0;
};

} // namespace veltrana
