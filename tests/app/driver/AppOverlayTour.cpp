/*
 * Walks a running stream screen through a scripted list of steps, each a condition that is polled
 * until it holds and an action that prepares the step after it. The constructor fills the list,
 * start() sets a timer going, and poll() tests the current step alone, runs its action and moves
 * on, so the order of the add() calls is the script. Steps build on what earlier ones left behind:
 * a shown layer, the plugged-in pad, an open menu. The tour ends in finish(), which stops the
 * timer, unplugs the pad and hands the verdict to the callback once.
 */
#include "AppOverlayTour.h"

#include "AppPadDriver.h"
#include "DriverInput.h"
#include "tests/platform/gamepad/VirtualSDLPad.h"

#include "VeltranaPhone/ui/stream/overlay/StatsOverlayModel.h"
#include "VeltranaPhone/ui/stream/overlay/StreamTouchControlsModel.h"
#include "VeltranaPhone/ui/stream/screen/StreamScreenPresenter.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QQuickItem>
#include <QQuickView>
#include <QTimer>
#include <QTouchEvent>

#include <cstdio>

namespace veltrana {

namespace {

// Also the amount poll() adds to the waited time for each tick, so a step's wait is counted in
// ticks and not read from a clock.
constexpr int pollMs = 100;
// What one step may take: a stats refresh is a second, a controller poll a quarter of one.
constexpr int stepDeadlineMs = 15000;

// Looks a figure up by the exact text of its row. A missing row gives the same empty string as a
// row without a value, so callers that need the row test for emptiness.
QString rowValue(StatsRowsModel &rows, const QString &label)
{
    for (int i = 0; i < rows.rowCount(); ++i)
        if (rows.data(rows.index(i), StatsRowsModel::TextRole).toString() == label)
            return rows.data(rows.index(i), StatsRowsModel::ValueRole).toString();
    return {};
}

} // namespace

// Only builds the list of steps; nothing is looked at or touched until start(). The screen is kept
// as a plain pointer and used by every poll, so it must outlive the tour's run.
AppOverlayTour::AppOverlayTour(StreamScreenPresenter *screen, QString folder, Done done, QObject *parent)
    : QObject(parent), m_screen(screen), m_folder(std::move(folder)), m_done(std::move(done))
{
    m_timer = new QTimer(this);
    connect(m_timer, &QTimer::timeout, this, &AppOverlayTour::poll);

    // The models are looked up afresh on each call, as a layer may not be there yet or may have
    // been made anew. A missing item or a model of another type gives null, which the steps treat
    // as not reached yet.
    const auto touchControls = [this] {
        return qobject_cast<StreamTouchControlsModel *>(modelOf(QStringLiteral("streamTouchControls")));
    };
    const auto stats = [this] { return qobject_cast<StatsOverlayModel *>(modelOf(QStringLiteral("statsOverlay"))); };

    // The on-screen pad is attached to the stream while it shows, and only then.
    const auto padAttached = [this] {
        // Each link may still be absent while the stream is being set up, and that counts as no
        // pad.
        const StreamScreenLayers *layers = m_screen->model().layers();
        return layers && layers->controller() && layers->controller()->virtualGamepadState().has_value();
    };
    // This desktop has no touchscreen: the game shows without a pad over it, until a first touch.
    add(QStringLiteral("no touch controls over the game before a touch, their bar there"), [this, touchControls, padAttached] {
        StreamTouchControlsModel *controls = touchControls();
        return controls && !controls->touchControlsVisible() && !shown(QStringLiteral("controllerOverlay"))
            && shown(QStringLiteral("touchControlBar")) && !padAttached();
    }, [this] { touchOnce(); });
    add(QStringLiteral("touch controls shown without a game controller, their pad attached"), [this, touchControls, padAttached] {
        StreamTouchControlsModel *controls = touchControls();
        return controls && controls->touchControlsVisible() && shown(QStringLiteral("controllerOverlay"))
            && shown(QStringLiteral("touchControlBar")) && padAttached();
    }, [this] { shot(QStringLiteral("2b-touch-controls.png")); });

    add(QStringLiteral("touch controls hidden with a game controller plugged in, their pad detached"),
        [this, touchControls, padAttached] {
        // A condition runs on every tick until it holds, so the pad is made on the first run and
        // kept for the later ones.
        if (!m_pad) {
            m_pad = AppPadDriver::attachPad();
            if (!m_pad || !m_pad->attached()) {
                // This stops the timer, and the false returned next keeps poll() from running the
                // step's action.
                finish(false, QStringLiteral("no virtual pad to plug in"));
                return false;
            }
        }
        StreamTouchControlsModel *controls = touchControls();
        return controls && controls->hasPhysicalController() && !controls->touchControlsVisible()
            && !shown(QStringLiteral("controllerOverlay")) && !padAttached();
    }, [this] { shot(QStringLiteral("2c-controller-plugged-in.png")); });

    add(QStringLiteral("touch controls back once the game controller is pulled"), [this, touchControls, padAttached] {
        // Repeated on each tick while the controls come back; after the first time the pointer is
        // already empty and nothing happens.
        m_pad.reset();
        StreamTouchControlsModel *controls = touchControls();
        return controls && controls->touchControlsVisible() && shown(QStringLiteral("controllerOverlay")) && padAttached();
    });

    // The bar's Edit Controls, clicked: the editor's bar in its place until Cancel.
    add(QStringLiteral("touch controls' editor asked for"), [] { return true; },
        [this] { click(QStringLiteral("editControlsButton")); });
    // The click was the action of the step before, so this one has its own full deadline for the
    // editor to appear.
    add(QStringLiteral("editor open over the stream"), [this, touchControls] {
        StreamTouchControlsModel *controls = touchControls();
        return controls && controls->editing() && shown(QStringLiteral("editBarBackground"))
            && shown(QStringLiteral("editorDimming")) && !shown(QStringLiteral("touchControlBar"));
    }, [this] {
        // The picture comes first, as the click on Cancel takes the editor away.
        shot(QStringLiteral("2d-editor.png"));
        click(QStringLiteral("cancelButton"));
    });
    add(QStringLiteral("editor closed, the bar back"), [this, touchControls] {
        StreamTouchControlsModel *controls = touchControls();
        return controls && !controls->editing() && shown(QStringLiteral("touchControlBar"));
    });

    // The pause menu by its key, the statistics row by the arrows, Return until standard.
    add(QStringLiteral("pause menu asked for with its key"), [] { return true; }, [this] { key(Qt::Key_Menu); });
    add(QStringLiteral("pause menu open"), [this] {
        const QQuickItem *menu = m_screen->find(QStringLiteral("stream.pause"));
        // The overlay's name may change before the menu has arrived, so its position counts too:
        // the Down key is sent once the menu stands at x 0.
        return m_screen->model().overlay() == QLatin1String("pauseMenu") && menu && menu->x() == 0;
    }, [this] { key(Qt::Key_Down); });
    add(QStringLiteral("statistics cycled to standard"), [this] {
        // The menu's buttons answer at once: one Return, one step of the cycle.
        if (m_screen->model().statsMode() != QLatin1String("standard") && m_returns < 3) {
            // The key is pressed inside the condition, so a tick gives at most one Return. After
            // three the step just waits, and a cycle that never gets to standard ends at the
            // deadline.
            key(Qt::Key_Return);
            ++m_returns;
        }
        // Read again after the key, so a mode that changed at once is accepted in the same tick.
        return m_screen->model().statsMode() == QLatin1String("standard");
    }, [this] { key(Qt::Key_Escape); });
    add(QStringLiteral("pause menu closed"), [this] { return m_screen->model().overlay() == QLatin1String("none"); });
    add(QStringLiteral("standard statistics panel with a live frame rate, bitrate and audio"), [this, stats] {
        StatsOverlayModel *model = stats();
        if (!model || model->mode() != QLatin1String("standard") || !shown(QStringLiteral("standardStatsPanel")))
            return false;
        const GFNStreamController *controller = model->controller();
        // The audio rows are live too: the jitter buffer and the sound server's output latency.
        const AudioStats *audio = controller ? &controller->audioStats() : nullptr;
        // The audio pointer is null just when the controller is, so the controller test earlier in
        // this chain must stay ahead of the audio reads. Figures start at zero and fill in as the
        // stream runs, hence the wait for all of them together.
        return model->streamValue().toInt() > 0 && controller && controller->stats().bitrateKbps > 0
            && !rowValue(*model->rows(), QStringLiteral("Bitrate")).isEmpty() && audio->jitterBufferCurrentMs > 0
            && audio->outputLatencyMs > 0 && rowValue(*model->rows(), QStringLiteral("Output latency")) != QLatin1String("0 ms");
    }, [this, stats] {
        // Runs in the same tick in which the condition held, so the model and its controller are
        // used without testing them again.
        StatsOverlayModel *model = stats();
        std::printf("statistics: stream %s fps, game %s fps, ping %s ms, bitrate %s (%lld kbit/s), server %s\n",
                    qPrintable(model->streamValue()), qPrintable(model->gameValue()), qPrintable(model->pingValue()),
                    qPrintable(rowValue(*model->rows(), QStringLiteral("Bitrate"))),
                    static_cast<long long>(model->controller()->stats().bitrateKbps), qPrintable(model->serverLocation()));
        const AudioStats &audio = model->controller()->audioStats();
        std::printf("statistics: audio jitter buffer %.0f/%.0f ms, conceal/stretch %s, output latency %s, output %s\n",
                    audio.jitterBufferCurrentMs, audio.jitterBufferTargetMs,
                    qPrintable(rowValue(*model->rows(), QStringLiteral("Conceal / stretch"))),
                    qPrintable(rowValue(*model->rows(), QStringLiteral("Output latency"))),
                    qPrintable(rowValue(*model->rows(), QStringLiteral("Output"))));
        shot(QStringLiteral("2e-statistics-standard.png"));
    });
}

// Defined here because the header only declares the pad's class, and destroying the unique_ptr
// needs its full definition.
AppOverlayTour::~AppOverlayTour() = default;

void AppOverlayTour::add(QString what, std::function<bool()> reached, std::function<void()> then)
{
    m_steps.push_back({std::move(what), std::move(reached), std::move(then)});
}

void AppOverlayTour::start()
{
    m_timer->start(pollMs);
}

// One tick: count the time, test the current step, and if it holds, act and advance. With 100 ms
// ticks and a 15000 ms limit, a step fails on its 151st unsuccessful tick, when the count reaches
// 15100.
void AppOverlayTour::poll()
{
    if (m_next >= m_steps.size())
        return;
    // A reference into the vector, which stays valid because steps are added in the constructor
    // alone.
    Step &step = m_steps[m_next];
    m_waitedMs += pollMs;
    if (!step.reached()) {
        if (m_waitedMs > stepDeadlineMs)
            finish(false, QStringLiteral("overdue: ") + step.what);
        return;
    }
    std::printf("overlays: %s\n", qPrintable(step.what));
    std::fflush(stdout);
    if (step.then)
        step.then();
    // Every step starts with a full deadline of its own.
    m_waitedMs = 0;
    // If the action itself ended the tour, as a click on a missing item does, the timer is already
    // stopped and this success is ignored.
    if (++m_next == m_steps.size())
        finish(true, QStringLiteral("every layer showed as it should"));
}

// The first verdict wins: an inactive timer means the tour has ended or was never started, and the
// call does nothing.
void AppOverlayTour::finish(bool ok, const QString &why)
{
    if (!m_timer->isActive())
        return;
    m_timer->stop();
    m_pad.reset();
    std::printf("overlays: %s\n", qPrintable(why));
    std::fflush(stdout);
    // Moved to a local first, so the tour no longer holds the callback while it runs.
    Done done = std::move(m_done);
    if (done)
        done(ok);
}

// sendEvent() delivers at once, so both the press and the release have been handled when this
// returns.
void AppOverlayTour::key(int key)
{
    // To the window, as the keyboard's own keys come: the focused item takes them.
    QQuickView &view = m_screen->view();
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &release);
}

