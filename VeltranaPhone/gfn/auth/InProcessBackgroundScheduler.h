#pragma once

#include "VeltranaPhone/core/Cancellation.h"
#include "VeltranaPhone/core/TimeSource.h"
#include "VeltranaPhone/gfn/auth/AuthBackgroundScheduler.h"

#include <QHash>
#include <QObject>

#include <qcoro/qcorotask.h>

#include <functional>

namespace veltrana {

// The desktop has no system service that wakes an application to renew its tokens, so the
// background refresh request is kept in-process: a request runs its handler at the earliest
// begin date while the application runs (or at once when that date has passed), and is dropped
// when the application quits. Waits use the injected sleep, by default on the boot-time clock.
// One request per identifier; a new submit replaces the pending one. Main thread.
class InProcessBackgroundScheduler final : public QObject
{
    Q_OBJECT

public:
    using Handler = std::function<QCoro::Task<>(QString identifier)>;

    explicit InProcessBackgroundScheduler(NowFunction now, SleepFunction sleep, QObject *parent = nullptr);
    // The system clock and boot-time sleeps.
    explicit InProcessBackgroundScheduler(QObject *parent = nullptr);
    ~InProcessBackgroundScheduler() override;

    // What runs a due request; the application sets it to its background token refresh.
    void setHandler(Handler handler) { m_handler = std::move(handler); }

    void submit(const QString &identifier, const QDateTime &earliestBegin);
    void cancel(const QString &identifier);
    [[nodiscard]] bool isPending(const QString &identifier) const { return m_pending.contains(identifier); }

    // The two functions for the account manager, bound to this scheduler for as long as it lives.
    [[nodiscard]] AuthBackgroundScheduler functions();

private:
    QCoro::Task<> runWhenDue(QString identifier, QDateTime earliestBegin, quint64 ticket, CancellationToken token);

    NowFunction m_now;
    SleepFunction m_sleep;
    Handler m_handler;
    struct Pending
    {
        CancellationSource cancel;
        quint64 ticket = 0;
    };
    QHash<QString, Pending> m_pending;
    quint64 m_tickets = 0;
};

} // namespace veltrana
