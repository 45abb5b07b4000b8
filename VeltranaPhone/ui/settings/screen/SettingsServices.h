#pragma once

#include "VeltranaPhone/coordination/CloudGamingProviderCoordinator.h"
#include "VeltranaPhone/core/Cancellation.h"
#include "VeltranaPhone/gfn/games/GamesViewModel.h"
#include "VeltranaPhone/gfn/session/CloudMatchConfiguration.h"
#include "VeltranaPhone/gfn/session/ServerInfoClient.h"
#include "VeltranaPhone/gfn/session/ZoneClient.h"
#include "VeltranaPhone/ui/settings/sections/FullScreenSetting.h"
#include "VeltranaPhone/ui/settings/model/MicrophoneSettingsModel.h"
#include "VeltranaPhone/ui/settings/model/SettingsDataActions.h"
#include "VeltranaPhone/ui/signin/CloudNetworkTestModel.h"

#include <QList>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QSslCertificate>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <utility>

namespace veltrana {

// What the settings screen works with, handed in by the screen that hosts it. The objects are
// the app's shared ones and outlive the screen; the optional ones may be absent in tests.
struct SettingsServices
{
    QPointer<GamesViewModel> viewModel;
    QPointer<GamesAccount> account;
    QPointer<CloudGamingProviderCoordinator> providers;
    QPointer<ServerInfoClient> serverInfo;
    QPointer<ZoneClient> zones;
    // The microphone switch and the sign-out, clear-cache and reset flows; their sections show
    // only when the host hands them in.
    QPointer<MicrophoneSettingsModel> microphone;
    QPointer<SettingsDataActions> dataActions;
    // The main window's full-screen choice; its section shows only when the host hands it in.
    QPointer<FullScreenSetting> fullScreen;
    // The built-in NVIDIA sign-in: accounts of other identity providers are a partner's, whose
    // server selection the partner manages.
    QString builtInIdpId;
    // The session service when nobody is signed in.
    QString defaultBaseURL;
    // A stored zone or region is tested only when it is an HTTPS host of this domain.
    QString serviceDomain = CloudMatchConfiguration{}.serviceDomain;
    // (long, short) device pixels of the screen; the primary screen's by default.
    std::function<std::pair<int, int>()> screenSize;
    // Names languages and countries; the settings' display language by default.
    QString displayLocaleTag;
    // The network test's requests go out through `network` (the screen's own when absent) and
    // trust `trustedCertificates` besides the system's, as the service configuration may name.
    QPointer<QNetworkAccessManager> network;
    QList<QSslCertificate> trustedCertificates;
    // One timed probe of the network test; a HEAD request through `network` by default.
    NetworkProbe probe;
};

} // namespace veltrana
