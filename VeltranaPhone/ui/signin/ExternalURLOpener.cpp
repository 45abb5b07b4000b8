/*
 * Hands addresses to the desktop; open() applies no filter, so callers test with
 * isOpenableWebAddress() first.
 */
#include "VeltranaPhone/ui/signin/ExternalURLOpener.h"

#include <QDesktopServices>

namespace veltrana {

void DesktopURLOpener::open(const QUrl &url)
{
    QDesktopServices::openUrl(url);
}

bool isOpenableWebAddress(const QUrl &url)
{
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}

} // namespace veltrana
