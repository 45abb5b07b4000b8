// A bare Qt Quick window, started as the app is, for the cold-start benchmark to compare with:
// says when its first frame is drawn, after how long since main began, and quits.
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>

#include <cstdio>

int main(int argc, char *argv[])
{
    QElapsedTimer sinceStart;
    sinceStart.start();
    QGuiApplication app(argc, argv);
    QQuickView view;
    QQmlComponent component(view.engine());
    component.setData("import QtQuick\nRectangle { color: \"black\" }", QUrl(QStringLiteral("file:///bare/Main.qml")));
    auto *root = qobject_cast<QQuickItem *>(component.create());
    if (!root)
        return 1;
    view.setContent(QUrl(), &component, root);
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.resize(1280, 800);
    // Said at the swap, on the render thread where there is one, as the app says its own.
    QObject::connect(&view, &QQuickWindow::frameSwapped, &view, [&] {
        std::printf("first frame of the screen after %lld ms\n", static_cast<long long>(sinceStart.elapsed()));
        std::fflush(stdout);
    }, Qt::ConnectionType(Qt::DirectConnection | Qt::SingleShotConnection));
    QObject::connect(&view, &QQuickWindow::frameSwapped, &app, &QCoreApplication::quit, Qt::SingleShotConnection);
    view.show();
    return QGuiApplication::exec();
}
