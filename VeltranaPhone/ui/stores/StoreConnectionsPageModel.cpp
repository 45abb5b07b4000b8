/*
 * Turns the state of the connections coordinator, the refresh run and the store actions into list
 * rows and page properties, and sends the user's choices back to them. A coordinator change first
 * updates the rows and then announces the page's properties. Connecting, resyncing and asking to
 * disconnect look the store up by its code and do nothing while actions are disabled. Loads go
 * through one method that refuses to start during a refresh run or while library work is not
 * permitted. The first load waits until the page is shown; later ones follow the end of a run or
 * the closing of the progress sheet.
 */
#include "VeltranaPhone/ui/stores/StoreConnectionsPageModel.h"

#include "VeltranaPhone/ui/stores/StoresText.h"

namespace veltrana {

// ---- The list ----

int StoreConnectionListModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat: a valid parent is itself a row and has no children.
    return parent.isValid() ? 0 : static_cast<int>(m_stores.size());
}

// The order of the tests sets the priority: a store without linking never shows a connection
// state, and a needed relink hides "connected". A store that is connected but requires a reconnect
// therefore reads as relink required.
QString StoreConnectionListModel::statusText(const StoreConnection &store)
{
    if (!store.supportsLinking)
        return storesText("store_sign_in_when_launching");
    if (store.requiresReconnect)
        return storesText("provider_sync_relink_required");
    return storesText(store.isConnected ? "connected" : "disconnected");
}

QString StoreConnectionListModel::capabilityText(const StoreConnection &store)
{
    if (!store.supportsLinking)
        return storesText("store_linking_unavailable");
    // A linkable store gets one or two parts: library sync only if supported, then always one of
    // the two sign-in texts. The separator appears only when both parts are there.
    QStringList parts;
    if (store.supportsSync)
        parts << storesText("store_library_sync");
    parts << storesText(store.supportsAutomaticSignIn ? "store_automatic_sign_in" : "store_sign_in_when_launching");
    return parts.join(QStringLiteral(" \u00B7 "));
}

QString StoreConnectionListModel::syncedText(const StoreConnection &store)
{
    // The count is shown only after a successful sync. The test on the total asks whether there is
    // one, not whether it is above zero, so a successful sync of 0 games still gives a text.
    if (!store.supportsSync || !store.snapshot || !store.snapshot->totalSyncedGames
        || store.snapshot->state.kind != ProviderAccountSyncState::Kind::success)
        return {};
    return storesText("provider_sync_succeeded_count", {*store.snapshot->totalSyncedGames});
}

QVariant StoreConnectionListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_stores.size())
        return {};
    const StoreConnection &store = m_stores.at(index.row());
    const bool linkable = store.supportsLinking;
    switch (role) {
    case CodeRole:
        return store.code;
    case DisplayNameRole:
        return store.displayName;
    case StatusTextRole:
        return statusText(store);
    case AccountNameRole:
        return store.accountDisplayName.value_or(QString());
    case SyncedTextRole:
        return syncedText(store);
    case CapabilityTextRole:
        return capabilityText(store);
    case ShowsConnectRole:
        // A connected store that requires a reconnect offers connect (worded as reconnect) and
        // disconnect, but no resync. Once it is relinked, connect goes away and resync appears if
        // the store supports sync.
        return linkable && (!store.isConnected || store.requiresReconnect);
    case ConnectTextRole:
        return storesText(store.requiresReconnect ? "reconnect_store" : "connect_store");
    case ShowsResyncRole:
        return linkable && store.isConnected && store.supportsSync && !store.requiresReconnect;
    case ShowsDisconnectRole:
        return linkable && store.isConnected;
    case IsWorkingRole:
        // With no active store the optional is empty and equals no code, so no row shows as
        // working.
        return m_activeStoreCode == store.code;
    default:
        return {};
    }
}

QHash<int, QByteArray> StoreConnectionListModel::roleNames() const
{
    return {{CodeRole, "code"},
            {DisplayNameRole, "displayName"},
            {StatusTextRole, "statusText"},
            {AccountNameRole, "accountName"},
            {SyncedTextRole, "syncedText"},
            {CapabilityTextRole, "capabilityText"},
            {ShowsConnectRole, "showsConnect"},
            {ConnectTextRole, "connectText"},
            {ShowsResyncRole, "showsResync"},
            {ShowsDisconnectRole, "showsDisconnect"},
            {IsWorkingRole, "isWorking"}};
}

