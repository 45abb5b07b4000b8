#include "VeltranaPhone/ui/navigation/ControllerFocusNavigator.h"

#include "VeltranaPhone/core/Logging.h"
#include "VeltranaPhone/platform/gamepad/GamepadError.h"
#include "VeltranaPhone/platform/gamepad/SDLGameControllerHub.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace veltrana {

namespace {
// Far enough that a resting or worn stick never moves focus; once moved, the stick must come
// well back before it counts as let go, so a thumb wobbling at the edge moves focus only once.
constexpr float stickThreshold = 0.5F;
constexpr float stickReleaseThreshold = 0.3F;
// Where the kernel's input devices appear; SDL finds controllers among them.
constexpr auto systemDeviceFolder = "/dev/input";
} // namespace

ControllerFocusNavigator::ControllerFocusNavigator(UIControllerNavigationCoordinator *coordinator,
                                                   ControllerGestureClaim *claim, HubFactory makeHub, Timing timing,
                                                   QObject *parent)
    : QObject(parent), m_coordinator(coordinator), m_claim(claim), m_makeHub(std::move(makeHub)), m_timing(timing)
{
    if (!m_makeHub)
        m_makeHub = [] { return std::make_shared<SDLGameControllerHub>(); };
    m_clock.start();
    m_pumpTimer.setInterval(m_timing.pumpInterval);
    connect(&m_pumpTimer, &QTimer::timeout, this, &ControllerFocusNavigator::tick);
    m_probeTimer.setInterval(m_timing.unwatchedProbeInterval);
    connect(&m_probeTimer, &QTimer::timeout, this, &ControllerFocusNavigator::tick);
    m_wakeTimer.setSingleShot(true);
    connect(&m_wakeTimer, &QTimer::timeout, this, &ControllerFocusNavigator::tick);
    if (m_coordinator)
        connect(m_coordinator, &UIControllerNavigationCoordinator::activeModeChanged, this,
                &ControllerFocusNavigator::update);
    if (m_claim)
        connect(m_claim, &ControllerGestureClaim::claimsChanged, this, &ControllerFocusNavigator::update);
    watchDeviceFolder(QString::fromLatin1(systemDeviceFolder));
    update();
}

ControllerFocusNavigator::~ControllerFocusNavigator() = default;

void ControllerFocusNavigator::watchDeviceFolder(const QString &path)
{
    m_deviceWatch.reset();
    m_probeTimer.stop();
    if (path.isEmpty()) {
        updatePumping();
        return;
    }
    m_deviceWatch = std::make_unique<QFileSystemWatcher>();
    if (m_deviceWatch->addPath(path)) {
        connect(m_deviceWatch.get(), &QFileSystemWatcher::directoryChanged, this,
                &ControllerFocusNavigator::noteDevicesChanged);
        return;
    }
    // No such folder yet (a container without input devices, say): the nearest folder that holds
    // it is watched instead, for the folder's coming and for a controller that SDL finds without
    // it (a hidraw node beside it), so that nothing wakes while nothing changes.
    if (!QFileInfo::exists(path)) {
        QString holder = QFileInfo(path).absolutePath();
        while (!QFileInfo::exists(holder) && QFileInfo(holder).absolutePath() != holder)
            holder = QFileInfo(holder).absolutePath();
        if (m_deviceWatch->addPath(holder)) {
            qCInfo(lcInput).noquote() << "[Input] controller arrivals are watched for in" << holder << "until"
                                      << path << "exists";
            connect(m_deviceWatch.get(), &QFileSystemWatcher::directoryChanged, this, [this, path] {
                noteDevicesChanged();
                // Not from within the watcher's own signal: watching anew replaces the watcher.
                if (QFileInfo::exists(path))
                    QMetaObject::invokeMethod(this, [this, path] { watchDeviceFolder(path); }, Qt::QueuedConnection);
            });
            return;
        }
    }
    // A folder that cannot be watched (no inotify left, say): a slow probe stands in.
    qCInfo(lcInput).noquote() << "[Input] controller arrivals are probed:" << path << "cannot be watched";
    m_deviceWatch.reset();
    updatePumping();
}

void ControllerFocusNavigator::noteDevicesChanged()
{
    m_arrivalWindowEndsAt = m_clock.elapsed() + m_timing.arrivalWindow.count();
    updatePumping();
}

