#include "VeltranaPhone/platform/audio/MicrophonePermission.h"

#include <QAudioDevice>
#include <QMediaDevices>

namespace veltrana {

MicrophonePermission::~MicrophonePermission() = default;

namespace {

class InputDeviceMicrophonePermission final : public MicrophonePermission
{
public:
    [[nodiscard]] Status status() const override
    {
        return QMediaDevices::audioInputs().isEmpty() ? Status::denied : Status::granted;
    }
    QCoro::Task<bool> request() override { co_return status() == Status::granted; }
};

} // namespace

std::shared_ptr<MicrophonePermission> MicrophonePermission::system()
{
    return std::make_shared<InputDeviceMicrophonePermission>();
}

QCoro::Task<bool> FakeMicrophonePermission::request()
{
    ++requests;
    m_pending.emplace_back();
    const AsyncResult<bool> answer = m_pending.back();
    co_return co_await answer;
}

void FakeMicrophonePermission::answer(bool granted)
{
    if (m_pending.empty())
        return;
    auto next = m_pending.front();
    m_pending.pop_front();
    current = granted ? Status::granted : Status::denied;
    next.setValue(granted);
}

} // namespace veltrana
