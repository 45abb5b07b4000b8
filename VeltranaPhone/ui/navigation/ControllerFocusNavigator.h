#pragma once

#include "VeltranaPhone/platform/gamepad/ControllerGestureClaim.h"
#include "VeltranaPhone/platform/gamepad/GameControllerHub.h"
#include "VeltranaPhone/ui/navigation/UIControllerNavigationCoordinator.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

class QFileSystemWatcher;
class QWindow;

namespace veltrana {

struct ControllerFocusTiming
{
    // How often the pump runs where it must poll, and the shortest time between two pumps.
    std::chrono::milliseconds pumpInterval{16};
    // Held like a keyboard key: one move, a pause, then steady moves.
    std::chrono::milliseconds repeatDelay{400};
    std::chrono::milliseconds repeatInterval{110};
    // How long the pump runs after the system's input devices change, for the new one to be
    // recognised as a controller (or not).
    std::chrono::milliseconds arrivalWindow{3000};
    // Where no folder can be watched for devices, one pump this often finds a new controller.
    std::chrono::milliseconds unwatchedProbeInterval{2000};
};

// Turns controller input into the keys every screen already answers: d-pad or left stick to the
// arrow keys (repeating while held), A to Return, B to Escape, the menu button to Menu, the
// shoulder buttons to Ctrl+Shift+Tab and Ctrl+Tab (the previous and next tab), delivered to the
// focused window. It listens only while no stream runs and nothing has claimed the
// controller; meanwhile it holds no hub at all, so the stream's own input reads every event.
// With no controller attached it pumps nothing: a change in the folder of input devices opens a
// short window of pumping in which SDL takes in a new controller. With one attached it pumps when
// the hub wakes it (input on the controller's device) and on a timer only while a direction is
// held, for the repeat; a hub that cannot wake it is pumped on the timer all along.
class ControllerFocusNavigator : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool listening READ isListening NOTIFY listeningChanged)

public:
    using HubFactory = std::function<std::shared_ptr<GameControllerHub>()>;
    using WindowSource = std::function<QWindow *()>;

    using Timing = ControllerFocusTiming;

    // Without a factory SDL's controllers are used; without a window source the keys go to
    // QGuiApplication::focusWindow(). The app passes ControllerGestureClaim::shared().
    ControllerFocusNavigator(UIControllerNavigationCoordinator *coordinator, ControllerGestureClaim *claim,
                             HubFactory makeHub = {}, Timing timing = Timing{}, QObject *parent = nullptr);
    ~ControllerFocusNavigator() override;

    void setWindowSource(WindowSource source) { m_windowSource = std::move(source); }
    [[nodiscard]] bool isListening() const { return m_hub != nullptr; }
    // Whether the pump runs on its timer: while listening with a controller attached that its hub
    // cannot wake for or that holds a direction, or in an arrival window.
    [[nodiscard]] bool isPumping() const { return m_pumpTimer.isActive(); }
    // The folder whose changes announce a device (the system's input devices unless a test
    // gives its own), or while it does not exist the nearest folder that would hold it; an empty
    // path, or a folder that cannot be watched, leaves a slow probe to find new controllers.
    void watchDeviceFolder(const QString &path);
    // A device may have come: pump for the arrival window.
    void noteDevicesChanged();

Q_SIGNALS:
    void listeningChanged(bool listening);
    // Every key this navigator delivered, for logs and tests: the key and its modifiers, combined
    // as QKeyCombination::toCombined() gives them.
    void keyDelivered(int key, bool autoRepeat);
    // A controller of this kind pressed something that becomes a key (for the hints bar).
    void controllerUsed(veltrana::GameControllerKind kind);

private:
    enum class Direction { none, up, down, left, right };
    struct PadState
    {
        bool a = false;
        bool b = false;
        bool menu = false;
        bool leftShoulder = false;
        bool rightShoulder = false;
        Direction direction = Direction::none;
        // A direction already held when listening began moves nothing until it is let go.
        bool directionArmed = true;
        qint64 nextRepeatAt = 0;
    };

    void update();
    void startListening();
    void stopListening();
    void seed(const std::shared_ptr<GameController> &controller);
    void onValueChanged(const std::shared_ptr<GameController> &controller);
    void tick();
    void onWake();
    [[nodiscard]] bool anyDirectionHeld() const;
    void updatePumping();
    void deliver(int key, bool autoRepeat);
    // `held` is the direction the pad points now, for the stick's release point.
    [[nodiscard]] static Direction directionOf(const GameControllerReading &reading, Direction held);
    [[nodiscard]] static int keyOf(Direction direction);

    QPointer<UIControllerNavigationCoordinator> m_coordinator;
    QPointer<ControllerGestureClaim> m_claim;
    HubFactory m_makeHub;
    Timing m_timing;
    WindowSource m_windowSource;
    std::shared_ptr<GameControllerHub> m_hub;
    std::map<GameController *, PadState> m_pads;
    std::vector<std::pair<int, bool>> m_pending;
    QTimer m_pumpTimer;
    QTimer m_probeTimer;
    QTimer m_wakeTimer;
    qint64 m_lastTickAt = -1;
    QElapsedTimer m_clock;
    qint64 m_arrivalWindowEndsAt = -1;
    std::unique_ptr<QFileSystemWatcher> m_deviceWatch;
};

} // namespace veltrana
