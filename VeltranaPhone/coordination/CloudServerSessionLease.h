#pragma once

#include "VeltranaPhone/storage/CloudGamingProvider.h"

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace veltrana {

// Whether a stream is using the server session, or it was left and lives on until a deadline.
class CloudServerSessionPhase
{
public:
    [[nodiscard]] static CloudServerSessionPhase active() { return CloudServerSessionPhase(std::nullopt); }
    [[nodiscard]] static CloudServerSessionPhase parked(QDateTime expiresAt)
    {
        return CloudServerSessionPhase(std::move(expiresAt));
    }

    [[nodiscard]] bool isActive() const { return !m_expiresAt.has_value(); }
    [[nodiscard]] bool isParked() const { return m_expiresAt.has_value(); }
    // The deadline of a parked session; nothing when active.
    [[nodiscard]] const std::optional<QDateTime> &expiresAt() const { return m_expiresAt; }

    bool operator==(const CloudServerSessionPhase &) const = default;

private:
    explicit CloudServerSessionPhase(std::optional<QDateTime> expiresAt) : m_expiresAt(std::move(expiresAt)) {}

    std::optional<QDateTime> m_expiresAt;
};

// The one server session the app holds; `id` is ours, `serverSessionID` the service's.
struct CloudServerSessionLease
{
    QUuid id;
    CloudGamingProvider provider = CloudGamingProvider::riRodavNow;
    QString serverSessionID;
    CloudServerSessionPhase phase = CloudServerSessionPhase::active();

    bool operator==(const CloudServerSessionLease &) const = default;
};

// The local stream peer playing a server session on this device.
struct CloudLocalPeerLease
{
    QUuid id; // chosen by the caller that attaches
    CloudGamingProvider provider = CloudGamingProvider::riRodavNow;
    std::optional<QUuid> serverSessionLeaseID; // absent: no lease of its service was held

    bool operator==(const CloudLocalPeerLease &) const = default;
};

// What the screen that holds a lease registers with it. Both run on the main thread.
struct CloudServerSessionActions
{
    // Stored and dropped with `end`, never called; callers leave it empty.
    std::function<QCoro::Task<std::optional<QDateTime>>()> leave;
    // Ends the server session; true when it is gone. Reports failure as false, never by throwing.
    std::function<QCoro::Task<bool>()> end;
};

} // namespace veltrana
