#pragma once

#include "VeltranaPhone/core/Cancellation.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

namespace veltrana {

class AuthManager;
namespace xbox {
class XboxAuthManager;
}

// What the root reads of and asks of the GFN account manager; `changed` follows its session and
// start-up phase.
class ShellGFNAccount : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    [[nodiscard]] virtual bool isStartupReady() const = 0;
    [[nodiscard]] virtual bool hasSession() const = 0;
    virtual QCoro::Task<> restorePersistedSession() = 0;
    // Why the start-up restore found no account although one may be stored (a locked secure
    // store); empty otherwise. `changed` follows it.
    [[nodiscard]] virtual QString restoreFailureMessage() const = 0;
    virtual QCoro::Task<> retryRestore() = 0;
    // The session in use could not be stored and lasts only for this run. `changed` follows it.
    [[nodiscard]] virtual bool isSessionKeptForThisRunOnly() const { return false; }
    virtual QCoro::Task<> refreshAndReschedule(CancellationToken token) = 0;
    virtual void cancelAllAuthWork() = 0;

Q_SIGNALS:
    void changed();
};

// The same of the Xbox account manager; `changed` follows its signed-in state and start-up phase.
class ShellXboxAccount : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    [[nodiscard]] virtual bool isStartupReady() const = 0;
    [[nodiscard]] virtual bool isSignedIn() const = 0;
    virtual QCoro::Task<> restorePersistedSession() = 0;
    virtual QCoro::Task<> refreshAuthorizedAccount(CancellationToken token) = 0;
    virtual QCoro::Task<> deactivate() = 0;

Q_SIGNALS:
    void changed();
};

// Over the real managers, which must outlive the adapters.
class AuthManagerShellAccount final : public ShellGFNAccount
{
    Q_OBJECT

public:
    explicit AuthManagerShellAccount(AuthManager &manager, QObject *parent = nullptr);
    [[nodiscard]] bool isStartupReady() const override;
    [[nodiscard]] bool hasSession() const override;
    QCoro::Task<> restorePersistedSession() override;
    [[nodiscard]] QString restoreFailureMessage() const override;
    QCoro::Task<> retryRestore() override;
    [[nodiscard]] bool isSessionKeptForThisRunOnly() const override;
    QCoro::Task<> refreshAndReschedule(CancellationToken token) override;
    void cancelAllAuthWork() override;

private:
    AuthManager &m_manager;
};

class XboxAuthManagerShellAccount final : public ShellXboxAccount
{
    Q_OBJECT

public:
    explicit XboxAuthManagerShellAccount(xbox::XboxAuthManager &manager, QObject *parent = nullptr);
    [[nodiscard]] bool isStartupReady() const override;
    [[nodiscard]] bool isSignedIn() const override;
    QCoro::Task<> restorePersistedSession() override;
    QCoro::Task<> refreshAuthorizedAccount(CancellationToken token) override;
    QCoro::Task<> deactivate() override;

private:
    xbox::XboxAuthManager &m_manager;
};

} // namespace veltrana
