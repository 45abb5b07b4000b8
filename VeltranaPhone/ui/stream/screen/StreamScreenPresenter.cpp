#include "VeltranaPhone/ui/stream/screen/StreamScreenPresenter.h"

#include "VeltranaPhone/localization/Localization.h"

#include <QCloseEvent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>

namespace veltrana {

namespace {

// The stream's window as the desktop sees it. A window manager or compositor may close it at any
// time (Alt+F4, the title bar, a taskbar); that close is the player leaving the game, so the
// window stays until the screen has left and dismissed itself, and never lingers hidden with the
// stream still running behind it.
class StreamWindow final : public QQuickView
{
public:
    explicit StreamWindow(std::function<bool()> closeRequested) : m_closeRequested(std::move(closeRequested)) {}

protected:
    void closeEvent(QCloseEvent *event) override
    {
        if (m_closeRequested && m_closeRequested()) {
            event->ignore();
            return;
        }
        QQuickView::closeEvent(event);
    }

private:
    std::function<bool()> m_closeRequested;
};

} // namespace

StreamScreenPresenter::StreamScreenPresenter(std::unique_ptr<StreamScreenModel> model, Options options)
    : m_model(std::move(model)), m_view(nullptr), m_options(options)
{
    // The video layer draws through the OpenGL scene graph.
    if (QQuickWindow::graphicsApi() == QSGRendererInterface::Unknown)
        QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    m_view = std::make_unique<StreamWindow>([this] {
        if (!m_open)
            return false;
        ++m_closeRequests;
        m_model->leaveGame();
        return true;
    });
    m_view->setResizeMode(QQuickView::SizeRootObjectToView);
    m_view->setColor(Qt::black);
    // The title a dock or a window switcher shows for the stream: the app's, as the main window's.
    m_view->setTitle(localizedString(QStringLiteral("app_name")));
    m_view->setInitialProperties({{QStringLiteral("model"), QVariant::fromValue(m_model.get())}});
    m_view->setSource(QUrl(QStringLiteral("qrc:/qt-project.org/imports/Veltrana/Stream/StreamScreen.qml")));
    for (const QQmlError &error : m_view->errors())
        m_errors.append(error.toString());
}

StreamScreenPresenter::~StreamScreenPresenter()
{
    close();
    // The items go before the model they bind to.
    m_view.reset();
}

bool StreamScreenPresenter::open()
{
    if (!root())
        return false;
    if (m_open)
        return true;
    m_open = true;
    if (m_options.fullScreen) {
        m_view->showFullScreen();
    } else {
        m_view->resize(m_options.size);
        m_view->show();
    }
    m_view->requestActivate();
    m_model->begin();
    return true;
}

void StreamScreenPresenter::close()
{
    if (!m_open)
        return;
    m_open = false;
    m_model->disappear();
    m_view->hide();
}

QQuickItem *StreamScreenPresenter::root() const
{
    return m_view->rootObject();
}

namespace {

// Depth first through the visual tree: repeated items have no QObject parent to be found by.
void collect(QQuickItem *item, const QString &objectName, QList<QQuickItem *> &found)
{
    if (item->objectName() == objectName)
        found.append(item);
    const QList<QQuickItem *> children = item->childItems();
    for (QQuickItem *child : children)
        collect(child, objectName, found);
}

} // namespace

QQuickItem *StreamScreenPresenter::find(const QString &objectName) const
{
    QQuickItem *top = root();
    if (!top)
        return nullptr;
    // An overlay closed and opened again leaves its old items until they are deleted: the one
    // on screen is the one meant.
    QList<QQuickItem *> matches;
    collect(top, objectName, matches);
    for (QQuickItem *item : std::as_const(matches)) {
        if (item->isVisible())
            return item;
    }
    return matches.value(0);
}

} // namespace veltrana
