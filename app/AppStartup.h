#pragma once

namespace veltrana {

// Before the application object: the names QStandardPaths and QSettings derive the config,
// cache and data folders from, and the version the command line reports.
void prepareApplication();

// Loads what only a stream and a game controller use (GStreamer and the libraries its WebRTC
// stands on, SDL, Qt Multimedia with PulseAudio), where the build leaves them to be opened on
// their first call, as the app does after its first frame; elsewhere, and once loaded, does
// nothing. Any thread.
void loadStreamLibraries();

} // namespace veltrana
