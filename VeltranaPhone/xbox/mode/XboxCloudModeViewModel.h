#pragma once

#include "VeltranaPhone/coordination/CloudGamingCapabilities.h"
#include "VeltranaPhone/coordination/CloudGamingProviderModeLifecycle.h"
#include "VeltranaPhone/core/SharedTask.h"
#include "VeltranaPhone/model/XboxCloudStreamSettings.h"
#include "VeltranaPhone/storage/GamesPersistence.h"
#include "VeltranaPhone/xbox/auth/XboxContentAccess.h"
#include "VeltranaPhone/xbox/catalog/XboxCatalogViewModel.h"
#include "VeltranaPhone/xbox/session/XboxMembershipTier.h"
#include "VeltranaPhone/xbox/auth/XboxCloudEnvironment.h"
#include "VeltranaPhone/xbox/stream/XboxCloudStreamController.h"

#include <QDateTime>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace veltrana::xbox {

struct XboxLibraryRefreshSummary
{
    qint64 addedGameCount = 0;
    qint64 removedGameCount = 0;
    qint64 playableGameCount = 0;
    qint64 catalogGameCount = 0;
    QDateTime fetchedAt;

    friend bool operator==(const XboxLibraryRefreshSummary &, const XboxLibraryRefreshSummary &) = default;
};

struct XboxLibraryRefreshState
{
    enum class Kind { idle, refreshingCatalog, refreshingAccountAccess, completed, failed };

    Kind kind = Kind::idle;
    // Present while refreshing account access and once completed.
    std::optional<XboxLibraryRefreshSummary> summary;
    bool accountAccessAvailable = false;
    bool retainedLastGoodCatalog = false;

    [[nodiscard]] static XboxLibraryRefreshState idle() { return {}; }
    [[nodiscard]] static XboxLibraryRefreshState refreshingCatalog() { return {Kind::refreshingCatalog, {}, false, false}; }
    [[nodiscard]] static XboxLibraryRefreshState refreshingAccountAccess(XboxLibraryRefreshSummary summary)
    {
        return {Kind::refreshingAccountAccess, std::move(summary), false, false};
    }
    [[nodiscard]] static XboxLibraryRefreshState completed(XboxLibraryRefreshSummary summary, bool accountAccessAvailable)
    {
        return {Kind::completed, std::move(summary), accountAccessAvailable, false};
    }
    [[nodiscard]] static XboxLibraryRefreshState failed(bool retainedLastGoodCatalog)
    {
        return {Kind::failed, {}, false, retainedLastGoodCatalog};
    }
    [[nodiscard]] bool isRefreshing() const { return kind == Kind::refreshingCatalog || kind == Kind::refreshingAccountAccess; }

    friend bool operator==(const XboxLibraryRefreshState &, const XboxLibraryRefreshState &) = default;
};

// The Xbox mode of one authorised account: its membership and content access, the library
// refresh, the user's stream settings and the stream in progress. It owns the account's catalog
// screen. Leaving the mode hands a stream that can still be resumed (or still has cloud sessions
// to delete) to the retention instead of stopping it, so the player can come back to it. Main
// thread; every result is applied only while the generation it started under still holds.
class XboxCloudModeViewModel final : public QObject, public CloudGamingProviderModeLifecycle
{
    Q_OBJECT

public:
    enum class ContentAccessPhase { idle, loading, loaded, unavailable };
    Q_ENUM(ContentAccessPhase)

    enum class Property { membershipTier, contentAccessPhase, libraryRefreshState, streamSettings };
    Q_ENUM(Property)

    using TransferTokenFunction = XboxCloudSessionAccessContext::TransferTokenFunction;
    using MakeStreamController = std::function<std::shared_ptr<XboxCloudStreamController>(TransferTokenFunction)>;

    struct Collaborators
    {
        std::unique_ptr<XboxCatalogViewModel> catalogViewModel;
        MakeStreamController makeStreamController;
        XboxCloudStreamControllerRetention streamControllerRetention;
        std::function<std::shared_ptr<XboxContentAccessProviding>()> makeContentAccessClient;
        std::function<QCoro::Task<QString>(XboxCloudAuthorizedAccount)> resolveContentAccessOfferingID;
        std::function<QCoro::Task<CloudNetworkTestTarget>(XboxCloudAuthorizedAccount)> resolveNetworkTestTarget;
        XboxCloudAuthorizedAccount account;
        // Where the settings are saved (JSON under their preference key) and read back from.
        std::shared_ptr<GamesPersistence> persistence;
        std::function<XboxCloudStreamSettings()> loadStreamSettings;
    };