void AppOverlayTour::touchOnce()
{
    // A tap near the window's corner, as a touchscreen's come: the application sees it first.
    static QPointingDevice touchscreen(QStringLiteral("tour touchscreen"), 7, QInputDevice::DeviceType::TouchScreen,
                                       QPointingDevice::PointerType::Finger, QInputDevice::Capability::Position, 10, 0);
    QQuickView &view = m_screen->view();
    // Eight pixels in from the left edge and half-way down: in a view 720 high, the point (8,
    // 360).
    const QPointF at(8, view.height() / 2.0);
    QTouchEvent begin(QEvent::TouchBegin, &touchscreen, Qt::NoModifier,
                      {QEventPoint(1, QEventPoint::Pressed, at, view.mapToGlobal(at))});
    QCoreApplication::sendEvent(&view, &begin);
    QTouchEvent end(QEvent::TouchEnd, &touchscreen, Qt::NoModifier,
                    {QEventPoint(1, QEventPoint::Released, at, view.mapToGlobal(at))});
    QCoreApplication::sendEvent(&view, &end);
}

// A missing item ends the whole tour as failed instead of waiting for it, so a step must have seen
// the item before its action clicks it.
void AppOverlayTour::click(const QString &objectName)
{
    QQuickItem *item = m_screen->find(objectName);
    if (!item) {
        finish(false, QStringLiteral("nothing to click: ") + objectName);
        return;
    }
    clickAtCentre(m_screen->view(), *item);
}

void AppOverlayTour::shot(const QString &name)
{
    // A picture that can't be saved is reported in the log but doesn't fail the tour.
    const bool saved = m_screen->view().grabWindow().save(m_folder + QLatin1Char('/') + name);
    std::printf("overlays: %s (%s)\n", qPrintable(name), saved ? "saved" : "not saved");
}

// An item without any area counts as not shown, even if it is marked visible.
bool AppOverlayTour::shown(const QString &objectName) const
{
    const QQuickItem *item = m_screen->find(objectName);
    return item && item->isVisible() && item->width() > 0 && item->height() > 0;
}

// Reads the item's "model" property. Null means that the item is missing or that the property
// holds no object.
QObject *AppOverlayTour::modelOf(const QString &objectName) const
{
    const QQuickItem *item = m_screen->find(objectName);
    return item ? item->property("model").value<QObject *>() : nullptr;
}

} // namespace veltrana
