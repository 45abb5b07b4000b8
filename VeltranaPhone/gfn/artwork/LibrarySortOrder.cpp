/*
 * Turns a sort order into its text and back, the way back searching the texts of the first
 * function, so the two cannot disagree.
 */
#include "VeltranaPhone/gfn/artwork/LibrarySortOrder.h"

namespace veltrana {

QString rawValue(LibrarySortOrder order)
{
    switch (order) {
    case LibrarySortOrder::defaultOrder:
        return QStringLiteral("Default");
    case LibrarySortOrder::titleAZ:
        return QStringLiteral("A \u2192 Z");
    case LibrarySortOrder::titleZA:
        return QStringLiteral("Z \u2192 A");
    case LibrarySortOrder::recentFirst:
        return QStringLiteral("Recently Played");
    }
    return {};
}

std::optional<LibrarySortOrder> librarySortOrder(const QString &rawValue)
{
    // An order left out of this array would have a text but never be found by it.
    for (const LibrarySortOrder order : allLibrarySortOrders) {
        if (veltrana::rawValue(order) == rawValue)
            return order;
    }
    return std::nullopt;
}

} // namespace veltrana
