#pragma once

#include "VeltranaPhone/coordination/CloudGamingProviderModeLifecycle.h"
#include "VeltranaPhone/core/Cancellation.h"
#include "VeltranaPhone/core/SharedTask.h"
#include "VeltranaPhone/gfn/games/CatalogFilterLane.h"
#include "VeltranaPhone/gfn/catalog/GamesCatalogClient.h"
#include "VeltranaPhone/gfn/games/DatasetLoadPhase.h"
#include "VeltranaPhone/gfn/games/FilterOptionsModel.h"
#include "VeltranaPhone/gfn/games/FrameRateEligibility.h"
#include "VeltranaPhone/gfn/games/GameFilterModel.h"
#include "VeltranaPhone/gfn/games/GameListModel.h"
#include "VeltranaPhone/gfn/games/GamesServices.h"
#include "VeltranaPhone/gfn/games/LastSessionRecord.h"
#include "VeltranaPhone/gfn/games/LibraryCoordination.h"
#include "VeltranaPhone/gfn/session/MembershipClient.h"
#include "VeltranaPhone/gfn/session/SessionInfo.h"
#include "VeltranaPhone/model/StreamSettings.h"
#include "VeltranaPhone/storage/GamesPersistence.h"

#include <QDateTime>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>

#include <functional>
#include <memory>
#include <optional>

namespace veltrana {

struct CloudMatchConfiguration;
struct CloudServerSessionLease;
class CloudSessionCoordinator;
struct GFNAuthConfiguration;

// The session offered for resume: the game, the parked session and when the user left it.
struct ResumableSession
{
    GameInfo game;
    SessionInfo session;
    QDateTime leftAt;
};

// Deployment values the view model needs when no account says otherwise.
struct GamesViewModelConfiguration
{
    // The built-in NVIDIA provider: stands for the account when signed out and is the default
    // owner of a stored last session.
    QString builtInIdpId;
    // The session service when no account names one.
    QString defaultSessionBaseURL;

    // The deployment's values, as the sign-in and the session client read them.
    [[nodiscard]] static GamesViewModelConfiguration fromDeployment(const GFNAuthConfiguration &auth,
                                                                    const CloudMatchConfiguration &sessions);
};

struct GamesViewModelServices
{
    std::shared_ptr<GamesCatalogClient> gamesClient;
    std::shared_ptr<ActiveSessionsClient> cloudMatchClient;
    std::shared_ptr<MembershipClient> membershipClient;
    std::shared_ptr<GamesPersistence> persistence;
    std::shared_ptr<games::LibraryRefreshControl> libraryRefreshCoordinator;
    std::shared_ptr<games::StoreConnectionsControl> storeConnections;
    GamesViewModelConfiguration configuration;
    // The service locale code the loads send ("en_US"); by default that of the current locale.
    std::function<QString()> localeCodeProvider;
    // The screen's fastest refresh rate; by default read from the primary QScreen.
    std::function<qint64()> screenMaximumFramesPerSecond;
    std::function<QDateTime()> now;
    // The one-time phone defaults applied to restored settings; true when they changed them.
    std::function<bool(StreamSettings &)> applyFirstUseDefaults;
    // Replaces the library import that ends every refresh run (tests); absent in the app.
    games::LibraryImporter libraryRefreshImporterOverride;
    bool providerLibrarySyncEnabled = true;
};

// The hub of the GFN screens: catalog, library, active sessions, membership, favourites, recents,
// stream settings and the last session, with the searched, filtered and sorted lists of the
// library and store screens. Main thread only. Properties notify only on a real change, except
// the kinds that always notify (active sessions, membership, resumable and last session).
// Every asynchronous result is applied only while its load is current (generations and the
// account re-checked after every suspension), so a stale one is dropped without a trace.
class GamesViewModel final : public QObject, public CloudGamingProviderModeLifecycle
{
    Q_OBJECT
    Q_PROPERTY(GameListModel *filteredLibraryGamesModel READ filteredLibraryGamesModel CONSTANT)
    Q_PROPERTY(GameListModel *filteredStoreGamesModel READ filteredStoreGamesModel CONSTANT)
    Q_PROPERTY(FilterOptionsModel *libraryFilterOptionsModel READ libraryFilterOptionsModel CONSTANT)
    Q_PROPERTY(FilterOptionsModel *storeFilterOptionsModel READ storeFilterOptionsModel CONSTANT)
    Q_PROPERTY(GameListModel *activeSessionGamesModel READ activeSessionGamesModel CONSTANT)
    Q_PROPERTY(GameListModel *favoriteGamesModel READ favoriteGamesModel CONSTANT)
    Q_PROPERTY(GameListModel *recentlyPlayedGamesModel READ recentlyPlayedGamesModel CONSTANT)
    Q_PROPERTY(QString librarySearchText READ librarySearchText WRITE setLibrarySearchText NOTIFY librarySearchTextChanged)
    Q_PROPERTY(QString storeSearchText READ storeSearchText WRITE setStoreSearchText NOTIFY storeSearchTextChanged)
    Q_PROPERTY(qint64 libraryFilterBaseCount READ libraryFilterBaseCount NOTIFY libraryFilterBaseCountChanged)
    Q_PROPERTY(qint64 storeFilterBaseCount READ storeFilterBaseCount NOTIFY storeFilterBaseCountChanged)
    Q_PROPERTY(bool hasCompletedInitialLoad READ hasCompletedInitialLoad NOTIFY hasCompletedInitialLoadChanged)
    Q_PROPERTY(bool canRefreshLibrary READ canRefreshLibrary NOTIFY canRefreshLibraryChanged)

public:
    explicit GamesViewModel(GamesViewModelServices services, QObject *parent = nullptr);
    ~GamesViewModel() override;