void StoreConnectionListModel::update(const QList<StoreConnection> &stores, const std::optional<QString> &activeStoreCode)
{
    const auto codesOf = [](const QList<StoreConnection> &list) {
        QStringList codes;
        for (const auto &store : list)
            codes << store.code;
        return codes;
    };
    // The codes are compared in order, so a mere reordering also resets the model. Past this point
    // both lists have the same length and the same store in each row, which the loop below relies
    // on when it reads both by one index.
    if (codesOf(stores) != codesOf(m_stores)) {
        // Another set or order of stores: rows cannot be matched one to one.
        beginResetModel();
        m_stores = stores;
        m_activeStoreCode = activeStoreCode;
        endResetModel();
        return;
    }
    const auto previousActive = m_activeStoreCode;
    const auto previous = m_stores;
    // The new values are stored before any dataChanged, because views answer that signal by
    // reading data() again.
    m_stores = stores;
    m_activeStoreCode = activeStoreCode;
    for (int row = 0; row < m_stores.size(); ++row) {
        const QString &code = m_stores.at(row).code;
        // The working mark lives outside StoreConnection, so comparing stores would miss it. If
        // work moves from store A to store B, only those two rows change: A goes from true to
        // false and B from false to true.
        const bool workChanged = (previousActive == code) != (activeStoreCode == code);
        if (previous.at(row) != m_stores.at(row) || workChanged)
            Q_EMIT dataChanged(index(row), index(row));
    }
}

// ---- The page ----

StoreConnectionsPageModel::StoreConnectionsPageModel(StoreConnectionsCoordinator *connections,
                                                     LibraryRefreshRun *refresh, StoreActions *actions,
                                                     QObject *parent)
    : QObject(parent), m_connections(connections), m_refresh(refresh), m_actions(actions)
{
    // Taken at construction so that the end of a run already under way is recognised as an end.
    m_wasRunning = isRefreshRunning();
    // These connections come before those to changed, and Qt calls slots in connection order, so
    // the rows are current by the time the page's properties are announced.
    for (auto signal : {&StoreConnectionsCoordinator::storesChanged, &StoreConnectionsCoordinator::phaseChanged})
        connect(connections, signal, this, &StoreConnectionsPageModel::refreshList);
    for (auto signal : {&StoreConnectionsCoordinator::storesChanged, &StoreConnectionsCoordinator::phaseChanged,
                        &StoreConnectionsCoordinator::isLoadingChanged, &StoreConnectionsCoordinator::errorMessageChanged})
        connect(connections, signal, this, &StoreConnectionsPageModel::changed);
    connect(refresh, &LibraryRefreshRun::stateChanged, this, &StoreConnectionsPageModel::onStateChanged);
    connect(actions, &StoreActions::canRefreshLibraryChanged, this, [this] {
        Q_EMIT changed();
        requestConnectionsOnce();
    });
    refreshList();
}

StoreConnectionsPageModel::~StoreConnectionsPageModel() = default;

void StoreConnectionsPageModel::refreshList()
{
    m_list.update(m_connections->stores(), m_connections->activeStoreCode());
}

bool StoreConnectionsPageModel::isRefreshRunning() const
{
    return isActiveRefreshStage(m_refresh->state().stage);
}

bool StoreConnectionsPageModel::isActionDisabled() const
{
    return m_connections->isBusy() || !m_actions->canRefreshLibrary() || isRefreshRunning();
}

// The pointer leads into the coordinator's list, so it is for immediate use; askToDisconnect
// copies the store because its confirmation comes later.
const StoreConnection *StoreConnectionsPageModel::find(const QString &code) const
{
    for (const StoreConnection &store : m_connections->stores()) {
        if (store.code == code)
            return &store;
    }
    return nullptr;
}

QString StoreConnectionsPageModel::deviceCodeTitle() const
{
    // The flow's store may be missing from the list; the title is then built with an empty name.
    const StoreConnection *store = find(m_connections->phase().providerCode);
    return storesText("store_connect_title", {store ? store->displayName : QString()});
}

QString StoreConnectionsPageModel::userCode() const
{
    const auto &authorization = m_connections->phase().authorization;
    return authorization ? authorization->userCode : QString();
}

