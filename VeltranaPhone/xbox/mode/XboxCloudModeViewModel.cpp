/*
 * Runs the Xbox mode of one account around three kinds of pending work: a deferred settings save,
 * a content access lookup and a library refresh. Each kind has a counter that is raised to start
 * or cancel it; a coroutine keeps the value it started with and drops its outcome if the counter
 * has moved on while it was suspended. The observable state changes through assign(), which
 * signals real changes. A refresh also waits for an access lookup already in hand. Deactivation
 * cancels the lookups, writes the settings, hands over or stops the stream, and then clears the
 * catalog and access state.
 */
#include "VeltranaPhone/xbox/mode/XboxCloudModeViewModel.h"

#include "VeltranaPhone/core/Errors.h"
#include "VeltranaPhone/storage/PreferenceKeys.h"

#include <QPointer>
#include <QSet>

#include <qcoro/qcorotimer.h>

namespace veltrana::xbox {

namespace {

// A set holds each id once, so the added and removed counts built from it are counts of distinct
// ids, whatever duplicates the list has.
QSet<QString> itemIDs(const std::vector<XboxCatalogItem> &items)
{
    QSet<QString> ids;
    for (const XboxCatalogItem &item : items)
        ids.insert(item.id);
    return ids;
}

// One playable route is enough; an item without routes is not playable.
bool isPlayable(const XboxCatalogItem &item)
{
    return std::any_of(item.routes.begin(), item.routes.end(), [](const XboxCloudTitleRoute &route) { return route.isPlayable(); });
}

} // namespace

// The catalog view model is moved out of m_collaborators, which is declared first and therefore
// already initialised. From then on m_collaborators.catalogViewModel is null, and
// m_catalogViewModel is the one to use.
XboxCloudModeViewModel::XboxCloudModeViewModel(Collaborators collaborators, QObject *parent)
    : QObject(parent), m_collaborators(std::move(collaborators)),
      m_catalogViewModel(std::move(m_collaborators.catalogViewModel))
{
}

XboxCloudModeViewModel::~XboxCloudModeViewModel()
{
    // Pending work checks these before it touches anything.
    ++m_settingsSaveGeneration;
    ++m_contentAccessGeneration;
    ++m_libraryRefreshGeneration;
    if (m_contentAccessCancellation)
        m_contentAccessCancellation->cancel();
    if (m_libraryRefreshCancellation)
        m_libraryRefreshCancellation->cancel();
}

// An equal value is neither stored nor signalled. The field is written before the signal goes out,
// so a listener that reads the getter sees the new value.
template <typename T>
void XboxCloudModeViewModel::assign(T &field, const T &value, Property property)
{
    if (field == value)
        return;
    field = value;
    emit propertyChanged(property);
}

void XboxCloudModeViewModel::setStreamSettings(const XboxCloudStreamSettings &settings)
{
    // Copied before assign() overwrites the field, because the save is decided by comparing old
    // and new.
    const XboxCloudStreamSettings replaced = m_streamSettings;
    assign(m_streamSettings, settings, Property::streamSettings);
    streamSettingsChanged(replaced);
}

void XboxCloudModeViewModel::streamSettingsChanged(const XboxCloudStreamSettings &replaced)
{
    // Until the stored settings have been read, a change stays in memory, so defaults cannot
    // overwrite what is stored.
    if (!m_hasLoadedSettings || m_streamSettings == replaced)
        return;
    const quint64 generation = ++m_settingsSaveGeneration;
    SharedTask<void> saving(saveSettingsSoon(generation, m_streamSettings));
}

// Takes the settings by value, since the caller's reference may be gone after the suspension.
// Three changes in one turn start saves with generations 1, 2 and 3; when they resume the counter
// is 3, so just the last one writes.
QCoro::Task<> XboxCloudModeViewModel::saveSettingsSoon(quint64 generation, XboxCloudStreamSettings settings)
{
    QPointer<XboxCloudModeViewModel> self(this);
    // One turn of the event loop, so every change queued in this turn lands first.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    if (!self || generation != m_settingsSaveGeneration)
        co_return;
    saveSettings(settings);
}

void XboxCloudModeViewModel::saveSettings(const XboxCloudStreamSettings &settings)
{
    if (!m_collaborators.persistence)
        return;
    m_collaborators.persistence->save(QJsonValue(settings.toJson()), preferencekeys::xboxStreamSettings);
}

void XboxCloudModeViewModel::loadStreamSettings()
{
    // Goes through assign() alone, not setStreamSettings(), so listeners hear of the loaded value
    // but no save is queued for it.
    if (m_collaborators.loadStreamSettings)
        assign(m_streamSettings, m_collaborators.loadStreamSettings(), Property::streamSettings);
    // Set even when there is no loader: from here on, changes count as the user's and are saved.
    m_hasLoadedSettings = true;
}

QCoro::Task<> XboxCloudModeViewModel::flushStreamSettings()
{
    // Makes a save still waiting for its turn obsolete, as the current value is written right here
    // instead.
    ++m_settingsSaveGeneration;
    if (m_hasLoadedSettings)
        saveSettings(m_streamSettings);
    co_return;
}

// Raising the counter makes a suspended load ignore its result, while the token asks the lookup
// itself to stop. The phase is left as it stands.
void XboxCloudModeViewModel::cancelContentAccessLoad()
{
    ++m_contentAccessGeneration;
    if (m_contentAccessCancellation)
        m_contentAccessCancellation->cancel();
    m_contentAccessCancellation.reset();
    m_contentAccessTask = {};
}

QCoro::Task<XboxContentAccessSnapshot>
XboxCloudModeViewModel::lookUpContentAccess(std::shared_ptr<XboxContentAccessProviding> client, QString market,
                                            CancellationToken cancel)
{
    // The resolver and the account are copied into the coroutine, so nothing after the first
    // suspension reads this object, which may be destroyed while the lookup runs.
    const auto resolve = m_collaborators.resolveContentAccessOfferingID;
    const XboxCloudAuthorizedAccount account = m_collaborators.account;
    const QString offeringID = co_await resolve(account);
    co_return co_await client->snapshot(account, market, offeringID, cancel);
}

QCoro::Task<> XboxCloudModeViewModel::loadContentAccess(QString market)
{
    QPointer<XboxCloudModeViewModel> self(this);
    cancelContentAccessLoad();
    // Read after the cancel above has raised it, so this load owns the new value and any earlier
    // load is outdated.
    const quint64 generation = m_contentAccessGeneration;
    // The client is made on first use and kept for later loads until the mode is deactivated.
    if (!m_contentAccessClient && m_collaborators.makeContentAccessClient)
        m_contentAccessClient = m_collaborators.makeContentAccessClient();
    if (!m_contentAccessClient || !m_collaborators.resolveContentAccessOfferingID) {
        assign(m_contentAccessPhase, ContentAccessPhase::unavailable, Property::contentAccessPhase);
        co_return;
    }
    assign(m_contentAccessPhase, ContentAccessPhase::loading, Property::contentAccessPhase);
    m_contentAccessCancellation.emplace();
    m_contentAccessTask = SharedTask<XboxContentAccessSnapshot>(
        lookUpContentAccess(m_contentAccessClient, market, m_contentAccessCancellation->token()));
    // Awaited through a local handle, because cancelContentAccessLoad() may clear the member while
    // this coroutine is suspended.
    const SharedTask<XboxContentAccessSnapshot> task = m_contentAccessTask;
    std::optional<XboxContentAccessSnapshot> snapshot;
    try {
        snapshot = co_await task;
    } catch (...) {
        snapshot.reset(); // any failure of the lookup means no access can be shown
    }
    if (!self || generation != m_contentAccessGeneration)
        co_return;
    // Reached by the current load alone; an outdated one would clear the handle and cancellation
    // of the load that replaced it.
    m_contentAccessTask = {};
    m_contentAccessCancellation.reset();
    if (snapshot) {
        // The tier is set before the phase, so a listener that reacts to the loaded phase already
        // finds it.
        assign(m_membershipTier, snapshot->membershipTier, Property::membershipTier);
        assign(m_contentAccessPhase, ContentAccessPhase::loaded, Property::contentAccessPhase);
    } else {
        assign(m_contentAccessPhase, ContentAccessPhase::unavailable, Property::contentAccessPhase);
    }
}

QCoro::Task<> XboxCloudModeViewModel::refreshLibrary()
{
    cancelLibraryRefresh();
    const quint64 generation = m_libraryRefreshGeneration;
    // The handle is kept in the member so that the refresh can be dropped, and in a local so that
    // the await survives the member being cleared.
    m_libraryRefreshTask = SharedTask<void>(runLibraryRefresh(generation));
    const SharedTask<void> task = m_libraryRefreshTask;
    co_await task;
}

QCoro::Task<> XboxCloudModeViewModel::runLibraryRefresh(quint64 generation)
{
    QPointer<XboxCloudModeViewModel> self(this);
    XboxCatalogViewModel *catalog = m_catalogViewModel.get();
    // Taken before the refresh replaces the catalog, as the only record of what it held.
    const QSet<QString> before = itemIDs(catalog->allItems());
    const bool hadCatalog = !before.isEmpty();
    assign(m_libraryRefreshState, XboxLibraryRefreshState::refreshingCatalog(), Property::libraryRefreshState);
    auto refreshing = catalog->refresh();
    co_await std::move(refreshing);
    if (!self || generation != m_libraryRefreshGeneration)
        co_return;
    // A catalog can be loaded and still show a refresh warning; that counts as a failure too, and
    // the old list is reported as retained if it had items. With an empty list beforehand,
    // retained is false.
    if (catalog->phase() != XboxCatalogViewModel::LoadPhase::loaded || catalog->showsRefreshWarning()) {
        const bool retained = hadCatalog && catalog->phase() == XboxCatalogViewModel::LoadPhase::loaded;
        assign(m_libraryRefreshState, XboxLibraryRefreshState::failed(retained), Property::libraryRefreshState);
        co_return;
    }
    const std::vector<XboxCatalogItem> &items = catalog->allItems();
    const QSet<QString> after = itemIDs(items);
    XboxLibraryRefreshSummary summary;
    // If the ids were a, b, c and are now b, c, d, e, two games were added (d, e) and one removed
    // (a).
    summary.addedGameCount = (after - before).size();
    summary.removedGameCount = (before - after).size();
    summary.playableGameCount = std::count_if(items.begin(), items.end(), isPlayable);
    summary.catalogGameCount = qint64(items.size());
    summary.fetchedAt = catalog->catalogLastUpdatedAt().value_or(QDateTime());
    assign(m_libraryRefreshState, XboxLibraryRefreshState::refreshingAccountAccess(summary), Property::libraryRefreshState);

    // Waits for a lookup that is already running but starts none. Without one, the phase as it
    // stands decides whether access is reported as available.
    const SharedTask<XboxContentAccessSnapshot> lookup = m_contentAccessTask;
    if (lookup.isValid()) {
        try {
            co_await lookup;
        } catch (...) {
            // the phase says unavailable; the summary below reports it
        }
    }
    // Checked again because the wait for the lookup is a second suspension, during which the
    // refresh may have been cancelled or replaced.
    if (!self || generation != m_libraryRefreshGeneration)
        co_return;
    const bool available = m_contentAccessPhase == ContentAccessPhase::loaded;
    assign(m_libraryRefreshState, XboxLibraryRefreshState::completed(summary, available), Property::libraryRefreshState);
}

void XboxCloudModeViewModel::cancelLibraryRefresh()
{
    ++m_libraryRefreshGeneration;
    m_libraryRefreshTask = {};
    // The catalog and the access lookup are stopped only when a refresh is under way, so calling
    // this while idle does not disturb an access load started on its own.
    if (m_libraryRefreshState.isRefreshing()) {
        m_catalogViewModel->cancelRefresh();
        cancelContentAccessLoad();
    }
    assign(m_libraryRefreshState, XboxLibraryRefreshState::idle(), Property::libraryRefreshState);
}

// Looks for the controller in use, then for one retained for this account, then makes one. The
// token function is used just in the last case, and the result is null when there is no factory.
std::shared_ptr<XboxCloudStreamController> XboxCloudModeViewModel::streamController(TransferTokenFunction transferToken)
{
    if (m_activeStreamController)
        return m_activeStreamController;
    if (m_collaborators.streamControllerRetention.retainedController) {
        if (auto retained = m_collaborators.streamControllerRetention.retainedController(m_collaborators.account)) {
            m_activeStreamController = std::move(retained);
            return m_activeStreamController;
        }
    }
    if (m_collaborators.makeStreamController)
        m_activeStreamController = m_collaborators.makeStreamController(std::move(transferToken));
    return m_activeStreamController;
}

QCoro::Task<CloudNetworkTestTarget> XboxCloudModeViewModel::networkTestTarget()
{
    if (!m_collaborators.resolveNetworkTestTarget)
        throw Error("The Xbox network test has no target.");
    const auto resolve = m_collaborators.resolveNetworkTestTarget;
    const XboxCloudAuthorizedAccount account = m_collaborators.account;
    co_return co_await resolve(account);
}

QCoro::Task<> XboxCloudModeViewModel::stopActiveStream()
{
    // The local pointer keeps the controller alive until its stop has finished, even if the member
    // is reset meanwhile.
    const std::shared_ptr<XboxCloudStreamController> controller = m_activeStreamController;
    if (!controller)
        co_return;
    QPointer<XboxCloudModeViewModel> self(this);
    const bool nothingPending = co_await controller->stop();
    if (nothingPending && m_collaborators.streamControllerRetention.releaseController)
        m_collaborators.streamControllerRetention.releaseController(controller.get());
    // Another controller may have become active during the stop; it must not be dropped in place
    // of the stopped one.
    if (self && m_activeStreamController == controller)
        m_activeStreamController.reset();
}

QCoro::Task<> XboxCloudModeViewModel::deactivateProviderMode()
{
    QPointer<XboxCloudModeViewModel> self(this);
    ++m_activationGeneration;
    cancelLibraryRefresh();
    cancelContentAccessLoad();
    co_await flushStreamSettings();
    if (!self)
        co_return;
    // Kept out of a declaring if: a co_return from such a scope misbehaved under g++ 12.
    const std::shared_ptr<XboxCloudStreamController> controller = m_activeStreamController;
    // A controller that cannot resume but still has sessions to delete is handed over too, since
    // stopping is meant for one with nothing left to come back to.
    const bool handOver = controller && (controller->canResumeSession() || controller->hasPendingSessionDeletions());
    if (handOver) {
        if (m_collaborators.streamControllerRetention.retainController)
            m_collaborators.streamControllerRetention.retainController(controller, m_collaborators.account);
        m_activeStreamController.reset();
    } else if (controller) {
        co_await stopActiveStream();
    }
    // The object may have been destroyed while the stream was stopping, so this is checked before
    // the catalog is touched.
    if (!self)
        co_return;
    auto deactivatingCatalog = m_catalogViewModel->deactivateProviderMode();
    co_await std::move(deactivatingCatalog);
    if (!self)
        co_return;
    // The next load in this mode makes a fresh client instead of reusing this one.
    m_contentAccessClient.reset();
    assign(m_membershipTier, std::optional<XboxMembershipTier>(), Property::membershipTier);
    assign(m_contentAccessPhase, ContentAccessPhase::idle, Property::contentAccessPhase);
}

} // namespace veltrana::xbox
