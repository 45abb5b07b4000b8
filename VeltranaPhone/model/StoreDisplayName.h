#pragma once

#include <QString>

namespace veltrana {

// The name shown for a store code of the catalog ("EPIC_GAMES_STORE" gives "Epic Games"); an
// unlisted code is shown as its words capitalised. Store names are brands and are not localised.
[[nodiscard]] QString storeDisplayName(const QString &storeCode);

} // namespace veltrana
