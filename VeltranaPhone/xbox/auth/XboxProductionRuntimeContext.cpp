/*
 * Builds the objects behind the Xbox sign-in on demand and hands them out as an environment of
 * factories. make() fills in the optional parts; graph() then creates the vault, the transport and
 * the content store together on first need, and each accessor goes through it, so what they return
 * shares one vault. Invalidating takes the whole graph away, and the next accessor call builds a
 * new one. The environment's factories hold the context weakly and answer null once it is gone.
 */
#include "VeltranaPhone/xbox/auth/XboxProductionRuntimeContext.h"

#include "VeltranaPhone/net/NetworkAccessHTTPTransport.h"
#include "VeltranaPhone/xbox/auth/XboxContentAccessClient.h"

#include <QNetworkAccessManager>
#include <QUuid>

namespace veltrana::xbox {

std::shared_ptr<XboxProductionRuntimeContext> XboxProductionRuntimeContext::make(Parts parts)
{
    // Reads the endpoints before `parts` is moved into the context below. Endpoints that are
    // refused throw here, so no context ever exists without a configuration.
    XboxLiveAuthorizationConfiguration configuration(parts.profile.userAuthenticationEndpoint,
                                                     parts.profile.xstsAuthorizationEndpoint,
                                                     parts.relyingParties.xboxLiveAuthentication, QStringLiteral("1"),
                                                     QStringLiteral("RETAIL"));
    // The application gives its own (makeXboxEphemeralTransport); without one each graph still
    // gets a network session of its own, never the thread's shared one, whose cookies would
    // outlive a sign-out.
    if (!parts.makeTransport)
        parts.makeTransport = [] { return std::make_shared<NetworkAccessHTTPTransport>(std::make_shared<QNetworkAccessManager>()); };
    if (!parts.now)
        parts.now = [] { return QDateTime::currentDateTimeUtc(); };
    if (!parts.makeAuthorizationIdentifier)
        parts.makeAuthorizationIdentifier = [] { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); };
    // The constructor is private, which rules out make_shared. A shared_ptr must own the context
    // because environment() calls weak_from_this() and shared_from_this().
    return std::shared_ptr<XboxProductionRuntimeContext>(
        new XboxProductionRuntimeContext(std::move(parts), std::move(configuration)));
}

XboxProductionRuntimeContext::XboxProductionRuntimeContext(Parts parts, XboxLiveAuthorizationConfiguration configuration)
    : m_parts(std::move(parts)), m_configuration(std::move(configuration))
{
}

// The reference points into m_graph and ends when invalidateLocalCredentials() moves the graph
// out, so take the shared pointers from it and do not keep it across a suspension.
XboxProductionRuntimeContext::RuntimeGraph &XboxProductionRuntimeContext::graph()
{
    if (!m_graph) {
        // Filled as a local and stored only when complete: if the transport factory or a
        // constructor throws, m_graph stays null and the next call starts over.
        auto graph = std::make_unique<RuntimeGraph>();
        graph->vault = std::make_shared<XboxLiveCredentialVault>(m_parts.now);
        graph->transport = m_parts.makeTransport();
        XboxContentAccessClient::Parts client;
        client.credentialProvider = graph->vault;
        client.transport = graph->transport;
        client.callingAppName = m_parts.profile.contentAccessCallingAppName;
        client.callingAppVersion = m_parts.profile.contentAccessCallingAppVersion;
        client.now = m_parts.now;
        client.storeRelyingParty = m_parts.relyingParties.microsoftStore;
        client.profile = m_parts.profile;
        graph->contentAccessStore = std::make_shared<XboxContentAccessStore>(
            std::make_shared<XboxContentAccessClient>(std::move(client)), 2, m_parts.now, 300);
        m_graph = std::move(graph);
    }
    return *m_graph;
}

std::shared_ptr<XboxLiveCredentialVault> XboxProductionRuntimeContext::credentialVault()
{
    return graph().vault;
}

std::shared_ptr<XboxCloudAccountAuthorizationClient> XboxProductionRuntimeContext::makeAccountAuthorizationClient()
{
    // Each call makes a new client over the current graph. A client from before an invalidation
    // was given the old graph's vault, so a new one is needed to work with the new graph.
    RuntimeGraph &runtime = graph();
    return std::make_shared<XboxLiveAccountAuthorizationClient>(
        runtime.vault, XboxLiveTokenClient(m_configuration, runtime.transport, m_parts.now),
        QList<XboxLiveRelyingParty>{m_parts.relyingParties.cloudGaming},
        QList<XboxLiveRelyingParty>{m_parts.relyingParties.microsoftStore}, m_parts.now,
        m_parts.makeAuthorizationIdentifier);
}

std::shared_ptr<XboxContentAccessProviding> XboxProductionRuntimeContext::contentAccessSource()
{
    return graph().contentAccessStore;
}

QCoro::Task<> XboxProductionRuntimeContext::discardLocalCredentials()
{
    // Discarding and invalidating are the same here: both drop the whole graph.
    co_await invalidateLocalCredentials();
}

QCoro::Task<> XboxProductionRuntimeContext::invalidateLocalCredentials()
{
    // Taken out before the first suspension. A sign-in that starts while the old vault is being
    // cleared then gets a new graph instead of the one being emptied, and a second call finds null
    // and returns without waiting for the first.
    const std::unique_ptr<RuntimeGraph> taken = std::move(m_graph);
    if (!taken)
        co_return;
    co_await taken->vault->invalidateLocalCredentials();
    taken->contentAccessStore->invalidateAll();
}

XboxCloudEnvironment XboxProductionRuntimeContext::environment()
{
    const std::weak_ptr<XboxProductionRuntimeContext> weak = weak_from_this();
    XboxCloudEnvironment environment;
    environment.authentication = MicrosoftDeviceCodeOAuthConfiguration::production();
    environment.makeAccountAuthorizationClient = [weak]() -> std::shared_ptr<XboxCloudAccountAuthorizationClient> {
        const auto context = weak.lock();
        return context ? context->makeAccountAuthorizationClient() : nullptr;
    };
    environment.credentialLifecycle = shared_from_this();
    XboxCloudServiceConfiguration service;
    service.makeContentAccessClient = [weak]() -> std::shared_ptr<XboxContentAccessProviding> {
        const auto context = weak.lock();
        return context ? context->contentAccessSource() : nullptr;
    };
    environment.service = std::move(service);
    return environment;
}

XboxCloudEnvironment makeProductionXboxEnvironment(XboxProductionRuntimeContext::Parts parts)
{
    try {
        // The pointer from make() is a temporary, so after this statement the context lives on
        // only through what the environment holds of it. Exceptions of other types than the one
        // caught pass through to the caller.
        return XboxProductionRuntimeContext::make(std::move(parts))->environment();
    } catch (const XboxLiveAuthorizationError &) {
        return XboxCloudEnvironment::fallback();
    }
}

XboxCloudEnvironment XboxCloudEnvironment::fallback()
{
    // The factories and the credential lifecycle keep their defaults; only the Microsoft
    // configuration and the reason for the failure are filled in.
    XboxCloudEnvironment fallback;
    fallback.authentication = MicrosoftDeviceCodeOAuthConfiguration::production();
    fallback.serviceConfigurationFailure = XboxCloudServiceConfigurationFailure::invalidCompatibilityProfile;
    return fallback;
}

} // namespace veltrana::xbox
