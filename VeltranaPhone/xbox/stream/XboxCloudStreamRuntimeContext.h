#pragma once

#include "VeltranaPhone/coordination/CloudGamingCapabilities.h"
#include "VeltranaPhone/core/RequiredHooks.h"
#include "VeltranaPhone/net/HTTPTransport.h"
#include "VeltranaPhone/xbox/session/XboxCloudCompatibilityProfile.h"
#include "VeltranaPhone/xbox/session/XboxCloudGSSessionProvider.h"
#include "VeltranaPhone/xbox/session/XboxCloudInstallationIdentityStore.h"
#include "VeltranaPhone/xbox/session/XboxCloudOfferingService.h"
#include "VeltranaPhone/xbox/stream/XboxCloudInputWorker.h"
#include "VeltranaPhone/xbox/stream/XboxCloudStreamController.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace veltrana::xbox {

// A screen as the Xbox service is told about it: pixels and scale.
struct XboxCloudScreenMetrics
{
    double width = 1920;
    double height = 1080;
    double scale = 1.0;
};

// The machine the service is told it streams to.
struct XboxCloudHostDevice
{
    QString make;
    QString model;
    QString operatingSystemName;
    QString operatingSystemVersion;
};

// This machine: its maker and model as the firmware names them (the DMI folder given), "Linux"
// and the distribution's version; placeholders a board maker left in the firmware count as none.
[[nodiscard]] XboxCloudHostDevice thisHostDevice(const QString &dmiFolder = QStringLiteral("/sys/devices/virtual/dmi/id"));

[[nodiscard]] XboxCloudDeviceInformation makeXboxDeviceInformation(const XboxCloudCompatibilityProfile &profile,
                                                                   const QString &installationIdentifier,
                                                                   const XboxCloudScreenMetrics &screen,
                                                                   const XboxCloudHostDevice &host);
// The input worker's settings from the user's stream settings, within what the worker accepts.
[[nodiscard]] XboxCloudInputWorker::Settings makeXboxInputWorkerSettings(const XboxCloudStreamSettings &settings,
                                                                         const XboxCloudScreenMetrics &screen);

// The stream side of the Xbox production wiring: the offering configuration, checked when the
// context is made, and on first use one shared graph of GS session provider, installation
// identity and HTTP transport, built under a lock so concurrent callers see the same objects.
// It builds stream controllers with their session lifecycle and media runtime, keeps at most one
// controller alive between screens, and forgets the graph when local credentials go.
class XboxCloudStreamRuntimeContext final : public XboxLocalCredentialLifecycle,
                                            public std::enable_shared_from_this<XboxCloudStreamRuntimeContext>
{
public:
    struct Parts
    {
        XboxCloudCompatibilityProfile profile = XboxCloudCompatibilityProfile::production();
        // The vault of the sign-in's current graph. Required: without it no GS session logs in.
        std::function<std::shared_ptr<XboxXSTSCredentialProviding>()> credentialProvider;
        // The hooks below are optional, each for the reason it gives; the application's are all
        // set by makeXboxCloudApplicationContextParts, whose services require them.
        // A network session of each graph's own when unset.
        std::function<std::shared_ptr<HTTPTransport>()> makeTransport;
        // An identity kept in memory when unset, for a context that outlives no launch (tests).
        std::function<std::shared_ptr<XboxCloudInstallationIdentityStore>()> makeInstallationIdentity;
        // No screen (zero size) when unset, for a context that streams to none (tests).
        std::function<XboxCloudScreenMetrics()> screenMetrics;
        // This machine when unset.
        std::function<XboxCloudHostDevice()> hostDevice;
        // The redacted event log of each stream; none keeps no log.
        std::function<std::shared_ptr<XboxCloudRTCEventLogging>()> makeRTCEventLog;
        // The system clock when unset.
        NowFunction now;
        SleepFunction sleep;

        [[nodiscard]] RequiredHooks requiredHooks() const;
    };

    // Throws the offering configuration's error when the profile does not make one, and
    // MissingHookError when a required part is unset.
    [[nodiscard]] static std::shared_ptr<XboxCloudStreamRuntimeContext> make(Parts parts);
    // The same, or none when the configuration fails: the application then offers no streams. A
    // required part left unset is no profile failure: its MissingHookError goes on.
    [[nodiscard]] static std::shared_ptr<XboxCloudStreamRuntimeContext> makeOrFallBack(Parts parts);

    [[nodiscard]] const XboxCloudOfferingServiceConfiguration &offeringConfiguration() const { return m_offering; }
    [[nodiscard]] bool hasRuntimeGraph() const;
    [[nodiscard]] std::shared_ptr<XboxCloudGSSessionProvider> gsSessionProvider();
    [[nodiscard]] std::shared_ptr<XboxCloudInstallationIdentityStore> installationIdentity();
    // The graph's transport, for the other Xbox clients that share its session.
    [[nodiscard]] std::shared_ptr<HTTPTransport> transport();

    [[nodiscard]] std::shared_ptr<XboxCloudStreamController>
    makeStreamController(XboxCloudSessionAccessContext::TransferTokenFunction transferToken);
    [[nodiscard]] std::shared_ptr<XboxCloudSessionLifecycleServing> makeSessionLifecycle(XboxCloudSessionAccessContext access);
    [[nodiscard]] std::unique_ptr<XboxCloudStreamRuntime> makeRuntime(XboxCloudStreamSettings settings);
    [[nodiscard]] XboxCloudDeviceInformation deviceInformation();

    // Main thread: one controller kept between screens, while it can resume or still has
    // sessions to delete.
    [[nodiscard]] std::shared_ptr<XboxCloudStreamController> retainedController(const XboxCloudAuthorizedAccount &account);
    void retainController(std::shared_ptr<XboxCloudStreamController> controller, const XboxCloudAuthorizedAccount &account);
    void releaseController(const XboxCloudStreamController *controller);

    QCoro::Task<QString> resolveContentAccessOfferingID(XboxCloudAuthorizedAccount account);
    // The default region of the account's GS session: its base URL and name.
    QCoro::Task<CloudNetworkTestTarget> resolveNetworkTestTarget(XboxCloudAuthorizedAccount account);

    QCoro::Task<> discardLocalCredentials() override;
    QCoro::Task<> invalidateLocalCredentials() override;

private:
    struct RuntimeGraph
    {
        std::shared_ptr<HTTPTransport> transport;
        std::shared_ptr<XboxCloudGSSessionProvider> gsSessionProvider;
        std::shared_ptr<XboxCloudInstallationIdentityStore> installationIdentity;
    };
    struct RetainedStreamController
    {
        QString accountScopeIdentifier;
        std::shared_ptr<XboxCloudStreamController> controller;
    };

    XboxCloudStreamRuntimeContext(Parts parts, XboxCloudOfferingServiceConfiguration offering);
    [[nodiscard]] RuntimeGraph resolveRuntimeGraph();
    QCoro::Task<> invalidateRuntimeGraph();
    [[nodiscard]] static bool isWorthKeeping(const XboxCloudStreamController &controller);

    Parts m_parts;
    const XboxCloudOfferingServiceConfiguration m_offering;
    mutable std::mutex m_graphLock;
    std::optional<RuntimeGraph> m_graph;
    std::optional<RetainedStreamController> m_retained;
};

} // namespace veltrana::xbox
