/*
 * Keeps timed requests by identifier and runs the handler when one falls due. Submitting files an
 * entry and starts a coroutine that sleeps until the begin date, then checks that its entry is
 * still the current one before calling the handler. The map of pending entries is the shared
 * state: replacing or cancelling a request removes its entry and cancels its sleep.
 */
#include "VeltranaPhone/gfn/auth/InProcessBackgroundScheduler.h"

#include "VeltranaPhone/core/Errors.h"
#include "VeltranaPhone/core/BootTimeClock.h"

#include <QPointer>

namespace veltrana {

InProcessBackgroundScheduler::InProcessBackgroundScheduler(NowFunction now, SleepFunction sleep, QObject *parent)
    : QObject(parent), m_now(std::move(now)), m_sleep(std::move(sleep))
{
}

InProcessBackgroundScheduler::InProcessBackgroundScheduler(QObject *parent)
    : InProcessBackgroundScheduler([] { return QDateTime::currentDateTimeUtc(); },
                                   [](std::chrono::milliseconds duration, CancellationToken token) {
                                       return bootClockSleep(duration, std::move(token));
                                   },
                                   parent)
{
}

InProcessBackgroundScheduler::~InProcessBackgroundScheduler()
{
    // Wakes the coroutines still asleep, so they end now and not at their due dates.
    for (auto &pending : m_pending)
        pending.cancel.cancel();
}

void InProcessBackgroundScheduler::submit(const QString &identifier, const QDateTime &earliestBegin)
{
    cancel(identifier);
    Pending pending;
    pending.ticket = ++m_tickets;
    const CancellationToken token = pending.cancel.token();
    m_pending.insert(identifier, pending);
    runWhenDue(identifier, earliestBegin, pending.ticket, token);
}

void InProcessBackgroundScheduler::cancel(const QString &identifier)
{
    const auto it = m_pending.find(identifier);
    if (it == m_pending.end())
        return;
    // The entry leaves the map before the cancellation is signalled, so code that runs in response
    // finds the request gone and the iterator is no longer needed.
    CancellationSource source = it->cancel;
    m_pending.erase(it);
    source.cancel();
}

// The parameters are taken by value because they must outlive the caller's arguments during the
// sleep.
QCoro::Task<> InProcessBackgroundScheduler::runWhenDue(QString identifier, QDateTime earliestBegin, quint64 ticket,
                                                       CancellationToken token)
{
    QPointer<InProcessBackgroundScheduler> self(this);
    // A date already passed gives a wait of zero, not a negative one.
    const auto delay = std::chrono::milliseconds(std::max<qint64>(0, m_now().msecsTo(earliestBegin)));
    try {
        co_await m_sleep(delay, token);
    } catch (const CancellationError &) {
        co_return;
    }
    if (!self || token.isCancelled())
        co_return;
    const auto it = m_pending.find(identifier);
    // If a request with ticket 1 was replaced by one with ticket 2, the older coroutine finds the
    // wrong ticket and leaves the new entry alone.
    if (it == m_pending.end() || it->ticket != ticket)
        co_return;
    // A request runs once: it is gone before its handler starts, so the handler may file the next.
    m_pending.erase(it);
    // Without a handler the due request is used up all the same.
    if (!m_handler)
        co_return;
    try {
        co_await m_handler(identifier);
    } catch (...) {
        // The handler reports its own failures; a failed run simply waits for the next request.
    }
}

AuthBackgroundScheduler InProcessBackgroundScheduler::functions()
{
    // The account manager may keep these functions longer than the scheduler lives; they then do
    // nothing.
    QPointer<InProcessBackgroundScheduler> self(this);
    return AuthBackgroundScheduler{
        [self](const QString &identifier) {
            if (self)
                self->cancel(identifier);
        },
        [self](const QString &identifier, const QDateTime &earliestBegin) {
            if (self)
                self->submit(identifier, earliestBegin);
        },
    };
}

} // namespace veltrana
