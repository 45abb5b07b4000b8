#pragma once

#include "VeltranaPhone/core/Cancellation.h"
#include "VeltranaPhone/core/RequiredHooks.h"
#include "VeltranaPhone/core/TimeSource.h"
#include "VeltranaPhone/net/HTTPTransport.h"
#include "VeltranaPhone/xbox/auth/XboxContentAccess.h"
#include "VeltranaPhone/xbox/catalog/XboxCatalogClient.h"
#include "VeltranaPhone/xbox/catalog/XboxCloudCatalogPaging.h"
#include "VeltranaPhone/xbox/session/XboxCloudGSSessionProvider.h"

#include <memory>

namespace veltrana::xbox {

// Confirms which titles of the catalog the account's market streams.
class XboxFresnoCatalogDiscovering
{
public:
    virtual ~XboxFresnoCatalogDiscovering() = default;
    virtual QCoro::Task<QStringList> discoverTitleIDs(XboxCloudGSSession session, QString localeIdentifier,
                                                      CancellationToken cancel) = 0;
};

// The discovery over the catalog services' list endpoint of the compatibility profile. The
// request and reply of that endpoint are not part of this edition, so asking fails with
// XboxCatalogServiceUnavailable before anything is sent.
class XboxFresnoCatalogDiscoveryClient final : public XboxFresnoCatalogDiscovering
{
public:
    struct Parts
    {
        std::shared_ptr<HTTPTransport> transport;
        NowFunction now;
    };

    explicit XboxFresnoCatalogDiscoveryClient(Parts parts) : m_parts(std::move(parts)) {}

    [[nodiscard]] const Parts &parts() const { return m_parts; }
    QCoro::Task<QStringList> discoverTitleIDs(XboxCloudGSSession session, QString localeIdentifier,
                                              CancellationToken cancel) override;

private:
    Parts m_parts;
};

// The catalog of an authorised account, read from the Xbox catalog services with the account's
// GS session. Each operation in flight is registered with its own cancellation, so cancelAll
// ends them all at once, from any thread.
class XboxCloudCatalogClient final : public XboxCatalogClient
{
public:
    struct Parts
    {
        // Required.
        std::shared_ptr<XboxCloudGSSessionProviding> sessionProvider;
        // Optional: held for the detail and discovery requests, which this edition does not send.
        std::shared_ptr<XboxContentAccessProviding> contentAccessProvider;
        std::shared_ptr<XboxFresnoCatalogDiscovering> fresnoDiscovery;
        // Required.
        std::shared_ptr<HTTPTransport> transport;
        XboxCloudCatalogPolicy policy;
        // Optional: the system clock when empty.
        NowFunction now;
        // How the list endpoint's pages look; none in this edition. Optional: without one a fetch
        // fails with XboxCatalogServiceUnavailable, which the library reports.
        std::shared_ptr<const XboxCloudCatalogPageFormat> pageFormat;

        [[nodiscard]] RequiredHooks requiredHooks() const;
    };

    // Throws MissingHookError when a required part is unset.
    explicit XboxCloudCatalogClient(Parts parts);

    [[nodiscard]] const Parts &parts() const { return m_parts; }
    [[nodiscard]] XboxCloudCatalogCancellationState &cancellationState() { return m_cancellationState; }

    // The market of the account's GS session; a session already held is used without a request.
    QCoro::Task<std::optional<QString>> catalogMarket(XboxCloudAuthorizedAccount account) override;
    // The account's catalog in pages within the policy, for the market of its GS session. Without
    // a page format it fails with XboxCatalogServiceUnavailable once the session is in hand and
    // sends nothing more.
    QCoro::Task<XboxCatalogFetch> fetchCatalog(XboxCloudAuthorizedAccount account, QString localeIdentifier) override;
    // Fails with XboxCatalogServiceUnavailable once the session is in hand: the detail request of
    // the catalog services is not part of this edition.
    QCoro::Task<XboxCatalogItem> fetchTitleDetails(XboxCloudAuthorizedAccount account, QString titleID,
                                                   QString localeIdentifier) override;
    void cancelAll() override { m_cancellationState.cancelAll(); }

private:
    // One registered operation: its cancellation lives in the registry until the operation ends.
    class Operation;

    QCoro::Task<XboxCloudGSSession> session(XboxCloudAuthorizedAccount account, CancellationToken cancel);

    Parts m_parts;
    XboxCloudCatalogCancellationState m_cancellationState;
};

// The catalog services cannot be asked for titles.
class XboxCatalogServiceUnavailable : public Error
{
public:
    XboxCatalogServiceUnavailable();
};

} // namespace veltrana::xbox