void ControllerFocusNavigator::onWake()
{
    // Wakes come in bursts (a stick sweeping, several pads): one pump takes them all, and pumps
    // stay at least one interval apart.
    if (!m_hub || m_wakeTimer.isActive())
        return;
    const qint64 sinceTick = m_lastTickAt < 0 ? m_timing.pumpInterval.count() : m_clock.elapsed() - m_lastTickAt;
    m_wakeTimer.start(int(std::max<qint64>(0, m_timing.pumpInterval.count() - sinceTick)));
}

bool ControllerFocusNavigator::anyDirectionHeld() const
{
    return std::any_of(m_pads.begin(), m_pads.end(), [](const auto &pad) {
        return pad.second.direction != Direction::none && pad.second.directionArmed;
    });
}

void ControllerFocusNavigator::updatePumping()
{
    const bool padsNeedTimer = m_hub && !m_pads.empty() && (!m_hub->wakesOnInput() || anyDirectionHeld());
    const bool wanted = m_hub && (padsNeedTimer || m_clock.elapsed() < m_arrivalWindowEndsAt);
    if (wanted && !m_pumpTimer.isActive())
        m_pumpTimer.start();
    else if (!wanted && m_pumpTimer.isActive())
        m_pumpTimer.stop();
    const bool probing = m_hub && !wanted && !m_deviceWatch;
    if (probing && !m_probeTimer.isActive())
        m_probeTimer.start();
    else if (!probing && m_probeTimer.isActive())
        m_probeTimer.stop();
}

void ControllerFocusNavigator::update()
{
    const bool streaming =
        m_coordinator && m_coordinator->activeMode() == UIControllerNavigationCoordinator::Mode::streaming;
    // A claim names a controller of the claimer's own hub, which ours cannot match: any claim
    // silences every pad.
    const bool claimed = m_claim && m_claim->isClaimed();
    if (!streaming && !claimed)
        startListening();
    else
        stopListening();
}

void ControllerFocusNavigator::startListening()
{
    if (m_hub)
        return;
    try {
        m_hub = m_makeHub();
    } catch (const GamepadError &error) {
        qCWarning(lcInput).noquote() << "[Input] no controller navigation:" << error.what();
        return;
    }
    if (!m_hub)
        return;
    // What happened while nobody listened is old news: one pump without handlers takes it in,
    // so the seed below reads what is held now and nothing old presses a button.
    m_hub->pump();
    GameControllerHub::Handlers handlers;
    handlers.connected = [this](const std::shared_ptr<GameController> &controller) { seed(controller); };
    handlers.disconnected = [this](const std::shared_ptr<GameController> &controller) {
        m_pads.erase(controller.get());
    };
    handlers.valueChanged = [this](const std::shared_ptr<GameController> &controller) { onValueChanged(controller); };
    m_hub->setHandlers(std::move(handlers));
    m_hub->setWakeHandler([this] { onWake(); });
    for (const auto &controller : m_hub->controllers())
        seed(controller);
    updatePumping();
    Q_EMIT listeningChanged(true);
}

void ControllerFocusNavigator::stopListening()
{
    if (!m_hub)
        return;
    m_pumpTimer.stop();
    m_probeTimer.stop();
    m_wakeTimer.stop();
    m_pads.clear();
    m_pending.clear();
    m_hub->setWakeHandler({});
    m_hub->setHandlers({});
    m_hub.reset();
    Q_EMIT listeningChanged(false);
}

void ControllerFocusNavigator::seed(const std::shared_ptr<GameController> &controller)
{
    // What is held when listening begins (the A that ended a stream, say) counts as already
    // pressed, so it presses nothing.
    const GameControllerReading reading = controller->read();
    PadState state;
    state.a = reading.a;
    state.b = reading.b;
    state.menu = reading.menu;
    state.leftShoulder = reading.leftShoulder;
    state.rightShoulder = reading.rightShoulder;
    state.direction = directionOf(reading, Direction::none);
    state.directionArmed = state.direction == Direction::none;
    m_pads[controller.get()] = state;
}