    // ---- State ----
    [[nodiscard]] const QList<GameInfo> &mainGames() const { return m_mainGames; }
    [[nodiscard]] const QList<GameInfo> &libraryGames() const { return m_libraryGames; }
    [[nodiscard]] const QList<ActiveSessionInfo> &activeSessions() const { return m_activeSessions; }
    [[nodiscard]] const DatasetLoadPhase &activeSessionsLoadPhase() const { return m_activeSessionsLoadPhase; }
    [[nodiscard]] const DatasetLoadPhase &catalogLoadPhase() const { return m_catalogLoadPhase; }
    [[nodiscard]] const DatasetLoadPhase &libraryLoadPhase() const { return m_libraryLoadPhase; }
    [[nodiscard]] const std::optional<QString> &libraryWarning() const { return m_libraryWarning; }
    [[nodiscard]] bool isUpdatingGameOwnership() const { return m_isUpdatingGameOwnership; }
    [[nodiscard]] const QSet<QString> &favoriteIds() const { return m_favoriteIds; }
    [[nodiscard]] const QMap<QString, QString> &preferredStoreIds() const { return m_preferredStoreIds; }
    [[nodiscard]] const QStringList &recentlyPlayedIds() const { return m_recentlyPlayedIds; }
    [[nodiscard]] const StreamSettings &streamSettings() const { return m_streamSettings; }
    [[nodiscard]] const std::optional<SubscriptionInfo> &subscription() const { return m_subscription; }
    [[nodiscard]] const std::optional<ResumableSession> &resumableSession() const { return m_resumableSession; }
    [[nodiscard]] const std::optional<LastSessionRecord> &lastSession() const { return m_lastSession; }
    [[nodiscard]] const QString &librarySearchText() const { return m_librarySearchText; }
    [[nodiscard]] LibrarySortOrder librarySortOrder() const { return m_librarySortOrder; }
    [[nodiscard]] const GameFilterState &libraryFilterState() const { return m_libraryFilterState; }
    [[nodiscard]] const QString &storeSearchText() const { return m_storeSearchText; }
    [[nodiscard]] LibrarySortOrder storeSortOrder() const { return m_storeSortOrder; }
    [[nodiscard]] const GameFilterState &storeFilterState() const { return m_storeFilterState; }
    [[nodiscard]] const GameFilterOptions &libraryFilterOptions() const { return m_libraryFilterOptions; }
    [[nodiscard]] const QList<GameInfo> &filteredLibraryGames() const { return m_filteredLibraryGames; }
    [[nodiscard]] qint64 libraryFilterBaseCount() const { return m_libraryFilterBaseCount; }
    [[nodiscard]] const GameFilterOptions &storeFilterOptions() const { return m_storeFilterOptions; }
    [[nodiscard]] const QList<GameInfo> &filteredStoreGames() const { return m_filteredStoreGames; }
    [[nodiscard]] qint64 storeFilterBaseCount() const { return m_storeFilterBaseCount; }
    [[nodiscard]] const std::optional<QString> &currentVpcId() const { return m_currentVpcId; }
    [[nodiscard]] const std::optional<QString> &currentAccountScope() const { return m_currentAccountScope; }
    [[nodiscard]] bool persistenceEnabled() const { return m_persistenceEnabled; }
    [[nodiscard]] qint64 cacheGeneration() const { return m_cacheGeneration; }
    [[nodiscard]] std::uint64_t ownershipCacheGeneration() const { return m_ownershipCacheGeneration; }
    [[nodiscard]] qint64 loadGeneration() const { return m_loadGeneration; }
    [[nodiscard]] bool hasCompletedInitialLoad() const { return m_hasCompletedInitialLoad; }
    [[nodiscard]] std::uint64_t foregroundLibraryRefreshGeneration() const { return m_foregroundGeneration; }
    [[nodiscard]] bool hasForegroundRefresh() const { return m_foregroundTask.has_value(); }
    [[nodiscard]] bool providerLibrarySyncEnabled() const { return m_services.providerLibrarySyncEnabled; }
    // The store-connections coordinator, which the tab view stops when the app goes to the background.
    [[nodiscard]] games::StoreConnectionsControl *storeConnections() const { return m_services.storeConnections.get(); }

