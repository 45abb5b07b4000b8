#include <QGuiApplication>
#include <QIcon>
#include <QSize>

namespace {

// The window shows the menu's icon, and a Wayland compositor or a dock groups it under the
// installed desktop entry, without main() having to ask: this runs as the application object
// comes up, before the first window exists. The icons are the ones rendered for the entry,
// built in, so a build that was never installed shows them too.
void installDesktopIdentity()
{
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return;
    QGuiApplication::setDesktopFileName(QStringLiteral(VELTRANA_APP_ID));
    QIcon icon;
    for (const int size : {VELTRANA_WINDOW_ICON_SIZES})
        icon.addFile(QStringLiteral(":/veltrana/icons/%1.png").arg(size), QSize(size, size));
    QGuiApplication::setWindowIcon(icon);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(installDesktopIdentity)
