#pragma once

#include "VeltranaPhone/gfn/library/LibraryRefreshCoordinator.h"

#include <QObject>

namespace veltrana {

// The refresh run the store pages show: its state as it changes, and clearing a finished one.
class LibraryRefreshRun : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    [[nodiscard]] virtual const FullLibraryRefreshState &state() const = 0;
    // Does nothing while a run is active.
    virtual void dismissFinishedRun() = 0;

Q_SIGNALS:
    void stateChanged();
};

// The games view model's coordinator; it must outlive the adapter.
class CoordinatorRefreshRun final : public LibraryRefreshRun
{
    Q_OBJECT

public:
    explicit CoordinatorRefreshRun(LibraryRefreshCoordinator &coordinator, QObject *parent = nullptr)
        : LibraryRefreshRun(parent), m_coordinator(coordinator)
    {
        connect(&coordinator, &LibraryRefreshCoordinator::stateChanged, this, &LibraryRefreshRun::stateChanged);
    }
    [[nodiscard]] const FullLibraryRefreshState &state() const override { return m_coordinator.state(); }
    void dismissFinishedRun() override { m_coordinator.dismissFinishedRun(); }

private:
    LibraryRefreshCoordinator &m_coordinator;
};

} // namespace veltrana
