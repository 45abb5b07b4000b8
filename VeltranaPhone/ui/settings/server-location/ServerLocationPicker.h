#pragma once

#include "VeltranaPhone/gfn/session/GFNServerInfo.h"
#include "VeltranaPhone/gfn/session/GFNZone.h"
#include "VeltranaPhone/ui/settings/server-location/ServerChoiceListModel.h"
#include "VeltranaPhone/ui/settings/screen/SettingsServices.h"
#include "VeltranaPhone/ui/settings/server-location/ZonePageModel.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace veltrana {

// The server location page and its sub-pages: automatic routing, one of the service's regions,
// or one dedicated server browsed by country and city. It loads the server information and the
// zone list once per page and keeps them while the user moves between the sub-pages; each
// selection writes the routing fields of the stream settings and completes the page.
class ServerLocationPicker : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the settings screen")
    // 0 automatic, 1 region, 2 servers: the choice of the current routing.
    Q_PROPERTY(int currentChoice READ currentChoice NOTIFY changed)
    Q_PROPERTY(QString automaticDescription READ automaticDescription NOTIFY changed)
    Q_PROPERTY(QString regionDescription READ regionDescription NOTIFY changed)
    Q_PROPERTY(QString serversDescription READ serversDescription NOTIFY changed)
    Q_PROPERTY(bool isLoadingRegions READ isLoadingRegions NOTIFY changed)
    Q_PROPERTY(QString regionError READ regionError NOTIFY changed)
    Q_PROPERTY(bool hasRegions READ hasRegions NOTIFY changed)
    Q_PROPERTY(bool isLoadingServers READ isLoadingServers NOTIFY changed)
    Q_PROPERTY(QString serverError READ serverError NOTIFY changed)
    Q_PROPERTY(bool hasServerError READ hasServerError NOTIFY changed)
    Q_PROPERTY(ServerChoiceListModel *regions READ regions CONSTANT)
    Q_PROPERTY(ServerChoiceListModel *countries READ countries CONSTANT)

public:
    enum Choice { automatic, region, servers };
    Q_ENUM(Choice)

    explicit ServerLocationPicker(SettingsServices services, QObject *parent = nullptr);
    ~ServerLocationPicker() override;

    [[nodiscard]] int currentChoice() const;
    [[nodiscard]] QString automaticDescription() const;
    [[nodiscard]] QString regionDescription() const;
    [[nodiscard]] QString serversDescription() const;
    [[nodiscard]] bool isLoadingRegions() const { return m_isLoadingRegions; }
    [[nodiscard]] QString regionError() const { return m_regionError.value_or(QString()); }
    [[nodiscard]] bool hasRegions() const { return m_serverInfo && !m_serverInfo->regions.isEmpty(); }
    [[nodiscard]] bool isLoadingServers() const { return m_isLoadingServers; }
    [[nodiscard]] QString serverError() const { return m_serverError.value_or(QString()); }
    [[nodiscard]] bool hasServerError() const { return m_serverError.has_value(); }
    [[nodiscard]] ServerChoiceListModel *regions() { return &m_regions; }
    [[nodiscard]] ServerChoiceListModel *countries() { return &m_countries; }
    [[nodiscard]] const std::optional<GFNServerInfo> &serverInfo() const { return m_serverInfo; }
    [[nodiscard]] const QList<GFNZone> &zones() const { return m_zones; }

    Q_INVOKABLE void selectAutomatic();
    Q_INVOKABLE void selectRegion(int row);
    // The zone of that URL from the loaded list; refused (nothing written) for a zone whose
    // address the zone client does not accept.
    Q_INVOKABLE bool selectZone(const QString &zoneUrl);

    // The country's name in the display language, else the region table's, else the code.
    Q_INVOKABLE [[nodiscard]] QString countryName(const QString &countryCode) const;
    // The cities of a country, sorted as the reader's language sorts; owned by the picker.
    Q_INVOKABLE ServerChoiceListModel *makeCityList(const QString &countryCode);
    // The zone page of a city; owned by the picker, which deletes it with itself.
    Q_INVOKABLE ZonePageModel *makeZonePage(const QString &countryCode, const QString &city);

    Q_INVOKABLE void loadServerInfo();
    Q_INVOKABLE void loadZones();
    QCoro::Task<> loadServerInfoTask();
    QCoro::Task<> loadZonesTask();

signals:
    void changed();
    // A selection was written: the settings return to their root.
    void selectionCompleted();

private:
    void refreshLists();
    [[nodiscard]] std::optional<QString> selectedZoneUrl() const;
    [[nodiscard]] QString baseURL() const;
    [[nodiscard]] QString accountScope() const;
    [[nodiscard]] QList<GFNZone> zonesOf(const QString &countryCode) const;

    SettingsServices m_services;
    std::optional<GFNServerInfo> m_serverInfo;
    bool m_isLoadingRegions = true;
    std::optional<QString> m_regionError;
    QList<GFNZone> m_zones;
    bool m_isLoadingServers = true;
    std::optional<QString> m_serverError;
    ServerChoiceListModel m_regions;
    ServerChoiceListModel m_countries;
    CancellationSource m_cancellation;
};

} // namespace veltrana