    [[nodiscard]] GameListModel *filteredLibraryGamesModel() { return &m_filteredLibraryModel; }
    [[nodiscard]] GameListModel *filteredStoreGamesModel() { return &m_filteredStoreModel; }
    [[nodiscard]] FilterOptionsModel *libraryFilterOptionsModel() { return &m_libraryFilterOptionsModel; }
    [[nodiscard]] FilterOptionsModel *storeFilterOptionsModel() { return &m_storeFilterOptionsModel; }
    // The home screen's rows, kept in step with the catalog, the sessions, favourites and recents.
    [[nodiscard]] GameListModel *activeSessionGamesModel() { return &m_activeSessionGamesModel; }
    [[nodiscard]] GameListModel *favoriteGamesModel() { return &m_favoriteGamesModel; }
    [[nodiscard]] GameListModel *recentlyPlayedGamesModel() { return &m_recentlyPlayedGamesModel; }

    // ---- Writes of the screens (follow-up work runs on every assignment) ----
    void setLibrarySearchText(const QString &text);
    void setLibrarySortOrder(LibrarySortOrder order);
    void setLibraryFilterState(const GameFilterState &state);
    void setStoreSearchText(const QString &text);
    void setStoreSortOrder(LibrarySortOrder order);
    void setStoreFilterState(const GameFilterState &state);
    void setFavoriteIds(const QSet<QString> &ids);
    void setRecentlyPlayedIds(const QStringList &ids);
    void setStreamSettings(const StreamSettings &settings);
    // A filter sheet's tap: flips one option of a facet (the option model's facet and optionId).
    Q_INVOKABLE void toggleLibraryFilter(const QString &facet, const QString &optionId);
    Q_INVOKABLE void toggleStoreFilter(const QString &facet, const QString &optionId);
    // How many games a filter state would leave under the current search text, before a sheet
    // applies it; nothing changes. A screen passes the state as its facets' chosen option ids
    // ({"stores": ["STEAM"], "collections": ["favorites"]}).
    [[nodiscard]] qint64 libraryFilteredCount(const GameFilterState &state) const;
    [[nodiscard]] qint64 storeFilteredCount(const GameFilterState &state) const;
    Q_INVOKABLE [[nodiscard]] qint64 libraryFilteredCount(const QVariantMap &chosen) const;
    Q_INVOKABLE [[nodiscard]] qint64 storeFilteredCount(const QVariantMap &chosen) const;

