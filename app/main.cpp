#include "VeltranaPhone/gfn/artwork/SharedArtwork.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QUrl>
#include <QtQml/QQmlExtensionPlugin>

Q_IMPORT_QML_PLUGIN(Veltrana_ArtworkPlugin)
// The layers over a playing stream and the health-log settings section.
Q_IMPORT_QML_PLUGIN(Veltrana_StreamOverlayPlugin)

int main(int argc, char* argv[])
{
    // QStandardPaths and QSettings derive the config, cache and data folders from these names.
    QGuiApplication::setOrganizationName(QStringLiteral("brenhallow"));
    QGuiApplication::setOrganizationDomain(QStringLiteral("brenhallow.com"));
    QGuiApplication::setApplicationName(QStringLiteral("Veltrana"));

    QGuiApplication app(argc, argv);
    veltrana::configureSharedArtwork();

    QQmlApplicationEngine engine;
    // A QML error would otherwise leave a running process with no window.
    QObject::connect(&engine, &QQmlApplicationEngine::objectCreationFailed, &app,
                     [] { QCoreApplication::exit(EXIT_FAILURE); }, Qt::QueuedConnection);
    // Qt 6.4 puts a module's files under qrc:/<URI as path>/ (loadFromModule arrives in 6.5).
    engine.load(QUrl(QStringLiteral("qrc:/Veltrana/App/Main.qml")));

    return QGuiApplication::exec();
}
