#pragma once

#include "VeltranaPhone/ui/settings/network-test/NetworkTest.h"
#include "VeltranaPhone/ui/settings/server-location/ServerLocationPicker.h"
#include "VeltranaPhone/ui/settings/screen/SettingsServices.h"
#include "VeltranaPhone/ui/settings/stream-quality/StreamQualitySettings.h"
#include "VeltranaPhone/ui/settings/sections/StreamSettingsFields.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace veltrana {

// What the settings screen shows around its sections and what its first two sections need:
// the stream quality rows, the server location row (or a partner's notice), the membership's
// name, the busy flag of the data actions, and the pages it opens. Every row writes the games
// view model's one StreamSettings record; the shell stores it after each change.
//
// The host makes it with the app's shared objects, gives it to SettingsView, and calls
// accountChanged() whenever the signed-in session changes.
class SettingsScreenModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the screen that hosts the settings")
    Q_PROPERTY(GamesViewModel *gamesViewModel READ gamesViewModel CONSTANT)
    Q_PROPERTY(StreamQualitySettings *streamQuality READ streamQuality CONSTANT)
    // The controller and game rows' fields of the same record.
    Q_PROPERTY(StreamSettingsFields *fields READ fields CONSTANT)
    Q_PROPERTY(QObject *microphone READ microphone CONSTANT)
    Q_PROPERTY(QObject *dataActions READ dataActions CONSTANT)
    Q_PROPERTY(FullScreenSetting *fullScreen READ fullScreen CONSTANT)
    Q_PROPERTY(bool isFreeMembership READ isFreeMembership NOTIFY membershipChanged)
    Q_PROPERTY(bool signedIn READ signedIn NOTIFY serverLocationChanged)
    Q_PROPERTY(QString accountDisplayName READ accountDisplayName NOTIFY serverLocationChanged)
    Q_PROPERTY(QVariant accountEmail READ accountEmail NOTIFY serverLocationChanged)
    // Install-to-Play is offered to accounts of the built-in sign-in only.
    Q_PROPERTY(bool showsInstallToPlay READ showsInstallToPlay NOTIFY serverLocationChanged)
    Q_PROPERTY(bool canRefreshLibrary READ canRefreshLibrary NOTIFY libraryChanged)
    Q_PROPERTY(QString membershipTierLabel READ membershipTierLabel NOTIFY membershipChanged)
    // The account section's membership rows; empty while a row is not shown.
    Q_PROPERTY(QString accountMaxStreamQuality READ accountMaxStreamQuality NOTIFY membershipChanged)
    Q_PROPERTY(QString accountTimeRemaining READ accountTimeRemaining NOTIFY membershipChanged)
    Q_PROPERTY(bool serverLocationManagedByPartner READ serverLocationManagedByPartner NOTIFY serverLocationChanged)
    Q_PROPERTY(QString partnerNotice READ partnerNotice NOTIFY serverLocationChanged)
    Q_PROPERTY(QString routingDescription READ routingDescription NOTIFY serverLocationChanged)
    Q_PROPERTY(QString routingSummary READ routingSummary NOTIFY serverLocationChanged)
    Q_PROPERTY(bool isPerformingDataAction READ isPerformingDataAction WRITE setPerformingDataAction NOTIFY
                   dataActionsBusyChanged)
    Q_PROPERTY(bool dataActionsBusy READ dataActionsBusy NOTIFY dataActionsBusyChanged)

public:
    explicit SettingsScreenModel(SettingsServices services, QObject *parent = nullptr);

    [[nodiscard]] GamesViewModel *gamesViewModel() const { return m_services.viewModel; }
    [[nodiscard]] const SettingsServices &services() const { return m_services; }
    [[nodiscard]] StreamQualitySettings *streamQuality() { return &m_streamQuality; }
    [[nodiscard]] StreamSettingsFields *fields() { return &m_fields; }
    [[nodiscard]] QObject *microphone() const { return m_services.microphone; }
    [[nodiscard]] QObject *dataActions() const { return m_services.dataActions; }
    [[nodiscard]] FullScreenSetting *fullScreen() const { return m_services.fullScreen; }
    [[nodiscard]] bool isFreeMembership() const;
    [[nodiscard]] bool signedIn() const;
    [[nodiscard]] QString accountDisplayName() const;
    [[nodiscard]] QVariant accountEmail() const; // undefined in QML when the account has none
    [[nodiscard]] bool showsInstallToPlay() const;
    [[nodiscard]] bool canRefreshLibrary() const;
    [[nodiscard]] QString membershipTierLabel() const;
    [[nodiscard]] QString accountMaxStreamQuality() const;
    [[nodiscard]] QString accountTimeRemaining() const;
    [[nodiscard]] bool serverLocationManagedByPartner() const;
    [[nodiscard]] QString partnerNotice() const;
    [[nodiscard]] QString routingDescription() const;
    [[nodiscard]] QString routingSummary() const;
    [[nodiscard]] bool isPerformingDataAction() const { return m_isPerformingDataAction; }
    void setPerformingDataAction(bool running);
    // On while a data action runs here, or a service switch or credential change runs anywhere.
    [[nodiscard]] bool dataActionsBusy() const;

    // A fresh page each time one is opened; the page deletes it when it closes.
    Q_INVOKABLE ServerLocationPicker *makeServerLocationPicker();
    Q_INVOKABLE CloudNetworkTestModel *makeNetworkTest();

public slots:
    void accountChanged();

signals:
    // The library rows' pages and the full refresh belong to the store screens: the host opens
    // them.
    void storeConnectionsRequested();
    void installToPlayRequested();
    void libraryRefreshRequested();
    void libraryChanged();
    void membershipChanged();
    void serverLocationChanged();
    void dataActionsBusyChanged();

private:
    SettingsServices m_services;
    StreamQualitySettings m_streamQuality;
    StreamSettingsFields m_fields;
    bool m_isPerformingDataAction = false;
    // The network test's requests when the host hands in no network manager; made on first use.
    QNetworkAccessManager *m_ownNetwork = nullptr;
};

} // namespace veltrana