    // ---- Derived lists of the home screen ----
    [[nodiscard]] QList<GameInfo> activeSessionGames() const;
    [[nodiscard]] QList<GameInfo> favoriteGames() const;
    [[nodiscard]] QList<GameInfo> recentlyPlayedGames() const;

    // ---- Load bookkeeping ----
    struct LoadGenerations
    {
        qint64 cache = 0;
        qint64 load = 0;
    };
    LoadGenerations beginLoad();
    [[nodiscard]] bool isCurrentLoad(LoadGenerations generations) const;
    // Library work may start: the initial load has completed, neither list is loading, no store
    // flow and no ownership update runs.
    [[nodiscard]] bool canRefreshLibrary() const;

    // ---- Stream options ----
    [[nodiscard]] QStringList availableResolutions() const;
    [[nodiscard]] QList<GFNFrameRateEligibility> frameRateOptions() const;
    [[nodiscard]] QList<qint64> availableFrameRates() const;
    // The stream settings a session request carries: the stored ones, with a resolution or frame
    // rate that the membership and the screen do not offer moved as normalizeStreamSettings moves
    // them. A stored value can be out of bounds when no membership was ever loaded or the screen
    // changed; the service must not be asked for it.
    [[nodiscard]] StreamSettings sessionStreamSettings() const;
    void normalizeStreamSettings();

    // ---- Loads ----
    // The signed-in account's membership, read again and published (not stored). Fails with
    // GFNInstallToPlayError while persistence is off or for another identity provider's account,
    // AuthError(noSession) without a session, CancellationError once the account or the caches
    // changed during a wait, and the requests' own failures unchanged.
    QCoro::Task<SubscriptionInfo> refreshSubscription(GamesAccount *account, CancellationToken cancellation = {});
    // Restores the account's saved state at once, then refreshes catalog, library, active
    // sessions and membership concurrently. Never fails; returns when all four ended or the
    // load went stale.
    QCoro::Task<> loadInitialData(GamesAccount *account, CancellationToken cancellation = {});
    QCoro::Task<> reloadLibrary(GamesAccount *account, CancellationToken cancellation = {});
    QCoro::Task<> refreshActiveSessions(GamesAccount *account, CancellationToken cancellation = {});
    void refreshOnForeground(GamesAccount *account);
    void cancelForegroundRefresh();

    // ---- Game status ----
    // A fresh catalog record of the game merged into the caller's copy; no list changes.
    // Absent with persistence off or without a record; CancellationError once the account or
    // the caches changed during the request.
    QCoro::Task<std::optional<GameInfo>> fetchVariantStatus(GameInfo game, GamesAccount *account,
                                                            CancellationToken cancellation = {});
    QCoro::Task<QMap<QString, GFNGameAvailability>> fetchAvailability(GameInfo game, GamesAccount *account,
                                                                      CancellationToken cancellation = {});
    // The caller's descriptive fields with the fresh record's account status and variant list.
    [[nodiscard]] static GameInfo mergingVariantStatus(const GameInfo &held, const GameInfo &fresh);