void ControllerFocusNavigator::onValueChanged(const std::shared_ptr<GameController> &controller)
{
    const auto it = m_pads.find(controller.get());
    if (it == m_pads.end()) {
        seed(controller);
        return;
    }
    PadState &state = it->second;
    const GameControllerReading reading = controller->read();
    const std::size_t pendingBefore = m_pending.size();

    const Direction direction = directionOf(reading, state.direction);
    if (direction != state.direction) {
        state.direction = direction;
        if (direction == Direction::none) {
            state.directionArmed = true;
        } else if (state.directionArmed) {
            state.nextRepeatAt = m_clock.elapsed() + m_timing.repeatDelay.count();
            m_pending.push_back({keyOf(direction), false});
        }
    }
    // Only the change to pressed counts, like a key.
    const auto edge = [&](bool &was, bool now, int key) {
        if (now && !was)
            m_pending.push_back({key, false});
        was = now;
    };
    edge(state.a, reading.a, Qt::Key_Return);
    edge(state.b, reading.b, Qt::Key_Escape);
    edge(state.menu, reading.menu, Qt::Key_Menu);
    edge(state.leftShoulder, reading.leftShoulder,
         QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_Backtab).toCombined());
    edge(state.rightShoulder, reading.rightShoulder, QKeyCombination(Qt::ControlModifier, Qt::Key_Tab).toCombined());
    if (m_pending.size() > pendingBefore)
        Q_EMIT controllerUsed(controller->kind());
}

void ControllerFocusNavigator::tick()
{
    if (!m_hub)
        return;
    // Keys are delivered only after the pump: what a key does (open a stream, say) may stop
    // listening, which must not happen inside the hub's own handlers.
    m_wakeTimer.stop();
    m_hub->pump();
    const qint64 now = m_clock.elapsed();
    m_lastTickAt = now;
    for (auto &[controller, state] : m_pads) {
        if (state.direction == Direction::none || !state.directionArmed || now < state.nextRepeatAt)
            continue;
        state.nextRepeatAt = now + m_timing.repeatInterval.count();
        m_pending.push_back({keyOf(state.direction), true});
    }
    std::vector<std::pair<int, bool>> keys;
    keys.swap(m_pending);
    for (const auto &[key, autoRepeat] : keys) {
        if (!m_hub)
            return; // what is left was meant for the interface that just went away
        deliver(key, autoRepeat);
    }
    // The last controller gone (or none came in the window): nothing to pump for.
    updatePumping();
}

void ControllerFocusNavigator::deliver(int key, bool autoRepeat)
{
    QWindow *window = m_windowSource ? m_windowSource() : QGuiApplication::focusWindow();
    if (!window)
        return;
    QPointer<QWindow> guard(window);
    const QKeyCombination combination = QKeyCombination::fromCombined(key);
    QKeyEvent press(QEvent::KeyPress, combination.key(), combination.keyboardModifiers(), QString(), autoRepeat);
    QCoreApplication::sendEvent(window, &press);
    if (guard) {
        QKeyEvent release(QEvent::KeyRelease, combination.key(), combination.keyboardModifiers(), QString(),
                          autoRepeat);
        QCoreApplication::sendEvent(guard, &release);
    }
    Q_EMIT keyDelivered(key, autoRepeat);
}

ControllerFocusNavigator::Direction ControllerFocusNavigator::directionOf(const GameControllerReading &reading,
                                                                         Direction held)
{
    if (reading.dpadUp)
        return Direction::up;
    if (reading.dpadDown)
        return Direction::down;
    if (reading.dpadLeft)
        return Direction::left;
    if (reading.dpadRight)
        return Direction::right;
    const float x = std::isfinite(reading.leftStickX) ? reading.leftStickX : 0.0F;
    const float y = std::isfinite(reading.leftStickY) ? reading.leftStickY : 0.0F;
    const Direction toward = std::fabs(x) > std::fabs(y) ? (x > 0 ? Direction::right : Direction::left)
                                                         : (y > 0 ? Direction::up : Direction::down);
    const float reach = std::max(std::fabs(x), std::fabs(y));
    if (reach >= stickThreshold)
        return toward;
    if (reach >= stickReleaseThreshold && toward == held)
        return held;
    return Direction::none;
}

int ControllerFocusNavigator::keyOf(Direction direction)
{
    switch (direction) {
    case Direction::up:
        return Qt::Key_Up;
    case Direction::down:
        return Qt::Key_Down;
    case Direction::left:
        return Qt::Key_Left;
    case Direction::right:
        return Qt::Key_Right;
    case Direction::none:
        break;
    }
    return 0;
}

} // namespace veltrana
