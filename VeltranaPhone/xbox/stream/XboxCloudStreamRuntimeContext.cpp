/*
 * Wires up what a stream needs: a small graph of HTTP transport, GS session provider and
 * installation identity, and on top of it the controllers, session lifecycles and media runtimes.
 * make() checks the parts, derives the offering and fills in missing hooks; the graph itself is
 * built by the first call that needs it, kept behind m_graphLock and dropped when credentials go,
 * so the next call builds another. Controllers reach back through weak pointers, and one of them
 * may be retained between screens for one account. Free functions bound the raw screen and user
 * values.
 */
#include "VeltranaPhone/xbox/stream/XboxCloudStreamRuntimeContext.h"

#include "VeltranaPhone/net/NetworkAccessHTTPTransport.h"
#include "VeltranaPhone/platform/InMemoryPreferencesStore.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QSysInfo>

#include <algorithm>
#include <cmath>

namespace veltrana::xbox {

namespace {

// Divides by the scale and rounds, with 1 as the floor: 3840 at scale 2 gives 1920, while 0 or a
// non-finite quotient gives 1. The scale must have passed through usableScale first, so it is not
// zero.
qint64 screenPixels(double points, double scale)
{
    const double value = std::round(points / scale);
    return std::isfinite(value) ? std::max<qint64>(1, static_cast<qint64>(value)) : 1;
}

double usableScale(double scale)
{
    return std::isfinite(scale) && scale > 0 ? scale : 1.0;
}

float clampedFloat(double value, float high)
{
    if (!std::isfinite(value))
        return value > 0 ? high : 0.0f;
    return static_cast<float>(std::clamp(value, 0.0, static_cast<double>(high)));
}

// The screen as the input messages describe it, when the worker accepts it.
std::optional<XboxCloudDisplayDimensions> acceptedDimensions(const XboxCloudScreenMetrics &screen)
{
    // Must come before the rounding: std::llround has no defined result for NaN or infinity.
    if (!std::isfinite(screen.width) || !std::isfinite(screen.height))
        return std::nullopt;
    const XboxCloudDisplayDimensions dimensions{static_cast<qint64>(std::llround(screen.width)),
                                                static_cast<qint64>(std::llround(screen.height)), screen.scale};
    if (!dimensions.isAccepted())
        return std::nullopt;
    return dimensions;
}

// Takes the provider by value, so the coroutine's frame keeps it alive until the invalidation has
// finished, even when the graph it came from is gone.
QCoro::Task<> runInvalidation(std::shared_ptr<XboxCloudGSSessionProvider> provider)
{
    QCoro::Task<> invalidation = provider->invalidateLocalCredentials();
    co_await std::move(invalidation);
}

} // namespace

XboxCloudHostDevice thisHostDevice(const QString &dmiFolder)
{
    // A file that is missing or unreadable gives an empty text, just as a placeholder does, so the
    // fallbacks below cover both cases.
    const auto firmwareText = [&dmiFolder](const char *name) -> QString {
        QFile file(dmiFolder + u'/' + QLatin1String(name));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        // simplified() also strips the line break that ends the firmware files. Without it no
        // placeholder would match.
        const QString text = QString::fromUtf8(file.read(256)).simplified();
        // What board makers leave in the firmware when they name nothing.
        static const QStringList placeholders{
            QStringLiteral("to be filled by o.e.m."), QStringLiteral("system product name"),
            QStringLiteral("system manufacturer"), QStringLiteral("default string"), QStringLiteral("not applicable"),
            QStringLiteral("not specified"), QStringLiteral("none"), QStringLiteral("o.e.m."), QStringLiteral("oem")};
        return placeholders.contains(text.toLower()) ? QString() : text;
    };
    XboxCloudHostDevice host;
    host.make = firmwareText("sys_vendor");
    host.model = firmwareText("product_name");
    if (host.make.isEmpty())
        host.make = QStringLiteral("Linux");
    if (host.model.isEmpty())
        host.model = QStringLiteral("Linux PC");
    host.operatingSystemName = QStringLiteral("Linux");
    host.operatingSystemVersion = QSysInfo::productVersion();
    // Qt reports "unknown" when it can't tell the distribution's version; the kernel's version
    // then stands in.
    if (host.operatingSystemVersion.isEmpty() || host.operatingSystemVersion == QLatin1String("unknown"))
        host.operatingSystemVersion = QSysInfo::kernelVersion();
    return host;
}

XboxCloudDeviceInformation makeXboxDeviceInformation(const XboxCloudCompatibilityProfile &profile,
                                                     const QString &installationIdentifier,
                                                     const XboxCloudScreenMetrics &screen,
                                                     const XboxCloudHostDevice &host)
{
    // Cleaned once and used for both sizes and the density, so the three agree: 3840 by 2160 at
    // scale 2 is described as 1920 by 1080 with density 2, and at scale 0 as 3840 by 2160 with
    // density 1.
    const double scale = usableScale(screen.scale);
    XboxCloudDeviceInformation information;
    information.clientAppID = QStringLiteral("Veltrana");
    information.clientAppType = profile.streamingClientAppType;
    information.clientAppVersion = profile.streamingClientAppVersion;
    information.clientSDKVersion = profile.streamingClientSDKVersion;
    information.sdkInstallID = installationIdentifier;
    information.make = host.make;
    information.model = host.model;
    information.platformType = profile.streamingPlatformType;
    information.sdkType = profile.streamingSDKType;
    information.operatingSystemName = host.operatingSystemName;
    information.operatingSystemVersion = host.operatingSystemVersion;
    information.operatingSystemPlatform = profile.streamingPlatformType;
    information.browserName = QStringLiteral("Veltrana");
    information.browserVersion = profile.streamingClientAppVersion;
    information.displayWidthInPixels = screenPixels(screen.width, scale);
    information.displayHeightInPixels = screenPixels(screen.height, scale);
    information.pixelDensity = scale;
    return information;
}

XboxCloudInputWorker::Settings makeXboxInputWorkerSettings(const XboxCloudStreamSettings &settings,
                                                           const XboxCloudScreenMetrics &screen)
{
    XboxCloudInputWorker::Settings worker;
    worker.rumbleEnabled = settings.rumbleEnabled;
    worker.preferredResolution = settings.displayResolution;
    worker.deadzone = clampedFloat(settings.controllerDeadzone, 0.95f);
    worker.rumbleIntensity = clampedFloat(settings.rumbleIntensity, 1.0f);
    // When the screen is refused, the worker keeps the width, height and density its own Settings
    // start with; the three are set together or not at all.
    if (const std::optional<XboxCloudDisplayDimensions> dimensions = acceptedDimensions(screen)) {
        worker.preferredWidth = dimensions->preferredWidth;
        worker.preferredHeight = dimensions->preferredHeight;
        worker.pixelDensity = dimensions->pixelDensity;
    }
    return worker;
}

// Names just the part that has no fallback. A new hook belongs here unless make() fills it in or
// its caller tests it before the call.
RequiredHooks XboxCloudStreamRuntimeContext::Parts::requiredHooks() const
{
    RequiredHooks hooks(QStringLiteral("XboxCloudStreamRuntimeContext::Parts"));
    hooks("credentialProvider", credentialProvider);
    return hooks;
}

std::shared_ptr<XboxCloudStreamRuntimeContext> XboxCloudStreamRuntimeContext::make(Parts parts)
{
    // Checked first, so a forgotten hook shows up as MissingHookError even when the profile is
    // unusable too.
    parts.requiredHooks().check();
    XboxCloudOfferingServiceConfiguration offering = XboxCloudOfferingServiceConfiguration::production(parts.profile);
    // As the sign-in context's: a network session of each graph's own, never the shared one.
    if (!parts.makeTransport)
        parts.makeTransport = [] { return std::make_shared<NetworkAccessHTTPTransport>(std::make_shared<QNetworkAccessManager>()); };
    // Each call makes a new, empty store, so with this default the identity lasts no longer than
    // the graph that holds it.
    if (!parts.makeInstallationIdentity)
        parts.makeInstallationIdentity = [] {
            return std::make_shared<XboxCloudInstallationIdentityStore>(std::make_shared<InMemoryPreferencesStore>());
        };
    // The default metrics are the struct's own initial values, 1920 by 1080 at scale 1.0.
    if (!parts.screenMetrics)
        parts.screenMetrics = [] { return XboxCloudScreenMetrics{}; };
    if (!parts.now)
        parts.now = [] { return QDateTime::currentDateTimeUtc(); };
    // From here on only hostDevice and makeRTCEventLog can still be empty; deviceInformation and
    // makeRuntime test them before calling. The other hooks are called without a test.
    if (!parts.sleep)
        parts.sleep = TimeSource::system().sleep;
    // The constructor is private, which std::make_shared can't reach. The object must still be
    // owned by a shared_ptr from the start, since shared_from_this and weak_from_this depend on
    // it.
    return std::shared_ptr<XboxCloudStreamRuntimeContext>(
        new XboxCloudStreamRuntimeContext(std::move(parts), std::move(offering)));
}

std::shared_ptr<XboxCloudStreamRuntimeContext> XboxCloudStreamRuntimeContext::makeOrFallBack(Parts parts)
{
    try {
        // MissingHookError has to be caught ahead of the general handler, which would otherwise
        // turn a wiring mistake into a silent null.
        return make(std::move(parts));
    } catch (const MissingHookError &) {
        throw;
    } catch (...) {
        // The fallback offers no streams; why is the profile's business, not the user's.
        return nullptr;
    }
}

XboxCloudStreamRuntimeContext::XboxCloudStreamRuntimeContext(Parts parts, XboxCloudOfferingServiceConfiguration offering)
    : m_parts(std::move(parts)), m_offering(std::move(offering))
{
}

bool XboxCloudStreamRuntimeContext::hasRuntimeGraph() const
{
    std::lock_guard lock(m_graphLock);
    return m_graph.has_value();
}

// Returns a copy of the three shared pointers, so what a caller holds stays alive when the graph
// is dropped meanwhile. The hooks run with m_graphLock held: one that calls back into an accessor
// of the graph would lock the same non-recursive mutex again.
XboxCloudStreamRuntimeContext::RuntimeGraph XboxCloudStreamRuntimeContext::resolveRuntimeGraph()
{
    std::lock_guard lock(m_graphLock);
    if (!m_graph) {
        RuntimeGraph graph;
        graph.transport = m_parts.makeTransport();
        XboxCloudGSSessionProvider::Parts provider{.credentialProvider = m_parts.credentialProvider(),
                                                   .configuration = m_offering,
                                                   .transport = graph.transport,
                                                   .now = m_parts.now};
        graph.gsSessionProvider = XboxCloudGSSessionProvider::make(std::move(provider));
        graph.installationIdentity = m_parts.makeInstallationIdentity();
        // Stored last: if a hook or the provider's make() throws, m_graph stays empty and the next
        // call starts over instead of finding half a graph.
        m_graph = std::move(graph);
    }
    return *m_graph;
}

std::shared_ptr<XboxCloudGSSessionProvider> XboxCloudStreamRuntimeContext::gsSessionProvider()
{
    return resolveRuntimeGraph().gsSessionProvider;
}

std::shared_ptr<XboxCloudInstallationIdentityStore> XboxCloudStreamRuntimeContext::installationIdentity()
{
    return resolveRuntimeGraph().installationIdentity;
}

// Two accessor calls in a row may straddle an invalidation and return objects of different graphs.
// Code that needs a matching set should take one copy from resolveRuntimeGraph.
std::shared_ptr<HTTPTransport> XboxCloudStreamRuntimeContext::transport()
{
    return resolveRuntimeGraph().transport;
}

// Screen and host are asked anew on each call, so a changed screen shows up in the next
// description. The identifier comes from the graph, which this call builds if need be.
XboxCloudDeviceInformation XboxCloudStreamRuntimeContext::deviceInformation()
{
    return makeXboxDeviceInformation(m_parts.profile, installationIdentity()->installationIdentifier(),
                                     m_parts.screenMetrics(), m_parts.hostDevice ? m_parts.hostDevice() : thisHostDevice());
}

std::shared_ptr<XboxCloudStreamController>
XboxCloudStreamRuntimeContext::makeStreamController(XboxCloudSessionAccessContext::TransferTokenFunction transferToken)
{
    const RuntimeGraph graph = resolveRuntimeGraph();
    // The hooks hold the context weakly because it may retain the controller: a strong pointer
    // would close a ring of context, controller and hooks that keeps itself alive. Once the
    // context is gone, they give an empty description or null.
    std::weak_ptr<XboxCloudStreamRuntimeContext> weak = weak_from_this();
    XboxCloudStreamController::Dependencies dependencies;
    dependencies.sessionProvider = graph.gsSessionProvider;
    dependencies.transferToken = std::move(transferToken);
    dependencies.deviceInformationProvider = [weak] {
        auto self = weak.lock();
        return self ? self->deviceInformation() : XboxCloudDeviceInformation{};
    };
    // Resolves the graph when called, not when the controller was made. After an invalidation a
    // new lifecycle therefore uses the new graph's transport, while sessionProvider above stays
    // the one first given.
    dependencies.makeSessionLifecycle = [weak](XboxCloudSessionAccessContext access) {
        auto self = weak.lock();
        return self ? self->makeSessionLifecycle(std::move(access)) : nullptr;
    };
    dependencies.makeRuntime = [weak](XboxCloudStreamSettings settings) {
        auto self = weak.lock();
        return self ? self->makeRuntime(std::move(settings)) : nullptr;
    };
    dependencies.policy = XboxCloudStreamControllerPolicy::standard();
    dependencies.now = m_parts.now;
    // Each of the four waits gets a wrapper of its own around the same sleep function.
    for (XboxCloudStreamSleep *wait : {&dependencies.keepAliveSleep, &dependencies.monitorSleep,
                                       &dependencies.reconnectSleep, &dependencies.reconnectDeadlineSleep})
        *wait = clampedStreamSleep(m_parts.sleep);
    return std::make_shared<XboxCloudStreamController>(std::move(dependencies));
}

std::shared_ptr<XboxCloudSessionLifecycleServing> XboxCloudStreamRuntimeContext::makeSessionLifecycle(XboxCloudSessionAccessContext access)
{
    XboxCloudSessionAPI::Parts api;
    api.access = std::move(access);
    api.transport = resolveRuntimeGraph().transport;
    api.pollingPolicy = XboxCloudSessionPollingPolicy{10, 2, 60, 900, 300};
    api.now = m_parts.now;
    api.sleep = m_parts.sleep;
    return std::make_shared<XboxCloudSessionLifecycleClient>(makeSessionLifecycleAPI(XboxCloudSessionAPI::make(std::move(api))));
}

// Builds from the inside out: signaling goes into the media transport, the worker into the driver,
// and the runtime takes ownership of both. The event log hook is asked once per runtime, so each
// stream can have its own log.
std::unique_ptr<XboxCloudStreamRuntime> XboxCloudStreamRuntimeContext::makeRuntime(XboxCloudStreamSettings settings)
{
    XboxCloudSignalingAPI::Parts signaling;
    signaling.transport = resolveRuntimeGraph().transport;
    signaling.sleep = m_parts.sleep;
    signaling.deadlineSleep = m_parts.sleep;
    signaling.now = m_parts.now;
    auto transport = std::make_unique<XboxCloudWebRTCTransport>(
        XboxCloudSignalingAPI::make(std::move(signaling)), m_parts.makeRTCEventLog ? m_parts.makeRTCEventLog() : nullptr,
        XboxCloudWebRTCTransport::productionDisconnectGracePeriod, XboxCloudWebRTCTransport::productionPeerOperationTimeout,
        m_parts.sleep);
    const XboxCloudScreenMetrics screen = m_parts.screenMetrics();
    auto worker = std::make_unique<XboxCloudInputWorker>(makeXboxInputWorkerSettings(settings, screen));
    // The driver gets a copy of the hook rather than `this`, so it can ask for the current screen
    // after the context is gone. The worker's settings above hold only the size at the start.
    auto metrics = m_parts.screenMetrics;
    auto driver = std::make_unique<XboxCloudInputDriver>(std::move(worker), [metrics] { return acceptedDimensions(metrics()); });
    return std::make_unique<XboxCloudNativeStreamRuntime>(std::move(transport), std::move(driver), settings.microphoneEnabled,
                                                          XboxCloudDiagnosticsConfiguration{},
                                                          XboxCloudMediaReadinessPolicy::production(), m_parts.sleep);
}

bool XboxCloudStreamRuntimeContext::isWorthKeeping(const XboxCloudStreamController &controller)
{
    return controller.hasPendingSessionDeletions() || controller.canResumeSession();
}

std::shared_ptr<XboxCloudStreamController>
XboxCloudStreamRuntimeContext::retainedController(const XboxCloudAuthorizedAccount &account)
{
    // Asking for another account leaves the entry in place: with account A retained, a query for B
    // returns null and A can still be found later. Only a match that is no longer worth keeping is
    // dropped.
    if (!m_retained || m_retained->accountScopeIdentifier != account.activityScopeIdentifier)
        return nullptr;
    if (isWorthKeeping(*m_retained->controller))
        return m_retained->controller;
    m_retained.reset();
    return nullptr;
}

void XboxCloudStreamRuntimeContext::retainController(std::shared_ptr<XboxCloudStreamController> controller,
                                                     const XboxCloudAuthorizedAccount &account)
{
    if (!controller)
        return;
    // A different controller that can still resume or has deletions pending is not displaced; the
    // new one is then simply not retained. Passing the same controller again goes through and
    // updates the account.
    if (m_retained && m_retained->controller != controller && isWorthKeeping(*m_retained->controller))
        return;
    m_retained = RetainedStreamController{account.activityScopeIdentifier, std::move(controller)};
}

void XboxCloudStreamRuntimeContext::releaseController(const XboxCloudStreamController *controller)
{
    // Compares the object, not the account, so a late release of an older controller can't drop
    // its successor.
    if (m_retained && m_retained->controller.get() == controller)
        m_retained.reset();
}

QCoro::Task<QString> XboxCloudStreamRuntimeContext::resolveContentAccessOfferingID(XboxCloudAuthorizedAccount account)
{
    // Holds the context across the suspension, since the caller may let go of it while the session
    // is being looked up. A failed lookup's error passes on to the caller.
    auto self = shared_from_this();
    auto provider = gsSessionProvider();
    QCoro::Task<XboxCloudGSSession> lookup = provider->session(std::move(account));
    const XboxCloudGSSession session = co_await std::move(lookup);
    co_return session.offeringID;
}

QCoro::Task<CloudNetworkTestTarget> XboxCloudStreamRuntimeContext::resolveNetworkTestTarget(XboxCloudAuthorizedAccount account)
{
    auto self = shared_from_this();
    auto provider = gsSessionProvider();
    QCoro::Task<XboxCloudGSSession> lookup = provider->session(std::move(account));
    const XboxCloudGSSession session = co_await std::move(lookup);
    co_return CloudNetworkTestTarget{session.defaultRegion.baseURL.toString(), session.defaultRegion.name};
}

QCoro::Task<> XboxCloudStreamRuntimeContext::discardLocalCredentials()
{
    auto self = shared_from_this();
    // This is where it differs from invalidateLocalCredentials, which leaves the retained
    // controller alone. The reset comes before the first suspension, so nobody is handed the old
    // controller while the invalidation runs.
    m_retained.reset();
    QCoro::Task<> invalidation = invalidateRuntimeGraph();
    co_await std::move(invalidation);
}

QCoro::Task<> XboxCloudStreamRuntimeContext::invalidateLocalCredentials()
{
    auto self = shared_from_this();
    QCoro::Task<> invalidation = invalidateRuntimeGraph();
    co_await std::move(invalidation);
}

QCoro::Task<> XboxCloudStreamRuntimeContext::invalidateRuntimeGraph()
{
    std::optional<RuntimeGraph> graph;
    {
        // The graph is taken out under the lock and invalidated after its release: a mutex held
        // across co_await would block the accessors for the whole wait. Calls made meanwhile build
        // a fresh graph.
        std::lock_guard lock(m_graphLock);
        graph = std::move(m_graph);
        // Needed after the move: a moved-from optional still counts as holding a value, and
        // resolveRuntimeGraph would then hand out empty pointers.
        m_graph.reset();
    }
    // With no graph built there are no credentials here to forget, and none is built just for
    // that. Of two overlapping calls, the second returns at this point.
    if (!graph)
        co_return;
    QCoro::Task<> invalidation = runInvalidation(graph->gsSessionProvider);
    co_await std::move(invalidation);
}

} // namespace veltrana::xbox