    // ---- Ownership ----
    // Loaded, idle and unblocked: no ownership update, store flow or library refresh runs.
    [[nodiscard]] bool canUpdateOwnership() const;
    // Marks a variant owned, or takes back a mark made by hand (one retry after a rejected
    // token), then publishes the confirmed status. GamesError(fetchFailed) when refused or not
    // confirmed; CancellationError once the account, caches or loads moved on.
    QCoro::Task<GameInfo> setVariantOwnership(GameInfo game, QString variantId, bool owned, GamesAccount *account,
                                              CancellationToken cancellation = {});
    QCoro::Task<GameInfo> refreshGameOwnership(GameInfo game, GamesAccount *account,
                                               CancellationToken cancellation = {});
    // Re-reads the game and brings the library list, its cache file and the catalog list in line.
    QCoro::Task<GameInfo> applyOwnershipStatus(GameInfo game, GamesAccount *account,
                                               CancellationToken cancellation = {});

    // ---- Store and library-refresh actions ----
    // Each checks that library work may start, ties the work to the signed-in account and does
    // nothing when a condition does not hold.
    [[nodiscard]] std::optional<games::LibraryAccountContext> makeLibraryAccountContext(GamesAccount *account) const;
    void connectStore(games::StoreAccount store, GamesAccount *account);
    void disconnectStore(games::StoreAccount store, GamesAccount *account);
    void resyncStore(const QString &storeCode, GamesAccount *account);
    void retryFailedProviderSyncs(GamesAccount *account);
    void startLibraryRefresh(GamesAccount *account, std::optional<games::StoreCodes> retryProviderCodes,
                             std::optional<games::StoreCodes> providerCodes);
    // The import that ends every run: library and catalog again, merged and stored, with the
    // games added and removed. CancellationError once the account or the caches changed.
    QCoro::Task<games::LibraryImportResult> importRefreshedLibrary(GamesAccount *account, QString idpId,
                                                                   QString userId, QString accountScope);
    // Held while a game's library ownership changes; starting one ends the foreground refresh.
    void setUpdatingGameOwnership(bool updating);

    // ---- Preferences (each write persisted later under the cache generation it was made in) ----
    void setPreferredStore(const QString &gameId, const QString &variantId);
    // The chosen variant, else the first one; nothing for a game without variants.
    [[nodiscard]] std::optional<QString> preferredStoreId(const GameInfo &game) const;
    // The game with its chosen variant moved to the front, the others in their order.
    [[nodiscard]] GameInfo preferredVariant(const GameInfo &game) const;
    Q_INVOKABLE void toggleFavorite(const QString &gameId);
    void saveFavorites();

    // ---- Records and marks ----
    void saveStreamSettings();
    void saveLastSession(LastSessionRecord record);
    void clearLastSession();
    void refreshResumableSession(const std::optional<CloudServerSessionLease> &lease);
    void markSessionStopped(const QString &sessionId);
    // The same, only while the account that stopped it is still the signed-in one.
    // Only while persistence is on and that account's data is the one loaded.
    void markSessionStoppedForAccount(const QString &sessionId, const QString &idpId, const QString &userId);
    void clearResumableSession();
    // The session a stream screen left running; always announced, so the home hero offers it at once.
    void setResumableSession(std::optional<ResumableSession> session);
    void markRecentlyPlayed(const QString &gameId);
    // Drops stop marks a minute old or older, then hides the sessions still marked.
    [[nodiscard]] QList<ActiveSessionInfo> filterRecentlyStopped(const QList<ActiveSessionInfo> &sessions);
    // Ends a listed session through the one server-session lease's end operation; true only when
    // the service ended it. Never throws; every refusal or failure is false.
    QCoro::Task<bool> stopActiveSession(ActiveSessionInfo session, GamesAccount *account,
                                        CloudSessionCoordinator *coordinator, CancellationToken cancellation = {});

    // ---- Clearing ----
    void cancelRequests();
    // Leaving the GFN mode signs the hub out of the account's work.
    QCoro::Task<> deactivateProviderMode() override;
    void clearCaches();
    void resetForSignOut();
    void prepareForDataReset();
    void clearAllState();