QString StoreConnectionsPageModel::verificationURL() const
{
    const auto &authorization = m_connections->phase().authorization;
    return authorization ? authorization->verificationURL.toString() : QString();
}

QString StoreConnectionsPageModel::verificationURLComplete() const
{
    const auto &authorization = m_connections->phase().authorization;
    return authorization ? authorization->verificationURLComplete.toString() : QString();
}

QString StoreConnectionsPageModel::disconnectTitle() const
{
    return storesText("disconnect_store_title", {m_pendingDisconnect ? m_pendingDisconnect->displayName : QString()});
}

QString StoreConnectionsPageModel::disconnectMessage() const
{
    return storesText("disconnect_store_message", {m_pendingDisconnect ? m_pendingDisconnect->displayName : QString()});
}

void StoreConnectionsPageModel::appeared()
{
    m_isShown = true;
    requestConnectionsOnce();
}

void StoreConnectionsPageModel::disappeared()
{
    m_isShown = false;
    // A sheet over the page shows the work: it goes on.
    if (!showsDeviceCode() && !m_showLibraryRefreshProgress)
        m_connections->cancel(false);
}

void StoreConnectionsPageModel::requestConnectionsOnce()
{
    if (!m_isShown || m_hasRequestedConnections)
        return;
    if (!m_actions->canRefreshLibrary() || isRefreshRunning())
        return;
    // Set before the load starts, so a signal arriving during the call cannot start a second first
    // load.
    m_hasRequestedConnections = true;
    reloadConnections();
}

void StoreConnectionsPageModel::reloadConnections()
{
    if (!m_actions->canRefreshLibrary() || isRefreshRunning())
        return;
    auto context = m_actions->accountContext();
    if (!context)
        return;
    m_connections->refresh(context->userId, std::move(context->resolveToken), std::move(context->userIsCurrent));
}

void StoreConnectionsPageModel::onStateChanged()
{
    const bool running = isRefreshRunning();
    const bool ended = m_wasRunning && !running;
    // Updated before any signal is emitted, so a nested state change compares against the current
    // value and one end is not counted twice.
    m_wasRunning = running;
    Q_EMIT changed();
    // While the progress sheet is open the reload is left to its closing. If the sheet is closed
    // in mid-run, the reload there is refused, and this branch does it when the run ends.
    if (ended && !m_showLibraryRefreshProgress)
        reloadConnections();
    requestConnectionsOnce();
}

void StoreConnectionsPageModel::connectStore(const QString &code)
{
    if (const StoreConnection *store = find(code); store && !isActionDisabled())
        m_actions->connectStore(*store);
}

void StoreConnectionsPageModel::resyncStore(const QString &code)
{
    if (isActionDisabled() || !find(code))
        return;
    m_actions->resyncStore(code);
    // Opened without knowing whether the resync started, since the action reports nothing back.
    openLibraryRefreshProgress();
}

void StoreConnectionsPageModel::askToDisconnect(const QString &code)
{
    if (const StoreConnection *store = find(code); store && !isActionDisabled()) {
        m_pendingDisconnect = *store;
        Q_EMIT changed();
    }
}

void StoreConnectionsPageModel::confirmDisconnect()
{
    if (!m_pendingDisconnect)
        return;
    // A copy, so the store passed on stays valid even if the pending one is cleared during the
    // call.
    const StoreConnection store = *m_pendingDisconnect;
    m_actions->disconnectStore(store);
    cancelDisconnect();
}

void StoreConnectionsPageModel::cancelDisconnect()
{
    if (!m_pendingDisconnect)
        return;
    m_pendingDisconnect.reset();
    Q_EMIT changed();
}

void StoreConnectionsPageModel::cancelLinking()
{
    // Cancels only while a device code is shown, so a late call from a closing sheet does not stop
    // other coordinator work.
    if (showsDeviceCode())
        m_connections->cancel(false);
}

void StoreConnectionsPageModel::openLibraryRefreshProgress()
{
    if (m_showLibraryRefreshProgress)
        return;
    m_showLibraryRefreshProgress = true;
    Q_EMIT changed();
}

void StoreConnectionsPageModel::libraryRefreshProgressClosed()
{
    if (!m_showLibraryRefreshProgress)
        return;
    // Cleared before reloading, so a run that ends from here on is handled by onStateChanged.
    m_showLibraryRefreshProgress = false;
    Q_EMIT changed();
    reloadConnections();
}

} // namespace veltrana
