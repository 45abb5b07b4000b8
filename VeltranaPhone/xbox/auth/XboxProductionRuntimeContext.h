#pragma once

#include "VeltranaPhone/net/HTTPTransport.h"
#include "VeltranaPhone/xbox/session/XboxCloudCompatibilityProfile.h"
#include "VeltranaPhone/xbox/auth/XboxCloudEnvironment.h"
#include "VeltranaPhone/xbox/auth/XboxContentAccessStore.h"
#include "VeltranaPhone/xbox/auth/XboxLiveAccountAuthorizationClient.h"

#include <functional>
#include <memory>
#include <optional>

namespace veltrana::xbox {

// The relying parties of the Xbox side: who the user token is for, what the cloud gaming
// service and the Microsoft Store accept. Identifiers are configuration.
struct XboxRelyingParties
{
    XboxLiveRelyingParty xboxLiveAuthentication{QStringLiteral("http://auth.xboxlive.com")};
    XboxLiveRelyingParty cloudGaming{QStringLiteral("http://gssv.xboxlive.com/")};
    XboxLiveRelyingParty microsoftStore{QStringLiteral("http://licensing.xboxlive.com")};
};

// The production wiring of the Xbox sign-in: the Xbox Live configuration from the compatibility
// profile, and on first use a runtime graph of the credential vault, the transport and the
// content-access client with its store. Giving up local credentials discards the graph, so the
// next authorisation starts from an empty vault and store. Main thread.
class XboxProductionRuntimeContext final : public XboxLocalCredentialLifecycle,
                                           public std::enable_shared_from_this<XboxProductionRuntimeContext>
{
public:
    struct Parts
    {
        XboxCloudCompatibilityProfile profile = XboxCloudCompatibilityProfile::production();
        XboxRelyingParties relyingParties;
        // Optional, each defaulted: a network session of each graph's own, the system clock and
        // random identifiers.
        std::function<std::shared_ptr<HTTPTransport>()> makeTransport;
        NowFunction now;
        std::function<QString()> makeAuthorizationIdentifier;
    };

    // Throws XboxLiveAuthorizationError(invalidConfiguration) when the profile's endpoints do not
    // make a configuration.
    [[nodiscard]] static std::shared_ptr<XboxProductionRuntimeContext> make(Parts parts);

    [[nodiscard]] const XboxLiveAuthorizationConfiguration &configuration() const { return m_configuration; }
    [[nodiscard]] bool hasRuntimeGraph() const { return m_graph != nullptr; }
    [[nodiscard]] std::shared_ptr<XboxLiveCredentialVault> credentialVault();

    [[nodiscard]] std::shared_ptr<XboxCloudAccountAuthorizationClient> makeAccountAuthorizationClient();
    [[nodiscard]] std::shared_ptr<XboxContentAccessProviding> contentAccessSource();

    QCoro::Task<> discardLocalCredentials() override;
    QCoro::Task<> invalidateLocalCredentials() override;

    // The production environment over this context: Microsoft sign-in, the authorisation
    // factory, this context as credential lifecycle and content access as the service.
    [[nodiscard]] XboxCloudEnvironment environment();

private:
    struct RuntimeGraph
    {
        std::shared_ptr<XboxLiveCredentialVault> vault;
        std::shared_ptr<HTTPTransport> transport;
        std::shared_ptr<XboxContentAccessStore> contentAccessStore;
    };

    XboxProductionRuntimeContext(Parts parts, XboxLiveAuthorizationConfiguration configuration);
    RuntimeGraph &graph();

    Parts m_parts;
    XboxLiveAuthorizationConfiguration m_configuration;
    std::unique_ptr<RuntimeGraph> m_graph;
};

// The environment the application starts with: over the production context, or, when the
// profile cannot be built, one that offers nothing and says why.
[[nodiscard]] XboxCloudEnvironment makeProductionXboxEnvironment(XboxProductionRuntimeContext::Parts parts = {});

} // namespace veltrana::xbox