    // The merge rules that keep catalog and library consistent.
    [[nodiscard]] static GameInfo applyingLibraryState(const GameInfo &catalogGame,
                                                       const QHash<QString, const GameInfo *> &library);
    [[nodiscard]] static GameInfo applyingCatalogDetails(const GameInfo &libraryGame,
                                                         const QHash<QString, const GameInfo *> &catalog);
    [[nodiscard]] static QList<GameInfo> mergeCatalog(const QList<GameInfo> &catalog, const QList<GameInfo> &library);
    [[nodiscard]] static QList<GameInfo> mergeLibrary(const QList<GameInfo> &library, const QList<GameInfo> &catalog);

Q_SIGNALS:
    void mainGamesChanged();
    void libraryGamesChanged();
    void activeSessionsChanged();
    void activeSessionsLoadPhaseChanged();
    void catalogLoadPhaseChanged();
    void libraryLoadPhaseChanged();
    void libraryWarningChanged();
    void isUpdatingGameOwnershipChanged();
    void favoriteIdsChanged();
    void preferredStoreIdsChanged();
    void recentlyPlayedIdsChanged();
    void streamSettingsChanged();
    void subscriptionChanged();
    void resumableSessionChanged();
    void lastSessionChanged();
    void librarySearchTextChanged();
    void librarySortOrderChanged();
    void libraryFilterStateChanged();
    void storeSearchTextChanged();
    void storeSortOrderChanged();
    void storeFilterStateChanged();
    void libraryFilterOptionsChanged();
    void filteredLibraryGamesChanged();
    void libraryFilterBaseCountChanged();
    void storeFilterOptionsChanged();
    void filteredStoreGamesChanged();
    void storeFilterBaseCountChanged();
    void currentVpcIdChanged();
    void currentAccountScopeChanged();
    void persistenceEnabledChanged();
    void cacheGenerationChanged();
    void ownershipCacheGenerationChanged();
    void loadGenerationChanged();
    void hasCompletedInitialLoadChanged();
    void canRefreshLibraryChanged();

private:
    struct GamesFetchOutcome
    {
        std::optional<QList<GameInfo>> games;
        std::optional<QString> errorMessage;
        bool isUnauthorized = false;
    };
    enum class ActiveSessionsFetchResultKind { success, failure, cancelled };
    struct ActiveSessionsFetchResult
    {
        ActiveSessionsFetchResultKind kind = ActiveSessionsFetchResultKind::cancelled;
        QList<ActiveSessionInfo> sessions;
    };
    struct ServiceRequestKey
    {
        QString token;
        QString base;
        bool operator==(const ServiceRequestKey &) const = default;
    };
    struct VpcIdRequest
    {
        qint64 generation = 0;
        ServiceRequestKey key;
        SharedTask<std::optional<QString>> task;
        CancellationSource cancellation;
    };
    struct ActiveSessionsRequest
    {
        qint64 generation = 0;
        ServiceRequestKey key;
        std::optional<QString> accountScope;
        DatasetLoadPhase previousLoadPhase;
        SharedTask<ActiveSessionsFetchResult> task;
        CancellationSource cancellation;
    };
    struct ActiveSessionsFetch
    {
        ActiveSessionsFetchResult result;
        qint64 generation = 0;
        DatasetLoadPhase previousLoadPhase;
    };

    // Tracked setters: store, notify only on change (or always, for the kinds without
    // equality), then run the field's follow-up work.
    void setMainGames(QList<GameInfo> games);
    void setLibraryGames(QList<GameInfo> games);
    void setActiveSessions(QList<ActiveSessionInfo> sessions);
    void setActiveSessionsLoadPhase(DatasetLoadPhase phase);
    void setCatalogLoadPhase(DatasetLoadPhase phase);
    void setLibraryLoadPhase(DatasetLoadPhase phase);
    void setLibraryWarning(std::optional<QString> warning);
    void setSubscription(std::optional<SubscriptionInfo> subscription);
    void setLastSessionValue(std::optional<LastSessionRecord> record);
    void setCurrentVpcId(std::optional<QString> vpcId);
    void setCurrentAccountScope(std::optional<QString> scope);
    void setPersistenceEnabled(bool enabled);
    void setHasCompletedInitialLoad(bool completed);
    void setOwnershipCacheGeneration(std::uint64_t generation);
    void setPreferredStoreIds(QMap<QString, QString> ids);

