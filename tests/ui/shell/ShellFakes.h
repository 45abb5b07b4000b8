#pragma once

#include "VeltranaPhone/core/AsyncResult.h"
#include "VeltranaPhone/ui/shell/ShellAccounts.h"

#include <QStringList>

#include <memory>
#include <optional>

namespace veltrana::testing {

// The order of every call the root makes into the account managers.
using CallLog = std::shared_ptr<QStringList>;

// Restores to `storedSession`; a gate holds the restore until the test opens it.
class FakeGFNAccount final : public ShellGFNAccount
{
public:
    explicit FakeGFNAccount(CallLog log) : m_log(std::move(log)) {}

    bool storedSession = false;
    bool ready = false;
    bool session = false;
    // Left empty, the restore runs through without suspending.
    std::optional<AsyncResult<void>> restoreGate;

    [[nodiscard]] bool isStartupReady() const override { return ready; }
    [[nodiscard]] bool hasSession() const override { return session; }
    QCoro::Task<> restorePersistedSession() override
    {
        m_log->append(QStringLiteral("gfn.restore"));
        if (restoreGate)
            co_await restoreGate->wait();
        // The activation restores again after the start-up restore. Once ready, that second call
        // is only logged, so it cannot bring back a session the test has signed out.
        if (!ready) {
            ready = true;
            session = storedSession;
            Q_EMIT changed();
        }
    }
    // The start-up restore's failure, and what a retry finds.
    QString failureMessage;
    bool storedSessionAfterRetry = false;
    [[nodiscard]] QString restoreFailureMessage() const override { return failureMessage; }
    QCoro::Task<> retryRestore() override
    {
        m_log->append(QStringLiteral("gfn.retry"));
        // A retry that finds nothing keeps the message and emits no change.
        if (storedSessionAfterRetry) {
            failureMessage.clear();
            session = true;
            Q_EMIT changed();
        }
        co_return;
    }
    QCoro::Task<> refreshAndReschedule(CancellationToken) override
    {
        m_log->append(QStringLiteral("gfn.refresh"));
        co_return;
    }
    void cancelAllAuthWork() override { m_log->append(QStringLiteral("gfn.cancelAll")); }
    // The session in use could not be stored.
    bool keptForThisRunOnly = false;
    [[nodiscard]] bool isSessionKeptForThisRunOnly() const override { return keptForThisRunOnly; }
    void signOut()
    {
        // Leaves ready set and emits even when already signed out, which lets a test repeat the
        // signal.
        session = false;
        Q_EMIT changed();
    }

private:
    CallLog m_log;
};

class FakeXboxAccount final : public ShellXboxAccount
{
public:
    explicit FakeXboxAccount(CallLog log) : m_log(std::move(log)) {}

    bool storedSession = false;
    bool ready = false;
    bool signedIn = false;

    [[nodiscard]] bool isStartupReady() const override { return ready; }
    [[nodiscard]] bool isSignedIn() const override { return signedIn; }
    QCoro::Task<> restorePersistedSession() override
    {
        m_log->append(QStringLiteral("xbox.restore"));
        if (!ready) {
            ready = true;
            signedIn = storedSession;
            Q_EMIT changed();
        }
        co_return;
    }
    QCoro::Task<> refreshAuthorizedAccount(CancellationToken) override
    {
        m_log->append(QStringLiteral("xbox.refresh"));
        co_return;
    }
    // Leaves signedIn as it is, so a test can still sign Xbox out after GFN was activated.
    QCoro::Task<> deactivate() override
    {
        m_log->append(QStringLiteral("xbox.deactivate"));
        co_return;
    }
    void signOut()
    {
        signedIn = false;
        Q_EMIT changed();
    }

private:
    CallLog m_log;
};

} // namespace veltrana::testing
