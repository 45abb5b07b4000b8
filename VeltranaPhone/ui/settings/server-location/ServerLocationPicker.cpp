/*
 * Turns the server information and the zone list into the rows of the server pages and writes the
 * chosen routing into the stream settings. The two load tasks fill m_serverInfo and m_zones, then
 * call refreshLists() and emit changed. A selection takes the other direction: it edits the view
 * model's record, and the record's change signal leads back to refreshLists(), which marks the
 * selected rows anew. City lists and zone pages are built on request from m_zones and are
 * snapshots that refreshLists() does not update.
 */
#include "VeltranaPhone/ui/settings/server-location/ServerLocationPicker.h"

#include "VeltranaPhone/core/Logging.h"
#include "VeltranaPhone/gfn/games/GamesViewModel.h"
#include "VeltranaPhone/gfn/session/ServerInfoClient.h"
#include "VeltranaPhone/gfn/session/ZoneClient.h"
#include "VeltranaPhone/gfn/session/ZoneLatency.h"
#include "VeltranaPhone/gfn/session/ZoneLocation.h"
#include "VeltranaPhone/localization/Localization.h"
#include "VeltranaPhone/localization/PrintfFormat.h"
#include "VeltranaPhone/storage/AccountScope.h"
#include "VeltranaPhone/ui/settings/text/LocaleNames.h"
#include "VeltranaPhone/ui/settings/text/SettingsTexts.h"
#include "VeltranaPhone/ui/settings/selection/StreamSettingsBinding.h"

#include <QPointer>
#include <QSet>

#include <algorithm>

