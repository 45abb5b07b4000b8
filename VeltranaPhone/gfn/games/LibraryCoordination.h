#pragma once

#include <QString>

// The parts of the library refresh and store-connections coordinators that the games view model
// drives: it checks their state before starting library work and cancels them when the account's
// data starts over. The coordinators are built beside the view model; these interfaces keep the
// view model testable over fakes and free of their internals.
namespace veltrana::games {

class LibraryRefreshControl
{
public:
    virtual ~LibraryRefreshControl() = default;
    // A run is discovering, syncing, settling or importing.
    [[nodiscard]] virtual bool isRunActive() const = 0;
    virtual void cancel(bool reset) = 0;
};

class StoreConnectionsControl
{
public:
    virtual ~StoreConnectionsControl() = default;
    // A link or unlink flow runs.
    [[nodiscard]] virtual bool isBusy() const = 0;
    virtual void cancel(bool reset) = 0;
};

} // namespace veltrana::games
