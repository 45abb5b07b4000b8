#pragma once

#include "VeltranaPhone/gfn/catalog/CatalogReplies.h"
#include "VeltranaPhone/model/GameInfo.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace veltrana {

// One browse reply decoded and mapped: the work of a page that runs off the main thread.
struct BrowsePage
{
    std::optional<QList<GQLError>> errors;
    bool hasApps = false; // "data" and its "apps" were present
    QList<GameInfo> games; // the items that have an identifier, in reply order (repeats kept)
    // The next page's cursor: hasNextPage true and a non-empty endCursor.
    std::optional<QString> nextCursor;
};

// Throws JSONDecodeError for a body that is not a browse reply.
[[nodiscard]] BrowsePage readBrowsePage(const QByteArray &body, const QString &cdnHost);

// The messages of the first schema class that the errors hold (install-to-play fields, then the
// subscriptions field, then anything naming genres), joined by "; "; nothing when none does.
// Those errors make a page fail even with data, so the browse can ask again without the field.
[[nodiscard]] std::optional<QString> schemaErrorMessages(const std::optional<QList<GQLError>> &errors);

} // namespace veltrana
