#pragma once

#include "VeltranaPhone/core/AsyncResult.h"

#include <qcoro/qcorotask.h>

#include <deque>
#include <memory>

namespace veltrana {

// Whether the app may record from a microphone, and asking for it. Main thread.
class MicrophonePermission
{
public:
    enum class Status { undetermined, denied, granted };

    virtual ~MicrophonePermission();

    // Read afresh at every call: a device plugged in or a permission changed outside the app
    // shows at once.
    [[nodiscard]] virtual Status status() const = 0;
    // Asks once and answers once: true when recording is allowed.
    virtual QCoro::Task<bool> request() = 0;

    // The desktop's: an input device present counts as granted, none as denied; a desktop has
    // no prompt of its own to answer "undetermined" with.
    [[nodiscard]] static std::shared_ptr<MicrophonePermission> system();
};

// A permission a test sets and answers by hand.
class FakeMicrophonePermission final : public MicrophonePermission
{
public:
    [[nodiscard]] Status status() const override { return current; }
    QCoro::Task<bool> request() override;
    // Answers the oldest pending request and sets the status from the answer.
    void answer(bool granted);
    [[nodiscard]] std::size_t pendingRequests() const { return m_pending.size(); }

    Status current = Status::undetermined;
    int requests = 0;

private:
    std::deque<AsyncResult<bool>> m_pending;
};

} // namespace veltrana
