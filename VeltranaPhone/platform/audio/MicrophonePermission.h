#pragma once

#include "VeltranaPhone/core/AsyncResult.h"

#include <qcoro/qcorotask.h>

#include <QDBusConnection>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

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

    // The desktop's: an input device present counts as granted, none as denied. Inside a
    // sandbox the desktop's privacy portal decides: undetermined until it was asked, then its
    // answer (and still no grant without an input device).
    [[nodiscard]] static std::shared_ptr<MicrophonePermission> system();
};

// The desktop's permission, with where it asks and what counts as an input device spelled out.
class DesktopMicrophonePermission final : public MicrophonePermission
{
public:
    // `viaPortal`: ask org.freedesktop.portal.Device on `bus` (a sandboxed app must).
    DesktopMicrophonePermission(QDBusConnection bus, bool viaPortal, std::function<bool()> hasInputDevice);
    ~DesktopMicrophonePermission() override;

    [[nodiscard]] Status status() const override;
    QCoro::Task<bool> request() override;

    // Whether this process runs in a sandbox that reaches devices only through the portal.
    [[nodiscard]] static bool isSandboxed();

private:
    QCoro::Task<bool> askPortal();

    QDBusConnection m_bus;
    bool m_viaPortal;
    std::function<bool()> m_hasInputDevice;
    std::optional<bool> m_portalAnswer;
    int m_requestCount = 0;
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
