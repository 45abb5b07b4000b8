#pragma once

#include <QString>

// The GraphQL documents of the catalog client, as the service stores them.
namespace veltrana {

// Which optional parts of the browse selection a query asks for; each is switched off for good
// once the service says it does not know it.
struct BrowseQueryForm
{
    bool includeGenres = true;
    bool includeSubscriptions = true;
    bool includeInstallToPlay = true; // variant sizes and cloud saves, install state, play type

    friend bool operator==(const BrowseQueryForm &, const BrowseQueryForm &) = default;
};

namespace catalogquery {

// "GetFilterBrowseResults", or "GetSearchFilterResults" (with $searchString) when searching.
[[nodiscard]] QString browse(bool search, const BrowseQueryForm &form);
// "GetAppDataQueryForAppId": one game's variant and library state.
[[nodiscard]] const QString &appDetails();
// "GetAppDataQueryForAppId": the availability (status and state details) of one game's variants.
[[nodiscard]] const QString &availability();
// "mutation AddOwnedVariant(...)" or "mutation RemoveOwnedVariant(...)".
[[nodiscard]] QString ownership(bool owned);

} // namespace catalogquery
} // namespace veltrana
