#pragma once

#include "VeltranaPhone/coordination/CloudGamingCapabilities.h"
#include "VeltranaPhone/ui/settings/SettingsServices.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace veltrana {

// Where the network test measures: the chosen zone or region while the user's own choice
// counts (signed out, or a built-in account), else the local region of the service's server
// information, else the session service itself. Never fails.
QCoro::Task<CloudNetworkTestTarget> networkTestTarget(SettingsServices services, CancellationToken cancellation = {});

// The network test page: resolves its target afresh for every run, then times a few HEAD
// requests to it and shows round-trip time, jitter and loss.
class NetworkTestModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the settings screen")
    Q_PROPERTY(bool running READ running NOTIFY changed)
    Q_PROPERTY(QString routeName READ routeName NOTIFY changed)
    Q_PROPERTY(bool hasReadings READ hasReadings NOTIFY changed)
    Q_PROPERTY(QString rttText READ rttText NOTIFY changed)
    Q_PROPERTY(QString jitterText READ jitterText NOTIFY changed)
    Q_PROPERTY(QString lossText READ lossText NOTIFY changed)

public:
    static constexpr int probeCount = 5;

    explicit NetworkTestModel(SettingsServices services, QObject *parent = nullptr);
    ~NetworkTestModel() override;

    [[nodiscard]] bool running() const { return m_running; }
    [[nodiscard]] QString routeName() const { return m_routeName.value_or(QString()); }
    [[nodiscard]] bool hasReadings() const { return m_rttMs.has_value() || m_lossPercent.has_value(); }
    [[nodiscard]] QString rttText() const;
    [[nodiscard]] QString jitterText() const;
    [[nodiscard]] QString lossText() const;

    // Starts a run unless one is running.
    Q_INVOKABLE void start();
    // The page went away: the run stops and shows nothing more.
    Q_INVOKABLE void stop();
    QCoro::Task<> run();

signals:
    void changed();

private:
    SettingsServices m_services;
    bool m_running = false;
    std::optional<QString> m_routeName;
    std::optional<double> m_rttMs;
    std::optional<double> m_jitterMs;
    std::optional<double> m_lossPercent;
    CancellationSource m_cancellation;
};

} // namespace veltrana
