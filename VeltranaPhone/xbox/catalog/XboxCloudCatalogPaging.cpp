/*
 * Runs the catalog's page loop one request at a time: the format builds each request from the
 * previous page's continuation, the transport fetches it, and the format turns the reply into
 * items.
 */
#include "VeltranaPhone/xbox/catalog/XboxCloudCatalogPaging.h"

#include <algorithm>

namespace veltrana::xbox {

QCoro::Task<XboxCatalogSnapshot> readXboxCloudCatalogPages(std::shared_ptr<HTTPTransport> transport,
                                                           std::shared_ptr<const XboxCloudCatalogPageFormat> format,
                                                           XboxCloudGSSession session, QString localeIdentifier,
                                                           XboxCloudCatalogPolicy policy, NowFunction now,
                                                           CancellationToken cancel)
{
    // A negative limit becomes 0 here; converted to size_t as it is, it would turn into a huge
    // one.
    const auto itemLimit = std::size_t(std::max(policy.maximumItemCount, 0));
    std::vector<XboxCatalogItem> items;
    std::optional<QString> continuation;
    for (int pageNumber = 0; pageNumber < policy.maximumPageCount; ++pageNumber) {
        cancel.throwIfCancelled();
        HTTPRequest request = format->request(session, localeIdentifier, continuation);
        const HTTPResult reply = co_await transport->data(std::move(request), policy.maximumPageResponseSize, cancel);
        cancel.throwIfCancelled();
        XboxCloudCatalogPage page = format->page(reply);
        for (XboxCatalogItem &item : page.items) {
            // With a limit of 5 and pages of 3, the second page gives two items and no third page
            // is requested.
            if (items.size() == itemLimit)
                break;
            items.push_back(std::move(item));
        }
        continuation = std::move(page.continuation);
        if (!continuation || items.size() >= itemLimit)
            break;
    }
    // The time is read after the last page, not when the read began.
    co_return XboxCatalogSnapshot(items, now());
}

} // namespace veltrana::xbox
