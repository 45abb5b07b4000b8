#include "AppStartup.h"

#include "VeltranaPhone/core/FreedMemoryReturn.h"
#include "VeltranaPhone/localization/PhoneStringOverride.h"

#include <QGuiApplication>
#include <QQuickStyle>

#if defined(__SANITIZE_ADDRESS__)
#include <dlfcn.h>
#endif

// Defined where the binary opens these libraries on their first call (cmake/LazyLibraries.cmake).
extern "C" {
__attribute__((weak)) void veltrana_streaming_libraries_load();
__attribute__((weak)) void veltrana_controller_libraries_load();
__attribute__((weak)) void veltrana_audio_libraries_load();
}

namespace veltrana {

void loadStreamLibraries()
{
    if (veltrana_controller_libraries_load)
        veltrana_controller_libraries_load();
    if (veltrana_streaming_libraries_load)
        veltrana_streaming_libraries_load();
    if (veltrana_audio_libraries_load)
        veltrana_audio_libraries_load();
}

void prepareApplication()
{
    giveLargeBlocksTheirOwnPages();
    QGuiApplication::setOrganizationName(QStringLiteral("brenhallow"));
    QGuiApplication::setOrganizationDomain(QStringLiteral("brenhallow.com"));
    // The name keeps the settings, data and cache folders where they have always been; what users
    // read (a window without a title of its own, a dock's tooltip) is the display name.
    QGuiApplication::setApplicationName(QStringLiteral("Veltrana"));
    QGuiApplication::setApplicationDisplayName(applicationDisplayName());
    QGuiApplication::setApplicationVersion(QStringLiteral(VELTRANA_VERSION));
    // The theme's qtquickcontrols2.conf names the style its palette is made for; a desktop's own
    // choice (QT_QUICK_CONTROLS_STYLE, set by some desktops for every Qt program) would otherwise
    // win over it and bring that style's light controls onto the dark screens.
    QQuickStyle::setStyle(QStringLiteral("Basic"));

#if defined(__SANITIZE_ADDRESS__)
    // As in the GUI test main: Mesa's software GL driver would be unloaded when the display
    // closes, before the leak check at exit, and what it keeps would then come from an unknown
    // module that scripts/sanitizers/lsan.supp cannot name.
    (void)dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_LAZY | RTLD_NODELETE);
#endif
}

} // namespace veltrana
