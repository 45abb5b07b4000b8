#pragma once

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <set>

// The parts of the library refresh and store-connections coordinators that the games view model
// drives: it checks their state before starting library work, ties their runs and flows to the
// signed-in account, hands them its library importer, and cancels them when the account's data
// starts over. The coordinators are built beside the view model; these interfaces keep the view
// model testable over fakes and free of their internals.
namespace veltrana::games {

using StoreCodes = std::set<QString>;

// What a refresh run's import reports.
struct LibraryImportResult
{
    qint64 finalGameCount = 0;
    std::set<QString> addedGameIDs;
    std::set<QString> removedGameIDs;

    bool operator==(const LibraryImportResult &) const = default;
};

// Given the token a service rejected, a renewed one; given none, a valid one.
using TokenResolver = std::function<QCoro::Task<QString>(std::optional<QString> rejectedToken)>;
// Whether the account that started the work is still the signed-in one.
using UserCheck = std::function<bool()>;
using LibraryImporter = std::function<QCoro::Task<LibraryImportResult>()>;

// The account context of the store flows.
struct LibraryAccountContext
{
    QString userId;
    TokenResolver resolveToken;
    UserCheck userIsCurrent;
};

// A store account as the store-connections list shows it, as far as the view model decides on it.
struct StoreAccount
{
    QString code;
    bool isConnected = false;
    bool requiresReconnect = false;
    bool supportsLinking = false;
    bool supportsSync = false;
};

class LibraryRefreshControl
{
public:
    virtual ~LibraryRefreshControl() = default;
    // A run is discovering, syncing, settling or importing.
    [[nodiscard]] virtual bool isRunActive() const = 0;
    virtual void cancel(bool reset) = 0;
    // `providerCodes` none means every linked store, empty means none (discover and import only);
    // `retryProviderCodes` present makes a retry run that keeps the earlier selection. Ignored
    // while a run is active.
    virtual void startRefresh(QString userId, std::optional<StoreCodes> providerCodes,
                              std::optional<StoreCodes> retryProviderCodes, TokenResolver resolveToken,
                              UserCheck userIsCurrent, LibraryImporter importLibrary) = 0;
    // The stores whose last row ended failed or timed out (not those that must be relinked).
    [[nodiscard]] virtual StoreCodes failedProviderCodes() const = 0;
    // The last run's import step failed or timed out.
    [[nodiscard]] virtual bool finalStepFailed() const = 0;
};

class StoreConnectionsControl
{
public:
    virtual ~StoreConnectionsControl() = default;
    using Completion = std::function<void(const StoreAccount &)>;

    // A link or unlink flow runs.
    [[nodiscard]] virtual bool isBusy() const = 0;
    // `changed` runs whenever `isBusy` may have changed, so the view model's library gate follows
    // it; the last one given replaces any before.
    virtual void observeBusy(std::function<void()> changed) = 0;
    virtual void cancel(bool reset) = 0;
    [[nodiscard]] virtual QList<StoreAccount> stores() const = 0;
    // Each ignores the call while busy or when the store cannot be (un)linked; the completion
    // runs once the service confirms the change.
    virtual void connect(StoreAccount store, LibraryAccountContext context, Completion onLinked) = 0;
    virtual void disconnect(StoreAccount store, LibraryAccountContext context, Completion onUnlinked) = 0;
};

} // namespace veltrana::games
