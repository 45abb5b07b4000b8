#pragma once

#include "VeltranaPhone/ui/shell/ShellAccounts.h"

namespace veltrana {

// This edition offers GFN only and builds no Xbox account manager yet: the Xbox side is restored
// at once, never signed in, and has nothing to refresh or deactivate.
class DormantXboxAccount final : public ShellXboxAccount
{
public:
    using ShellXboxAccount::ShellXboxAccount;
    [[nodiscard]] bool isStartupReady() const override { return true; }
    [[nodiscard]] bool isSignedIn() const override { return false; }
    QCoro::Task<> restorePersistedSession() override { co_return; }
    QCoro::Task<> refreshAuthorizedAccount(CancellationToken) override { co_return; }
    QCoro::Task<> deactivate() override { co_return; }
};

} // namespace veltrana
