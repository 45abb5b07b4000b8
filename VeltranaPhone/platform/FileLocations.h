#pragma once

#include <QString>

#include <optional>

namespace veltrana {

// Where the application keeps files: the user's cache folder (throw-away data: catalog caches,
// event logs) and its application-data folder. A folder the platform cannot name is absent.
// Tests build their own with temporary roots.
struct FileLocations
{
    std::optional<QString> caches;
    std::optional<QString> applicationSupport;

    // QStandardPaths' CacheLocation and AppDataLocation.
    [[nodiscard]] static FileLocations standard();
};

} // namespace veltrana
