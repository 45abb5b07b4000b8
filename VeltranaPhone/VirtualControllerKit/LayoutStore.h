#pragma once

#include "VeltranaPhone/VirtualControllerKit/ControllerLayout.h"
#include "VeltranaPhone/core/Errors.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace veltrana {

// A layout file that could not be read, written or removed; decoding failures are JSONDecodeError.
class LayoutStoreError : public Error
{
public:
    enum class Kind { fileSystem, encoding };

    LayoutStoreError(Kind kind, QString description) : Error(std::move(description)), kind(kind) {}

    Kind kind;
};

// Controller layouts as files: one JSON file per layout in one folder, named after the layout's
// name percent-encoded. No cache: every call goes to the disk at once, synchronously.
class LayoutStore
{
public:
    explicit LayoutStore(QString directory) : m_directory(std::move(directory)) {}

    [[nodiscard]] const QString &directory() const { return m_directory; }

    // The stored names, numbers inside names compared by value. Only names whose own file is a
    // readable regular file are listed; whatever else lies in the folder is left out (a folder
    // that does not exist yet lists as empty).
    [[nodiscard]] QStringList list() const;
    // Throws LayoutStoreError for a missing or unreadable file, JSONDecodeError for its content.
    [[nodiscard]] ControllerLayout load(const QString &name) const;
    // Creates the folder when needed and replaces the file atomically: a failed save leaves the
    // old file as it was. Throws LayoutStoreError.
    void save(const ControllerLayout &layout) const;
    // Throws LayoutStoreError when there is no such file or it cannot be removed.
    void remove(const QString &name) const;

    // Every character but letters, marks and digits as %XX per UTF-8 byte ("My Layout" →
    // "My%20Layout"); none for a name that has no file name (empty, or not valid Unicode).
    [[nodiscard]] static std::optional<QString> encodedFileName(const QString &name);
    // The reverse; none for an invalid percent sequence.
    [[nodiscard]] static std::optional<QString> decodedName(const QString &encoded);

private:
    [[nodiscard]] QString filePath(const QString &name) const;

    QString m_directory;
};

} // namespace veltrana
