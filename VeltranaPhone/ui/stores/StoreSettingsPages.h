#pragma once

#include "VeltranaPhone/core/RequiredHooks.h"
#include "VeltranaPhone/ui/stores/InstallToPlayPageModel.h"

#include <QObject>
#include <QPointer>
#include <QString>

namespace veltrana {

class LibraryRefreshProgressModel;
class LibraryRefreshRun;
class StoreActions;
class StoreConnectionsCoordinator;
class StoreConnectionsPageModel;

// The store pages the settings' library rows open, over the games view model's own coordinators
// and actions, so a store linked on a page shows in the library. Each page gets a model of its
// own, so a page opened again starts afresh; the page deletes it when it closes. Main thread.
class StoreSettingsPages : public QObject
{
    Q_OBJECT
    // The Refresh Library row spins while a run is going.
    Q_PROPERTY(bool refreshRunning READ refreshRunning NOTIFY refreshRunningChanged)

public:
    // All but the address are required.
    struct Parts
    {
        // All three must outlive the pages.
        StoreConnectionsCoordinator *connections = nullptr;
        LibraryRefreshRun *refresh = nullptr;
        StoreActions *actions = nullptr;
        InstallToPlayPageModel::SubscriptionRead readSubscription;
        // Where the account's membership and cloud storage are managed.
        QString accountURL;

        [[nodiscard]] RequiredHooks requiredHooks() const;
    };

    // Throws MissingHookError when a required part is unset.
    explicit StoreSettingsPages(Parts parts, QObject *parent = nullptr);

    [[nodiscard]] bool refreshRunning() const;

    Q_INVOKABLE veltrana::StoreConnectionsPageModel *makeStoreConnectionsPage();
    Q_INVOKABLE veltrana::LibraryRefreshProgressModel *makeLibraryRefreshProgress();
    Q_INVOKABLE veltrana::InstallToPlayPageModel *makeInstallToPlayPage();
    // The Refresh Library row: a new full run only from idle; the caller then shows the sheet.
    Q_INVOKABLE void refreshLibrary();

    // The management address of the operator's settings file ("[InstallToPlay] accountURL"), or
    // the built-in one.
    [[nodiscard]] static QString accountURLFromSettingsFile(const QString &path);

Q_SIGNALS:
    void refreshRunningChanged();

private:
    Parts m_parts;
    bool m_refreshRunning = false;
};

} // namespace veltrana
