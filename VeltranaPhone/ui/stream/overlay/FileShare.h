#pragma once

#include <QUrl>

namespace veltrana {

// Hands a file the user chose to share to the platform.
class FileShare
{
public:
    virtual ~FileShare() = default;
    virtual void share(const QUrl &file) = 0;
};

// A desktop has no share sheet: the file's folder opens in the file manager, where the log can
// be attached or copied from.
class DesktopFolderShare : public FileShare
{
public:
    void share(const QUrl &file) override;
};

} // namespace veltrana