    void cancelStoreConnections();
    void cancelLibraryRefreshRun();
    void advanceCacheGenerations();

    // Tells QML when one of the inputs of canRefreshLibrary changed its outcome.
    void noteCanRefreshLibrary();

    void updateHomeModels();
    void rebuildLibraryFacets();
    void rebuildStoreFacets();
    // The filtered list of the screen, and with `baseCountToo` the count of games its search
    // alone matches; a large list's arrive a little later, from a worker.
    void refilterLibrary(bool baseCountToo = false);
    void refilterStore(bool baseCountToo = false);
    void applyLibraryFilter(CatalogFilterOutcome outcome);
    void applyStoreFilter(CatalogFilterOutcome outcome);

    [[nodiscard]] QString sessionBaseURL(const std::optional<AuthSession> &session) const;
    [[nodiscard]] QString localeCode() const;
    [[nodiscard]] qint64 screenLimit() const;
    [[nodiscard]] QDateTime now() const;
    // Runs a preference write later, only while persistence is on and the cache generation
    // has not moved since it was asked for.
    void persistLater(std::function<void(GamesPersistence &)> write);

    QCoro::Task<std::optional<QString>> fetchVpcId(QString token, QString base, LoadGenerations generations);
    QCoro::Task<ActiveSessionsFetch> fetchActiveSessions(QString token, QString base);
    void applyActiveSessionsResult(const ActiveSessionsFetch &fetch, LoadGenerations generations,
                                   const CancellationToken &cancellation);
    static QCoro::Task<GamesFetchOutcome> outcomeOf(QCoro::Task<QList<GameInfo>> request);
    QCoro::Task<GamesFetchOutcome> fetchCatalogOutcome(QString token, QString base, std::optional<QString> vpcId);
    QCoro::Task<GamesFetchOutcome> fetchLibraryOutcome(QString token, QString base, std::optional<QString> vpcId);
    static QCoro::Task<GamesFetchOutcome> nothingFetched();
    static QCoro::Task<GamesFetchOutcome> renewingOnRejection(QPointer<GamesAccount> account, QString token,
                                                              std::function<QCoro::Task<GamesFetchOutcome>(QString)> fetch);
    QCoro::Task<> loadCatalog(QPointer<GamesAccount> account, QString token, QString base, QString vpcId,
                              QString localeCode, std::optional<QString> accountScope,
                              std::uint64_t ownershipGeneration, LoadGenerations generations);
    QCoro::Task<> loadLibrary(QPointer<GamesAccount> account, QString token, QString base, QString vpcId,
                              std::optional<QString> accountScope, std::uint64_t ownershipGeneration,
                              LoadGenerations generations);
    QCoro::Task<> loadMembership(QPointer<GamesAccount> account, QString token, QString vpcId,
                                 LoadGenerations generations);
    QCoro::Task<> activeSessionsStep(QString token, QString base, LoadGenerations generations);
    QCoro::Task<> backgroundVpcIdLookup(QString token, QString base, LoadGenerations generations);
    QCoro::Task<> foregroundRefresh(QPointer<GamesAccount> account, std::uint64_t generation,
                                    bool libraryReloadAllowed, CancellationToken cancellation);
    void applyTokenFailure(LoadGenerations generations, const QString &message, qint64 noticedSessionsGeneration,
                           const CancellationToken &cancellation);
    [[nodiscard]] bool isRefreshRunActive() const;
    [[nodiscard]] bool libraryActionsAllowed() const;
    QCoro::Task<std::pair<QList<GameInfo>, GamesFetchOutcome>> fetchLibraryAndCatalog(QString token, QString base,
                                                                                      QString vpcId);
    static QCoro::Task<games::LibraryImportResult> runImporter(QPointer<GamesViewModel> model,
                                                               QPointer<GamesAccount> account, QString idpId,
                                                               QString userId, QString accountScope);
    [[nodiscard]] bool isStoreFlowBusy() const;
    QCoro::Task<GameInfo> changeVariantOwnership(GameInfo game, QString variantId, bool owned,
                                                 QPointer<GamesAccount> account, QString idpId, QString userId,
                                                 LoadGenerations generations, CancellationToken cancellation);