    explicit XboxCloudModeViewModel(Collaborators collaborators, QObject *parent = nullptr);
    ~XboxCloudModeViewModel() override;

    [[nodiscard]] XboxCatalogViewModel &catalogViewModel() const { return *m_catalogViewModel; }
    [[nodiscard]] std::optional<XboxMembershipTier> membershipTier() const { return m_membershipTier; }
    [[nodiscard]] ContentAccessPhase contentAccessPhase() const { return m_contentAccessPhase; }
    [[nodiscard]] const XboxLibraryRefreshState &libraryRefreshState() const { return m_libraryRefreshState; }
    [[nodiscard]] const XboxCloudStreamSettings &streamSettings() const { return m_streamSettings; }
    [[nodiscard]] const std::shared_ptr<XboxCloudStreamController> &activeStreamController() const
    {
        return m_activeStreamController;
    }
    [[nodiscard]] bool hasLoadedSettings() const { return m_hasLoadedSettings; }
    [[nodiscard]] const XboxCloudAuthorizedAccount &account() const { return m_collaborators.account; }

    // A change after the stored settings were read is saved once the current main-thread turn
    // is over, so a burst of changes writes only the last value.
    void setStreamSettings(const XboxCloudStreamSettings &settings);
    // Reads the stored settings without saving them back.
    void loadStreamSettings();

    // Looks the account's membership and product access up in `market`; a failure leaves it
    // unavailable.
    QCoro::Task<> loadContentAccess(QString market);
    // Fetches the catalog, then waits for the account's access lookup in hand, summing up what
    // changed in the catalog.
    QCoro::Task<> refreshLibrary();
    // Takes over the controller retained for the account, or makes a new one.
    std::shared_ptr<XboxCloudStreamController> streamController(TransferTokenFunction transferToken);
    QCoro::Task<CloudNetworkTestTarget> networkTestTarget();

    void cancelLibraryRefresh();
    void cancelContentAccessLoad();
    QCoro::Task<> flushStreamSettings();
    QCoro::Task<> stopActiveStream();
    QCoro::Task<> deactivateProviderMode() override;

    // Test seams.
    [[nodiscard]] quint64 activationGeneration() const { return m_activationGeneration; }
    [[nodiscard]] quint64 contentAccessGeneration() const { return m_contentAccessGeneration; }
    [[nodiscard]] quint64 libraryRefreshGeneration() const { return m_libraryRefreshGeneration; }

signals:
    void propertyChanged(XboxCloudModeViewModel::Property property);

private:
    template <typename T>
    void assign(T &field, const T &value, Property property);
    void streamSettingsChanged(const XboxCloudStreamSettings &replaced);
    QCoro::Task<> saveSettingsSoon(quint64 generation, XboxCloudStreamSettings settings);
    void saveSettings(const XboxCloudStreamSettings &settings);
    QCoro::Task<XboxContentAccessSnapshot> lookUpContentAccess(std::shared_ptr<XboxContentAccessProviding> client,
                                                               QString market, CancellationToken cancel);
    QCoro::Task<> runLibraryRefresh(quint64 generation);

    Collaborators m_collaborators;
    std::unique_ptr<XboxCatalogViewModel> m_catalogViewModel;
    std::optional<XboxMembershipTier> m_membershipTier;
    ContentAccessPhase m_contentAccessPhase = ContentAccessPhase::idle;
    XboxLibraryRefreshState m_libraryRefreshState;
    XboxCloudStreamSettings m_streamSettings;
    std::shared_ptr<XboxCloudStreamController> m_activeStreamController;
    std::shared_ptr<XboxContentAccessProviding> m_contentAccessClient;
    SharedTask<XboxContentAccessSnapshot> m_contentAccessTask;
    std::optional<CancellationSource> m_contentAccessCancellation;
    // A pending save is cancelled by raising this; the save checks it after its yield.
    quint64 m_settingsSaveGeneration = 0;
    bool m_hasLoadedSettings = false;
    quint64 m_activationGeneration = 0;
    quint64 m_contentAccessGeneration = 0;
    quint64 m_libraryRefreshGeneration = 0;
    SharedTask<void> m_libraryRefreshTask;
    std::optional<CancellationSource> m_libraryRefreshCancellation;
};

} // namespace veltrana::xbox
