#pragma once

#include "VeltranaPhone/gfn/games/LibraryCoordination.h"
#include "VeltranaPhone/gfn/library/LibrarySyncTypes.h"

#include <QObject>
#include <QPointer>

#include <optional>

namespace veltrana {

class GamesAccount;
class GamesViewModel;

// What the store pages ask of the games view model: whether library work may start, the
// signed-in account's context, and the store actions, each of which checks its own conditions
// again and may do nothing. Main thread.
class StoreActions : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    [[nodiscard]] virtual bool canRefreshLibrary() const = 0;
    // None without a session.
    [[nodiscard]] virtual std::optional<games::LibraryAccountContext> accountContext() const = 0;
    virtual void connectStore(const StoreConnection &store) = 0;
    virtual void resyncStore(const QString &storeCode) = 0;
    virtual void disconnectStore(const StoreConnection &store) = 0;
    virtual void retryFailedProviderSyncs() = 0;
    // A full refresh of every linked store.
    virtual void startLibraryRefresh() = 0;

Q_SIGNALS:
    void canRefreshLibraryChanged();
};

[[nodiscard]] games::StoreAccount storeAccount(const StoreConnection &store);

class LibraryRefreshRun;

// The settings' Refresh Library button: a new full run only while none is shown (idle); a
// running or finished run is shown as it is. The progress sheet opens in every case.
void pressRefreshLibrary(StoreActions &actions, const LibraryRefreshRun &run);

// Over the real games view model and account; both must outlive the adapter.
class GamesViewModelStoreActions final : public StoreActions
{
    Q_OBJECT

public:
    GamesViewModelStoreActions(GamesViewModel &viewModel, GamesAccount *account, QObject *parent = nullptr);

    [[nodiscard]] bool canRefreshLibrary() const override;
    [[nodiscard]] std::optional<games::LibraryAccountContext> accountContext() const override;
    void connectStore(const StoreConnection &store) override;
    void resyncStore(const QString &storeCode) override;
    void disconnectStore(const StoreConnection &store) override;
    void retryFailedProviderSyncs() override;
    void startLibraryRefresh() override;

private:
    GamesViewModel &m_viewModel;
    QPointer<GamesAccount> m_account;
};

} // namespace veltrana
