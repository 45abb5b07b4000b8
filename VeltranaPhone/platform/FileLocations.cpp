/*
 * Asks QStandardPaths for the cache and application-data folders, turning the empty path it gives
 * for an unknown location into nullopt.
 */
#include "VeltranaPhone/platform/FileLocations.h"

#include <QStandardPaths>

namespace veltrana {

namespace {

std::optional<QString> firstLocation(QStandardPaths::StandardLocation kind)
{
    const QString path = QStandardPaths::writableLocation(kind);
    if (path.isEmpty())
        return std::nullopt;
    return path;
}

} // namespace

FileLocations FileLocations::standard()
{
    return {firstLocation(QStandardPaths::CacheLocation), firstLocation(QStandardPaths::AppDataLocation)};
}

} // namespace veltrana
