#pragma once

#include "VeltranaPhone/ui/stores/LibraryRefreshRun.h"
#include "VeltranaPhone/gfn/library/StoreConnectionsCoordinator.h"
#include "VeltranaPhone/ui/stores/StoreActions.h"

#include <QAbstractListModel>
#include <QPointer>

#include <optional>

namespace veltrana {

// The stores of the store-connections page, one row per store in the coordinator's order.
class StoreConnectionListModel final : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role {
        CodeRole = Qt::UserRole + 1,
        DisplayNameRole,
        StatusTextRole,
        AccountNameRole, // empty when none
        SyncedTextRole, // empty when not shown
        CapabilityTextRole,
        ShowsConnectRole,
        ConnectTextRole,
        ShowsResyncRole,
        ShowsDisconnectRole,
        IsWorkingRole, // the running flow works on this store
    };

    using QAbstractListModel::QAbstractListModel;

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    // Changes only the rows that differ.
    void update(const QList<StoreConnection> &stores, const std::optional<QString> &activeStoreCode);
    [[nodiscard]] const QList<StoreConnection> &stores() const { return m_stores; }

    [[nodiscard]] static QString statusText(const StoreConnection &store);
    [[nodiscard]] static QString capabilityText(const StoreConnection &store);
    [[nodiscard]] static QString syncedText(const StoreConnection &store);

private:
    QList<StoreConnection> m_stores;
    std::optional<QString> m_activeStoreCode;
};

// The store-connections page: the coordinator's list and flow, the refresh stage, and the page's
// own three values (the list asked for once, the store waiting for its unlink confirmation, the
// progress sheet shown). Every action goes to the games view model. Main thread.
class StoreConnectionsPageModel final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QAbstractListModel *stores READ storeList CONSTANT)
    Q_PROPERTY(bool isActionDisabled READ isActionDisabled NOTIFY changed)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY changed)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY changed)
    Q_PROPERTY(bool showsProgressRow READ showsProgressRow NOTIFY changed)
    Q_PROPERTY(bool showsDeviceCode READ showsDeviceCode NOTIFY changed)
    Q_PROPERTY(QString deviceCodeTitle READ deviceCodeTitle NOTIFY changed)
    Q_PROPERTY(QString userCode READ userCode NOTIFY changed)
    Q_PROPERTY(QString verificationURL READ verificationURL NOTIFY changed)
    Q_PROPERTY(QString verificationURLComplete READ verificationURLComplete NOTIFY changed)
    Q_PROPERTY(bool showsDisconnectAlert READ showsDisconnectAlert NOTIFY changed)
    Q_PROPERTY(QString disconnectTitle READ disconnectTitle NOTIFY changed)
    Q_PROPERTY(QString disconnectMessage READ disconnectMessage NOTIFY changed)
    Q_PROPERTY(bool showLibraryRefreshProgress READ showLibraryRefreshProgress NOTIFY changed)

public:
    // All three must outlive the page.
    StoreConnectionsPageModel(StoreConnectionsCoordinator *connections, LibraryRefreshRun *refresh,
                              StoreActions *actions, QObject *parent = nullptr);
    ~StoreConnectionsPageModel() override;

    [[nodiscard]] StoreConnectionListModel *storeList() { return &m_list; }
    [[nodiscard]] bool isRefreshRunning() const;
    [[nodiscard]] bool isActionDisabled() const;
    [[nodiscard]] bool isLoading() const { return m_connections->isLoading(); }
    [[nodiscard]] QString errorMessage() const { return m_connections->errorMessage().value_or(QString()); }
    [[nodiscard]] bool showsProgressRow() const
    {
        return m_refresh->state().stage != FullLibraryRefreshStage::idle;
    }
    [[nodiscard]] bool showsDeviceCode() const { return m_connections->phase().authorization.has_value(); }
    [[nodiscard]] QString deviceCodeTitle() const;
    [[nodiscard]] QString userCode() const;
    [[nodiscard]] QString verificationURL() const;
    [[nodiscard]] QString verificationURLComplete() const;
    [[nodiscard]] bool showsDisconnectAlert() const { return m_pendingDisconnect.has_value(); }
    [[nodiscard]] QString disconnectTitle() const;
    [[nodiscard]] QString disconnectMessage() const;
    [[nodiscard]] bool showLibraryRefreshProgress() const { return m_showLibraryRefreshProgress; }
    [[nodiscard]] bool hasRequestedConnections() const { return m_hasRequestedConnections; }

    // The page came on screen: loads the list once, as soon as library work may start.
    Q_INVOKABLE void appeared();
    // The page went away: ends a load, link or unlink unless a sheet shows it.
    Q_INVOKABLE void disappeared();
    Q_INVOKABLE void reloadConnections();
    Q_INVOKABLE void connectStore(const QString &code);
    Q_INVOKABLE void resyncStore(const QString &code);
    Q_INVOKABLE void askToDisconnect(const QString &code);
    Q_INVOKABLE void confirmDisconnect();
    Q_INVOKABLE void cancelDisconnect();
    // The device-code sheet's cancel, or its presentation ended from outside.
    Q_INVOKABLE void cancelLinking();
    Q_INVOKABLE void openLibraryRefreshProgress();
    // The progress sheet was closed.
    Q_INVOKABLE void libraryRefreshProgressClosed();

Q_SIGNALS:
    void changed();

private:
    [[nodiscard]] const StoreConnection *find(const QString &code) const;
    void requestConnectionsOnce();
    void onStateChanged();
    void refreshList();

    QPointer<StoreConnectionsCoordinator> m_connections;
    QPointer<LibraryRefreshRun> m_refresh;
    QPointer<StoreActions> m_actions;
    StoreConnectionListModel m_list;
    bool m_isShown = false;
    bool m_hasRequestedConnections = false;
    bool m_wasRunning = false;
    std::optional<StoreConnection> m_pendingDisconnect;
    bool m_showLibraryRefreshProgress = false;
};

} // namespace veltrana
