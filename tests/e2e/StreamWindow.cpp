/*
 * Puts a video surface and a key-recording item into one Qt Quick window, with an adapter through
 * which outside code can feed the surface. An upload callback adds to a counter and a list of time
 * stamps in shared state, which uploadedPictures() and uploadTimes() read back. The constructor
 * shows the window only on xcb or Wayland and waits for it to be exposed; the outcome is stored
 * once and decides canShowPictures(). Destruction tears the surface down before the window deletes
 * it.
 */
#include "tests/e2e/StreamWindow.h"

#include "tests/support/EventWaiting.h"

#include "VeltranaPhone/ui/stream/VideoSurfaceStreamAdapter.h"
#include "VeltranaPhone/ui/stream/VideoSurfaceView.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QQuickWindow>

#include <atomic>
#include <deque>
#include <mutex>

namespace veltrana::e2e {

namespace {

// A control of the stream menu, as far as keys go.
class OverlayControl : public QQuickItem
{
public:
    explicit OverlayControl(QQuickItem *parent) : QQuickItem(parent) {}
    // Grows in order of arrival and is never cleared, so a test compares against what was there
    // before its own key presses.
    std::vector<int> keys;

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        keys.push_back(event->key());
        // An accepted press stops here instead of travelling on to the parent item.
        event->accept();
    }
};

} // namespace

struct StreamWindow::Parts
{
    std::unique_ptr<QQuickWindow> window;
    VideoSurfaceView *view = nullptr; // owned by the window's content item
    OverlayControl *overlay = nullptr; // the same
    std::shared_ptr<VideoSurfaceStreamAdapter> adapter;
    // The render thread counts and stamps; both outlive the item, whichever goes first.
    std::shared_ptr<std::atomic<long long>> uploads = std::make_shared<std::atomic<long long>>(0);
    struct Stamps
    {
        std::mutex mutex;
        std::deque<std::chrono::steady_clock::time_point> times;
    };
    std::shared_ptr<Stamps> stamps = std::make_shared<Stamps>();
    bool exposed = false;
};

StreamWindow::StreamWindow(int width, int height) : m_parts(std::make_unique<Parts>())
{
    // Qt picks its graphics API when the first window's scene graph starts, so the choice has to
    // come before the window is created.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    m_parts->window = std::make_unique<QQuickWindow>();
    m_parts->window->resize(width, height);
    m_parts->view = new VideoSurfaceView(m_parts->window->contentItem());
    m_parts->view->setSize(QSizeF(width, height));
    m_parts->overlay = new OverlayControl(m_parts->window->contentItem());
    m_parts->view->setOnPictureUploaded([count = m_parts->uploads, stamps = m_parts->stamps] {
        ++*count;
        // That is 36,000 stamps: the 36,001st push drops the oldest. The counter has no such cap
        // and may exceed the number of stamps.
        constexpr std::size_t kept = 10 * 60 * 60;
        std::lock_guard lock(stamps->mutex);
        stamps->times.push_back(std::chrono::steady_clock::now());
        if (stamps->times.size() > kept)
            stamps->times.pop_front();
    });
    m_parts->adapter = std::make_shared<VideoSurfaceStreamAdapter>(m_parts->view);
    // On other platforms the window is never shown and `exposed` stays false, but view, overlay
    // and adapter exist, so the accessors still work.
    if (platformName() != QLatin1String("xcb") && platformName() != QLatin1String("wayland"))
        return;
    m_parts->window->show();
    // Returns as soon as the window is exposed; after a timeout the state is read again below.
    testing::processEventsUntil([this] { return m_parts->window->isExposed(); }, std::chrono::seconds(5),
                                std::chrono::milliseconds(20));
    m_parts->exposed = m_parts->window->isExposed();
}

StreamWindow::~StreamWindow()
{
    // The view is still alive here; resetting the window deletes the content item's children,
    // after which `view` and `overlay` dangle.
    m_parts->view->tearDown();
    m_parts->window.reset();
}

bool StreamWindow::canShowPictures() const
{
    return m_parts->exposed;
}

std::shared_ptr<StreamVideoSurface> StreamWindow::surface() const
{
    return m_parts->adapter;
}

std::shared_ptr<rtc::RemoteVideoTrack> StreamWindow::shownTrack() const
{
    return m_parts->view->videoTrack();
}

long long StreamWindow::uploadedPictures() const
{
    return m_parts->uploads->load();
}

std::vector<std::chrono::steady_clock::time_point> StreamWindow::uploadTimes() const
{
    // Copies under the lock, because the render thread may be pushing or dropping stamps
    // meanwhile.
    std::lock_guard lock(m_parts->stamps->mutex);
    return {m_parts->stamps->times.begin(), m_parts->stamps->times.end()};
}

QImage StreamWindow::grab()
{
    // Lets pending events take effect first, so the picture reflects them.
    QCoreApplication::processEvents();
    return m_parts->window->grabWindow();
}

QWindow *StreamWindow::window() const
{
    return m_parts->window.get();
}

bool StreamWindow::pointerCaptured() const
{
    return m_parts->view->pointerCaptured();
}

bool StreamWindow::pointerLocked() const
{
    return m_parts->view->pointerCapture().isLocked();
}

void StreamWindow::setOverlayVisible(bool visible)
{
    m_parts->view->setOverlayVisible(visible);
    if (visible)
        m_parts->overlay->forceActiveFocus();
    else
        m_parts->view->forceActiveFocus();
}

std::vector<int> StreamWindow::overlayKeys() const
{
    return m_parts->overlay->keys;
}

QString StreamWindow::platformName()
{
    return QGuiApplication::platformName();
}

} // namespace veltrana::e2e