    GamesViewModelServices m_services;

    QList<GameInfo> m_mainGames;
    QList<GameInfo> m_libraryGames;
    QList<ActiveSessionInfo> m_activeSessions;
    DatasetLoadPhase m_activeSessionsLoadPhase = DatasetLoadPhase::idle();
    DatasetLoadPhase m_catalogLoadPhase = DatasetLoadPhase::loading();
    DatasetLoadPhase m_libraryLoadPhase = DatasetLoadPhase::loading();
    std::optional<QString> m_libraryWarning;
    bool m_isUpdatingGameOwnership = false;
    QSet<QString> m_favoriteIds;
    QMap<QString, QString> m_preferredStoreIds;
    QStringList m_recentlyPlayedIds;
    StreamSettings m_streamSettings;
    std::optional<SubscriptionInfo> m_subscription;
    std::optional<ResumableSession> m_resumableSession;
    std::optional<LastSessionRecord> m_lastSession;
    QString m_librarySearchText;
    LibrarySortOrder m_librarySortOrder = LibrarySortOrder::defaultOrder;
    GameFilterState m_libraryFilterState;
    QString m_storeSearchText;
    LibrarySortOrder m_storeSortOrder = LibrarySortOrder::defaultOrder;
    GameFilterState m_storeFilterState;
    GameFilterOptions m_libraryFilterOptions;
    QList<GameInfo> m_filteredLibraryGames;
    qint64 m_libraryFilterBaseCount = 0;
    GameFilterOptions m_storeFilterOptions;
    QList<GameInfo> m_filteredStoreGames;
    qint64 m_storeFilterBaseCount = 0;
    std::optional<QString> m_currentVpcId;
    std::optional<ActiveSessionsRequest> m_activeSessionsRequest;
    std::optional<VpcIdRequest> m_vpcIdRequest;
    qint64 m_activeSessionsRequestGeneration = 0;
    qint64 m_vpcIdRequestGeneration = 0;
    std::optional<QList<GameInfo>> m_latestNetworkLibraryGames;
    std::optional<QString> m_currentAccountScope;
    bool m_persistenceEnabled = true;
    qint64 m_cacheGeneration = 0;
    std::uint64_t m_ownershipCacheGeneration = 0;
    qint64 m_loadGeneration = 0;
    std::optional<SharedTask<void>> m_foregroundTask;
    std::optional<CancellationSource> m_foregroundCancellation;
    std::uint64_t m_foregroundGeneration = 0;
    bool m_hasCompletedInitialLoad = false;
    QMap<QString, QDateTime> m_recentlyStoppedSessions;
    bool m_couldRefreshLibrary = false;

    GameListModel m_filteredLibraryModel;
    GameListModel m_filteredStoreModel;
    FilterOptionsModel m_libraryFilterOptionsModel;
    FilterOptionsModel m_storeFilterOptionsModel;
    GameListModel m_activeSessionGamesModel;
    GameListModel m_favoriteGamesModel;
    GameListModel m_recentlyPlayedGamesModel;
    // Last, so they are gone (their workers done) before the lists they fill.
    CatalogFilterLane m_libraryFilter{[this](CatalogFilterOutcome outcome) { applyLibraryFilter(std::move(outcome)); }};
    CatalogFilterLane m_storeFilter{[this](CatalogFilterOutcome outcome) { applyStoreFilter(std::move(outcome)); }};
};

} // namespace veltrana
