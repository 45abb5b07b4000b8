#pragma once

#include "VeltranaPhone/core/Cancellation.h"
#include "VeltranaPhone/core/TimeSource.h"
#include "VeltranaPhone/net/HTTPTransport.h"
#include "VeltranaPhone/xbox/catalog/XboxCatalogClient.h"
#include "VeltranaPhone/xbox/session/XboxCloudOfferingService.h"

#include <memory>
#include <optional>
#include <vector>

namespace veltrana::xbox {

// One page of a catalog listing as its format reads it.
struct XboxCloudCatalogPage
{
    std::vector<XboxCatalogItem> items;
    // What the next page's request is built from; none on the last page.
    std::optional<QString> continuation;
};

// How the catalog services' list requests and replies look: the request of each page, and the
// reading of its reply (which throws for a reply it refuses, whatever its status). This edition
// knows no such format, so the production client has none.
class XboxCloudCatalogPageFormat
{
public:
    virtual ~XboxCloudCatalogPageFormat() = default;
    [[nodiscard]] virtual HTTPRequest request(const XboxCloudGSSession &session, const QString &localeIdentifier,
                                              const std::optional<QString> &continuation) const = 0;
    [[nodiscard]] virtual XboxCloudCatalogPage page(const HTTPResult &reply) const = 0;
};

// Reads a catalog page by page within the policy: every reply bounded by the page size, at most
// the page count of requests, and no further request once the item limit is in hand. The first
// items up to that limit become a snapshot stamped with `now`, through the normalising
// initialiser, so it passes the stored form's check. Any failure of a page fails the read.
QCoro::Task<XboxCatalogSnapshot> readXboxCloudCatalogPages(std::shared_ptr<HTTPTransport> transport,
                                                           std::shared_ptr<const XboxCloudCatalogPageFormat> format,
                                                           XboxCloudGSSession session, QString localeIdentifier,
                                                           XboxCloudCatalogPolicy policy, NowFunction now,
                                                           CancellationToken cancel);

} // namespace veltrana::xbox
