#pragma once

namespace veltrana {

// Before the application object: the names QStandardPaths and QSettings derive the config,
// cache and data folders from, and the version the command line reports.
void prepareApplication();

} // namespace veltrana
