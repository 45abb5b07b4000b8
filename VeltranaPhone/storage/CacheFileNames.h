#pragma once

#include <QString>

#include <optional>

namespace veltrana::cachefiles {

[[nodiscard]] QString catalogFileName(const QString &localeCode, const std::optional<QString> &vpcId);
[[nodiscard]] QString metadataFileName(const QString &localeCode, const QString &vpcId);
// The scope is used as given: callers check it first.
[[nodiscard]] QString libraryFileName(const QString &accountScope);

// Files of earlier formats: the version-1 catalog and library, version-2 catalogs, refresh
// files, and version-3 catalogs whose token holds a dot (tokens never do).
[[nodiscard]] bool isLegacyCacheFile(const QString &name);
// The GFN cache files of every locale, network and account.
[[nodiscard]] bool isClearedByCacheClearing(const QString &name);

} // namespace veltrana::cachefiles
