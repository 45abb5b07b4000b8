#pragma once

#include "VeltranaPhone/net/HTTPTransport.h"

#include <QList>
#include <QSslCertificate>
#include <QString>

#include <memory>

namespace veltrana {

class AppDataManager;
class MESClient;
class PreferencesStore;
class ServerInfoClient;
class ZoneClient;

// Where the operator's service settings live and which extra certificate authority the
// service's TLS peers need. Every client of the service reads its own group of the one file.
struct ServiceDeployment
{
    QString settingsPath;
    QList<QSslCertificate> trustedCertificates;

    // "gfn-auth.ini" in the app's config folder. An authority file that cannot be read is logged
    // and leaves the system's trust: the first request then fails as a TLS error, which the
    // screens report, instead of the app failing to start.
    [[nodiscard]] static ServiceDeployment standard();

    // A transport over a network manager of its own: no connections, cookies or cache shared with
    // any other client (an "ephemeral session").
    [[nodiscard]] std::shared_ptr<HTTPTransport> makeEphemeralTransport() const;
};

// The clients the whole process shares, built once over the standard deployment on first use and
// released with the application object. Main thread.
class SharedServiceClients
{
public:
    [[nodiscard]] static const ServiceDeployment &deployment();
    // The one transport of the clients that share a session (catalog, membership, artwork-free).
    [[nodiscard]] static std::shared_ptr<HTTPTransport> sharedTransport();
    [[nodiscard]] static std::shared_ptr<PreferencesStore> preferences();
    // The device identifier the session service knows this installation by.
    [[nodiscard]] static QString stableDeviceId();
    [[nodiscard]] static std::shared_ptr<MESClient> mesClient();
    [[nodiscard]] static std::shared_ptr<ServerInfoClient> serverInfoClient();
    [[nodiscard]] static std::shared_ptr<ZoneClient> zoneClient();
    // Clears one service's caches: the artwork prefetchers, the zone latencies and the Xbox
    // catalog cache are the real ones.
    [[nodiscard]] static std::shared_ptr<AppDataManager> appDataManager();
};

} // namespace veltrana