namespace veltrana {

ServerLocationPicker::ServerLocationPicker(SettingsServices services, QObject *parent)
    : QObject(parent)
    , m_services(std::move(services))
{
    // Filled in before the first refreshLists(), which needs the tag for country names and for
    // sorting.
    if (m_services.displayLocaleTag.isEmpty())
        m_services.displayLocaleTag = settingsDisplayLocaleTag();
    if (m_services.viewModel) {
        // With this as the context object, Qt drops the connection when the picker is destroyed,
        // so the lambda cannot run on a dead picker.
        connect(m_services.viewModel, &GamesViewModel::streamSettingsChanged, this, [this] {
            refreshLists();
            emit changed();
        });
    }
    // Nothing is loaded yet, so both lists stay empty, but a stored region already becomes the
    // focus key of the region list.
    refreshLists();
}

ServerLocationPicker::~ServerLocationPicker()
{
    // Tells running loads to give up. Their coroutines can still resume after this object is gone,
    // which is why they check a QPointer before they touch a member.
    m_cancellation.cancel();
}

int ServerLocationPicker::currentChoice() const
{
    if (!m_services.viewModel)
        return automatic;
    // The mode decides alone, whatever the other routing fields hold. The return after the switch
    // covers a value outside the three enumerators.
    switch (m_services.viewModel->streamSettings().serverRoutingMode) {
    case ServerRoutingMode::serverAuto: return automatic;
    case ServerRoutingMode::client: return servers;
    case ServerRoutingMode::region: return region;
    }
    return automatic;
}

QString ServerLocationPicker::automaticDescription() const
{
    // The detected region is named only once server information is there and its name is not
    // empty; until then the general text stands.
    if (m_serverInfo && m_serverInfo->localRegionName && !m_serverInfo->localRegionName->isEmpty())
        return formatPrintf(localizedString(QStringLiteral("detected_region")), {*m_serverInfo->localRegionName});
    return localizedString(QStringLiteral("automatic_server_decides_description"));
}

QString ServerLocationPicker::regionDescription() const
{
    if (m_services.viewModel) {
        const StreamSettings &settings = m_services.viewModel->streamSettings();
        // Region mode without a stored name falls through to the general text.
        if (settings.serverRoutingMode == ServerRoutingMode::region && settings.preferredRegionName)
            return *settings.preferredRegionName;
    }
    return localizedString(QStringLiteral("server_selection_warning"));
}

QString ServerLocationPicker::serversDescription() const
{
    if (m_services.viewModel) {
        const StreamSettings &settings = m_services.viewModel->streamSettings();
        if (settings.serverRoutingMode == ServerRoutingMode::client && settings.preferredZoneUrl)
            return *serverZoneLabel(settings.preferredZoneUrl);
    }
    return localizedString(QStringLiteral("servers_description"));
}

void ServerLocationPicker::selectAutomatic()
{
    // The zone and region fields are cleared together with the mode, so that no address of an
    // earlier choice stays in the record beside automatic routing.
    editStreamSettings(m_services.viewModel, [](StreamSettings &settings) {
        settings.serverRoutingMode = ServerRoutingMode::serverAuto;
        settings.preferredZoneUrl.reset();
        settings.preferredRegionName.reset();
        settings.preferredRegionAddress.reset();
    });
    emit selectionCompleted();
}

void ServerLocationPicker::selectRegion(int row)
{
    // The row indexes m_serverInfo->regions directly. This works because refreshLists() adds the
    // region rows in that same order; sorting them there would make a row choose the wrong region.
    if (!m_serverInfo || row < 0 || row >= m_serverInfo->regions.size())
        return;
    const GFNRegion chosen = m_serverInfo->regions.at(row);
    // Capturing by reference is enough, since editStreamSettings() runs the lambda before it
    // returns.
    editStreamSettings(m_services.viewModel, [&chosen](StreamSettings &settings) {
        settings.serverRoutingMode = ServerRoutingMode::region;
        settings.preferredZoneUrl.reset();
        settings.preferredRegionName = chosen.name;
        settings.preferredRegionAddress = chosen.address;
    });
    emit selectionCompleted();
}

bool ServerLocationPicker::selectZone(const QString &zoneUrl)
{
    const auto found = std::find_if(m_zones.begin(), m_zones.end(),
                                    [&zoneUrl](const GFNZone &zone) { return zone.zoneUrl == zoneUrl; });
    // Before the zones are loaded the list is empty, so every URL ends here.
    if (found == m_zones.end())
        return false;
    // Checked before anything is written, so a refused zone leaves the former choice in place.
    // Without a zone client the address cannot be checked and the zone is refused too.
    if (!m_services.zones || !m_services.zones->isZoneURL(found->id, found->zoneUrl)) {
        qCWarning(lcServerInfo) << "[Settings] zone not stored: its address is not under the zone domain";
        return false;
    }
    const QString url = found->zoneUrl;
    editStreamSettings(m_services.viewModel, [&url](StreamSettings &settings) {
        settings.serverRoutingMode = ServerRoutingMode::client;
        settings.preferredZoneUrl = url;
        settings.preferredRegionName.reset();
        settings.preferredRegionAddress.reset();
    });
    emit selectionCompleted();
    return true;
}

QString ServerLocationPicker::countryName(const QString &countryCode) const
{
    if (auto name = regionDisplayName(countryCode, m_services.displayLocaleTag))
        return *name;
    if (auto entry = zones::zoneRegionTable(countryCode))
        return entry->name;
    return countryCode;
}

std::optional<QString> ServerLocationPicker::selectedZoneUrl() const
{
    if (!m_services.viewModel)
        return std::nullopt;
    const StreamSettings &settings = m_services.viewModel->streamSettings();
    // A URL that is still in the record under another mode does not count as selected.
    if (settings.serverRoutingMode != ServerRoutingMode::client)
        return std::nullopt;
    return settings.preferredZoneUrl;
}

// Keeps the order of m_zones; the callers sort as their page needs.
QList<GFNZone> ServerLocationPicker::zonesOf(const QString &countryCode) const
{
    QList<GFNZone> found;
    for (const GFNZone &zone : m_zones) {
        if (zone.countryCode == countryCode)
            found.append(zone);
    }
    return found;
}

void ServerLocationPicker::refreshLists()
{
    // Without a view model a default record stands in.
    const StreamSettings settings = m_services.viewModel ? m_services.viewModel->streamSettings() : StreamSettings{};
    const std::optional<QString> selectedRegion = settings.serverRoutingMode == ServerRoutingMode::region
        ? settings.preferredRegionName
        : std::nullopt;
    QList<ServerChoiceListModel::Row> regionRows;
    if (m_serverInfo) {
        // The region's name serves as both key and title, so the stored preferredRegionName can be
        // compared with the key in setFocusKey().
        for (const GFNRegion &entry : m_serverInfo->regions)
            regionRows.append({entry.name, entry.name, QStringLiteral("settings.server-location.region.") + entry.name,
                               selectedRegion && entry.name == *selectedRegion});
    }
    m_regions.setRows(regionRows);
    // Matters when the stored region is no longer listed: no row is selected then, and the key
    // makes focusRow() give -1 instead of the first row. In the other modes the key is empty and
    // the first row takes the focus.
    m_regions.setFocusKey(selectedRegion);

    const std::optional<QString> selectedUrl = selectedZoneUrl();
    std::optional<QString> selectedCountry;
    // The settings store only the zone's URL, so its country has to be looked up in the zone list.
    // Until the zones are loaded, or if the URL is not among them, no country is marked.
    if (selectedUrl) {
        for (const GFNZone &zone : m_zones) {
            if (zone.zoneUrl == *selectedUrl) {
                selectedCountry = zone.countryCode;
                break;
            }
        }
    }
    QList<ServerChoiceListModel::Row> countryRows;
    // Gives one row per country: zones with the codes DE, FR, DE yield the rows DE and FR.
    QSet<QString> seen;
    for (const GFNZone &zone : m_zones) {
        if (seen.contains(zone.countryCode))
            continue;
        seen.insert(zone.countryCode);
        countryRows.append({zone.countryCode, countryName(zone.countryCode),
                            QStringLiteral("settings.server-location.country.") + zone.countryCode,
                            selectedCountry && zone.countryCode == *selectedCountry});
    }
    const QString tag = m_services.displayLocaleTag;
    // Sorts by the translated title, not by the code, so the order depends on the display
    // language. Being stable, the sort keeps countries with equal titles in zone list order.
    std::stable_sort(countryRows.begin(), countryRows.end(), [&tag](const auto &a, const auto &b) {
        return compareForDisplay(a.title, b.title, tag) < 0;
    });
    // This list gets no focus key, so the focus goes to the selected country, else to the first
    // row.
    m_countries.setRows(countryRows);
}

ServerChoiceListModel *ServerLocationPicker::makeCityList(const QString &countryCode)
{
    const QList<GFNZone> zones = zonesOf(countryCode);
    const std::optional<QString> selectedUrl = selectedZoneUrl();
    std::optional<QString> selectedCity;
    QStringList cities;
    // One pass gathers the distinct city names and finds the city of the selected zone. If that
    // zone lies in another country, no city is marked.
    for (const GFNZone &zone : zones) {
        if (!selectedCity && selectedUrl && zone.zoneUrl == *selectedUrl)
            selectedCity = zone.city;
        if (!cities.contains(zone.city))
            cities.append(zone.city);
    }
    const QString tag = m_services.displayLocaleTag;
    std::stable_sort(cities.begin(), cities.end(),
                     [&tag](const QString &a, const QString &b) { return compareForDisplay(a, b, tag) < 0; });
    QList<ServerChoiceListModel::Row> rows;
    for (const QString &city : cities)
        rows.append({city, city, QStringLiteral("settings.server-location.city.") + countryCode + QLatin1Char('.') + city,
                     selectedCity && city == *selectedCity});
    // Each call makes a new list, and its selected mark stays as it was at this moment.
    auto *list = new ServerChoiceListModel(this);
    list->setRows(rows);
    return list;
}

ZonePageModel *ServerLocationPicker::makeZonePage(const QString &countryCode, const QString &city)
{
    QList<GFNZone> zones;
    for (const GFNZone &zone : zonesOf(countryCode)) {
        if (zone.city == city)
            zones.append(zone);
    }
    // Plain code-point order, as the identifiers are compared everywhere else.
    std::stable_sort(zones.begin(), zones.end(), [](const GFNZone &a, const GFNZone &b) { return a.id < b.id; });

    // The page keeps these callbacks, so they hold QPointers: if the client or the view model goes
    // first, they see null rather than a dangling pointer.
    QPointer<ZoneClient> client(m_services.zones);
    // The captured client lives in the closure, not in the coroutine's frame, so it is read only
    // before the co_await; the page that holds the closure may be gone afterwards. The zone and
    // the token are taken by value for the same reason.
    ZonePageModel::Measure measure = [client](GFNZone zone, CancellationToken cancellation)
        -> QCoro::Task<std::optional<qint64>> {
        if (!client)
            co_return std::nullopt;
        auto measurement = client->measureZoneLatency(std::move(zone), cancellation);
        co_return co_await std::move(measurement);
    };
    QPointer<GamesViewModel> model(m_services.viewModel);
    ZonePageModel::BestZone best = [model](const QList<GFNZone> &candidates) {
        // Read anew at each call, so a subscription that arrives while the page is open counts
        // from the next recommendation on. Without a known subscription the flag is false.
        const bool latencyOnly = model && model->subscription() && model->subscription()->isUnlimited;
        return zones::bestZone(candidates, latencyOnly);
    };
    return new ZonePageModel(city, zones, selectedZoneUrl(), std::move(measure), std::move(best), this);
}

QString ServerLocationPicker::baseURL() const
{
    const auto session = m_services.account ? m_services.account->session() : std::nullopt;
    // Signed out, the default address is used.
    return session ? session->provider.streamingServiceUrl : m_services.defaultBaseURL;
}

QString ServerLocationPicker::accountScope() const
{
    const auto session = m_services.account ? m_services.account->session() : std::nullopt;
    return session ? accountScopeIdentifier(session->provider.idpId, session->user.userId) : QString();
}

// The returned task is dropped on purpose: a QCoro task runs on without its handle, and its
// outcome shows through the members and changed.
void ServerLocationPicker::loadServerInfo()
{
    (void)loadServerInfoTask();
}

void ServerLocationPicker::loadZones()
{
    (void)loadZonesTask();
}

QCoro::Task<> ServerLocationPicker::loadServerInfoTask()
{
    QPointer<ServerLocationPicker> self(this);
    const CancellationToken cancellation = m_cancellation.token();
    // Address and scope are taken once, before the first co_await, so that the cache lookup and
    // the fetch use the same pair even if the session changes in between.
    const QString base = baseURL();
    const QString scope = accountScope();
    if (m_services.serverInfo) {
        // Cached information fills the page at once; the fetch below still runs and replaces it.
        if (auto cached = m_services.serverInfo->cachedServerInfo(base, scope)) {
            m_serverInfo = cached;
            m_isLoadingRegions = false;
            refreshLists();
            emit changed();
        }
    }

    std::optional<QString> token;
    if (m_services.account) {
        try {
            auto asking = m_services.account->validServiceToken(cancellation);
            token = co_await std::move(asking);
        } catch (const std::exception &) {
            // A failure to get a token is handled like having no account.
            token.reset();
        }
    }
    // The picker may have been destroyed during the wait, so self is tested before any member is
    // used. The token is a local copy and can be read either way.
    if (!self || cancellation.isCancelled())
        co_return;
    // The sign-in message appears only if there is nothing to show; cached regions stay usable
    // without it.
    if (!token || !m_services.serverInfo) {
        m_isLoadingRegions = false;
        if (!m_serverInfo)
            m_regionError = localizedString(QStringLiteral("sign_in_to_rirodav_now"));
        emit changed();
        co_return;
    }

    std::optional<GFNServerInfo> fetched;
    std::optional<QString> failure;
    try {
        auto fetching = m_services.serverInfo->fetchServerInfo(base, *token, scope, cancellation);
        fetched = co_await std::move(fetching);
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    if (!self || cancellation.isCancelled())
        co_return;
    // A failed fetch keeps the information already there and reports its error only when there is
    // none.
    if (fetched) {
        m_serverInfo = fetched;
        m_regionError.reset();
    } else if (!m_serverInfo) {
        m_regionError = failure;
    }
    m_isLoadingRegions = false;
    refreshLists();
    emit changed();
}

QCoro::Task<> ServerLocationPicker::loadZonesTask()
{
    // Only a list with zones counts as loaded. After a failure or an empty answer the next call
    // fetches again.
    if (!m_zones.isEmpty()) {
        m_isLoadingServers = false;
        emit changed();
        co_return;
    }
    QPointer<ServerLocationPicker> self(this);
    const CancellationToken cancellation = m_cancellation.token();
    m_isLoadingServers = true;
    m_serverError.reset();
    emit changed();

    std::optional<QList<GFNZone>> loaded;
    std::optional<QString> failure;
    // A missing client takes the same path as a failed fetch, so the loading flag and the error
    // are set in one place below.
    if (!m_services.zones) {
        failure = localizedString(QStringLiteral("cant_load_servers"));
    } else {
        try {
            auto fetching = m_services.zones->fetchZones(cancellation);
            loaded = co_await std::move(fetching);
        } catch (const std::exception &error) {
            failure = QString::fromUtf8(error.what());
        }
    }
    // As in loadServerInfoTask(), no member may be used after the wait until this has passed.
    if (!self || cancellation.isCancelled())
        co_return;
    if (loaded)
        m_zones = *loaded;
    else
        m_serverError = failure;
    m_isLoadingServers = false;
    // Country rows and the selected country both come from m_zones, so they have to be rebuilt
    // before changed is emitted.
    refreshLists();
    emit changed();
}

} // namespace veltrana
