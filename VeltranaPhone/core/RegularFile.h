#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace veltrana {

// Reads a stored file only when it is a regular file (a link to one is fine) of at most
// `maxBytes`. A FIFO, socket, device or folder in its place, a link to one, or a file that grew
// past the cap reads as absent, just as a missing or unreadable one does: a FIFO would block the
// reader for ever and a link to /dev/zero would read until memory runs out. Blocking: call off
// the main thread where the file may be large.
[[nodiscard]] std::optional<QByteArray> readRegularFile(const QString &path, qint64 maxBytes);

enum class StoredFileState {
    missing,   // nothing at the path, not even a dangling link
    usable,    // a regular file within the cap
    unusable,  // anything else: the reader must not open it
};

// What is at `path`, judged without blocking and without reading it.
[[nodiscard]] StoredFileState storedFileState(const QString &path, qint64 maxBytes);

} // namespace veltrana
