/*
 * Joins the sign-in context and the stream context into one environment whose service hooks are
 * closures over the two. Content access comes from the sign-in side; stream controllers, their
 * retention and the offering and network test lookups come from the stream side; the catalog
 * client draws on both. The hooks hold shared pointers, so a context lives at least as long as a
 * hook that uses it.
 */
#include "VeltranaPhone/xbox/production/XboxCloudProductionEnvironment.h"

#include "VeltranaPhone/xbox/catalog/XboxCloudCatalogClient.h"

namespace veltrana::xbox {

namespace {

// Forgets the credentials of both graphs; the stream side first, so no session is started from
// a vault that is going away.
class CombinedCredentialLifecycle final : public XboxLocalCredentialLifecycle
{
public:
    CombinedCredentialLifecycle(std::shared_ptr<XboxLocalCredentialLifecycle> stream,
                                std::shared_ptr<XboxLocalCredentialLifecycle> signIn)
        : m_stream(std::move(stream)), m_signIn(std::move(signIn))
    {
    }

    QCoro::Task<> discardLocalCredentials() override
    {
        // Local copies keep both sides alive until the coroutine ends, even if this object is
        // released during the first await.
        const auto stream = m_stream;
        const auto signIn = m_signIn;
        co_await stream->discardLocalCredentials();
        co_await signIn->discardLocalCredentials();
    }
    QCoro::Task<> invalidateLocalCredentials() override
    {
        const auto stream = m_stream;
        const auto signIn = m_signIn;
        co_await stream->invalidateLocalCredentials();
        co_await signIn->invalidateLocalCredentials();
    }

private:
    std::shared_ptr<XboxLocalCredentialLifecycle> m_stream;
    std::shared_ptr<XboxLocalCredentialLifecycle> m_signIn;
};

} // namespace

XboxCloudEnvironment makeXboxCloudEnvironment(std::shared_ptr<XboxProductionRuntimeContext> signIn,
                                              std::shared_ptr<XboxCloudStreamRuntimeContext> stream)
{
    // The sign-in context's environment is the base; the lifecycle and the service hooks are then
    // replaced so that they cover the stream side as well.
    XboxCloudEnvironment environment = signIn->environment();
    environment.credentialLifecycle = std::make_shared<CombinedCredentialLifecycle>(stream, signIn);

    // Settings the sign-in side already made are kept, and a default configuration is used if it
    // made none.
    XboxCloudServiceConfiguration service = environment.service.value_or(XboxCloudServiceConfiguration{});
    service.makeContentAccessClient = [signIn]() -> std::shared_ptr<XboxContentAccessProviding> {
        return signIn->contentAccessSource();
    };
    // The session provider, access source and transport are asked for when a client is made, not
    // when the environment is built.
    service.makeCatalogClient = [signIn, stream]() -> std::shared_ptr<XboxCatalogClient> {
        XboxCloudCatalogClient::Parts parts;
        parts.sessionProvider = stream->gsSessionProvider();
        parts.contentAccessProvider = signIn->contentAccessSource();
        parts.transport = stream->transport();
        // The discovery client shares the catalog client's transport, and so the network session
        // behind it.
        parts.fresnoDiscovery = std::make_shared<XboxFresnoCatalogDiscoveryClient>(
            XboxFresnoCatalogDiscoveryClient::Parts{parts.transport, [] { return QDateTime::currentDateTimeUtc(); }});
        parts.policy = XboxCloudCatalogPolicy{16, 4096, 2097152};
        parts.now = [] { return QDateTime::currentDateTimeUtc(); };
        return std::make_shared<XboxCloudCatalogClient>(std::move(parts));
    };
    service.makeStreamController = [stream](XboxCloudServiceConfiguration::TransferTokenFunction transferToken) {
        return stream->makeStreamController(std::move(transferToken));
    };
    // The three retention hooks use the same stream context, so a controller retained when one
    // mode is left can be found when a later mode asks for the same account.
    service.streamControllerRetention.retainedController = [stream](const XboxCloudAuthorizedAccount &account) {
        return stream->retainedController(account);
    };
    service.streamControllerRetention.retainController =
        [stream](std::shared_ptr<XboxCloudStreamController> controller, const XboxCloudAuthorizedAccount &account) {
            stream->retainController(std::move(controller), account);
        };
    service.streamControllerRetention.releaseController = [stream](const XboxCloudStreamController *controller) {
        stream->releaseController(controller);
    };
    service.resolveContentAccessOfferingID = [stream](XboxCloudAuthorizedAccount account) {
        return stream->resolveContentAccessOfferingID(std::move(account));
    };
    service.resolveNetworkTestTarget = [stream](XboxCloudAuthorizedAccount account) {
        return stream->resolveNetworkTestTarget(std::move(account));
    };
    // The environment now has a service, so a failure recorded for its absence no longer applies.
    environment.serviceConfigurationFailure.reset();
    environment.service = std::move(service);
    return environment;
}

XboxCloudEnvironment makeXboxCloudEnvironment(XboxProductionRuntimeContext::Parts signInParts,
                                              XboxCloudStreamRuntimeContext::Parts streamParts)
{
    std::shared_ptr<XboxProductionRuntimeContext> signIn;
    // Only an authorization error leads to the fallback; any other exception passes through to the
    // caller.
    try {
        signIn = XboxProductionRuntimeContext::make(std::move(signInParts));
    } catch (const XboxLiveAuthorizationError &) {
        return XboxCloudEnvironment::fallback();
    }
    // Held weakly so that the stream context does not keep the sign-in context alive through its
    // own credential provider. Once the sign-in context is gone, the provider returns null.
    const std::weak_ptr<XboxProductionRuntimeContext> weakSignIn = signIn;
    streamParts.credentialProvider = [weakSignIn]() -> std::shared_ptr<XboxXSTSCredentialProviding> {
        const auto context = weakSignIn.lock();
        return context ? context->credentialVault() : nullptr;
    };
    const std::shared_ptr<XboxCloudStreamRuntimeContext> stream =
        XboxCloudStreamRuntimeContext::makeOrFallBack(std::move(streamParts));
    // Without a stream context the sign-in context is given up as well: the environment has both
    // or is the fallback.
    if (!stream)
        return XboxCloudEnvironment::fallback();
    return makeXboxCloudEnvironment(std::move(signIn), stream);
}

} // namespace veltrana::xbox
