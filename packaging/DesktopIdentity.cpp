#include <QGuiApplication>
#include <QIcon>
#include <QImageReader>
#include <QPixmap>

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
    // Read as PNG and nothing else: an image reader left to detect the format asks every image
    // format plugin installed whether it reads the file better, and loading them (about ten
    // libraries to map and bind) would hold up the first window by some tens of milliseconds.
    QIcon icon;
    for (const int size : {VELTRANA_WINDOW_ICON_SIZES}) {
        QImageReader reader(QStringLiteral(":/veltrana/icons/%1.png").arg(size), "png");
        reader.setAutoDetectImageFormat(false);
        const QImage image = reader.read();
        if (!image.isNull())
            icon.addPixmap(QPixmap::fromImage(image));
    }
    QGuiApplication::setWindowIcon(icon);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(installDesktopIdentity)
