#include "VeltranaPhone/ui/stream/overlay/FileShare.h"

#include <QDesktopServices>
#include <QFileInfo>

namespace veltrana {

void DesktopFolderShare::share(const QUrl &file)
{
    // Only our own local logs come here; anything else is not opened.
    if (!file.isLocalFile())
        return;
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(file.toLocalFile()).absolutePath()));
}

} // namespace veltrana
