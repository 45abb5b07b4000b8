/*
 * Polls a game controller's gyroscope and accelerometer on a Qt timer and hands each new sample to
 * a handler, with gravity derived from the acceleration. start() opens a controller, enables both
 * sensors and starts the timer; poll() then reads, filters and delivers until stop() or a detached
 * pad ends it. The open controller is also the mark of an active source. The factory returns a
 * wrapper that puts off building the SDL source until availability or a start is asked for.
 */
#include "VeltranaPhone/platform/motion/SDLMotionSource.h"

#include "VeltranaPhone/core/Logging.h"
#include "VeltranaPhone/platform/gamepad/GamepadError.h"

#include <QTimer>

#include <chrono>

namespace veltrana {

namespace {

bool hasMotion(SDL_GameController *controller)
{
    return SDL_GameControllerHasSensor(controller, SDL_SENSOR_GYRO)
        && SDL_GameControllerHasSensor(controller, SDL_SENSOR_ACCEL);
}

// The first controller with both sensors, opened (SDL counts opens, so a pad the input hub holds
// too stays open for it).
SDL_GameController *openMotionController()
{
    for (int i = 0; i < SDL_NumJoysticks(); ++i) {
        // The index runs over all joysticks, and only those SDL has a controller mapping for can
        // be opened as one.
        if (!SDL_IsGameController(i))
            continue;
        SDL_GameController *controller = SDL_GameControllerOpen(i);
        if (!controller)
            continue;
        if (hasMotion(controller))
            return controller;
        // Balances the open above, or the rejected pad would keep a count that nobody releases.
        SDL_GameControllerClose(controller);
    }
    return nullptr;
}

double steadySeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace

SDLMotionSource::SDLMotionSource(Updates updates) : m_updates(updates)
{
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0)
        throw GamepadError(GamepadError::Kind::subsystemUnavailable, QString::fromUtf8(SDL_GetError()));
    // Samples are read directly; sensor events would only pile up in SDL's queue.
    SDL_EventState(SDL_CONTROLLERSENSORUPDATE, SDL_IGNORE);
}

SDLMotionSource::~SDLMotionSource()
{
    // The controller has to be closed while the subsystem it belongs to is still up.
    stop();
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
}

bool SDLMotionSource::isAvailable() const
{
    if (m_controller)
        return true;
    update();
    SDL_GameController *controller = openMotionController();
    if (!controller)
        return false;
    // The probe leaves m_controller alone, so asking never makes the source active.
    SDL_GameControllerClose(controller);
    return true;
}

void SDLMotionSource::start(std::chrono::microseconds interval, Handler handler)
{
    // A second start() keeps the running handler and interval; changing them takes a stop() first.
    if (m_controller)
        return;
    update();
    m_controller = openMotionController();
    if (!m_controller)
        return;
    if (SDL_GameControllerSetSensorEnabled(m_controller, SDL_SENSOR_GYRO, SDL_TRUE) != 0
        || SDL_GameControllerSetSensorEnabled(m_controller, SDL_SENSOR_ACCEL, SDL_TRUE) != 0) {
        qCWarning(lcInput).noquote() << "[Input] could not enable controller motion sensors:" << SDL_GetError();
        SDL_GameControllerClose(m_controller);
        // Null again, so isActive() stays false and a later start() can try afresh.
        m_controller = nullptr;
        return;
    }
    m_handler = std::move(handler);
    // Both values belong to the previous run: an old average would bend the first gravity readings
    // towards how that pad was held.
    m_gravity.reset();
    m_lastSensorTimestamp = 0;
    m_timer = std::make_unique<QTimer>();
    m_timer->setTimerType(Qt::PreciseTimer);
    // Whole milliseconds, rounded down: 16667 µs gives 16 ms. 500 µs would give 0, which makes a
    // QTimer fire on every pass of the event loop, so 1 ms is the floor.
    m_timer->setInterval(std::chrono::duration_cast<std::chrono::milliseconds>(interval).count() > 0
                             ? std::chrono::duration_cast<std::chrono::milliseconds>(interval)
                             : std::chrono::milliseconds(1));
    QObject::connect(m_timer.get(), &QTimer::timeout, [this] { poll(); });
    m_timer->start();
}

void SDLMotionSource::stop()
{
    m_timer.reset();
    m_handler = nullptr;
    if (m_controller) {
        SDL_GameControllerSetSensorEnabled(m_controller, SDL_SENSOR_GYRO, SDL_FALSE);
        SDL_GameControllerSetSensorEnabled(m_controller, SDL_SENSOR_ACCEL, SDL_FALSE);
        SDL_GameControllerClose(m_controller);
        m_controller = nullptr;
    }
}

void SDLMotionSource::update() const
{
    if (m_updates == Updates::own)
        SDL_GameControllerUpdate();
}

void SDLMotionSource::poll()
{
    update();
    if (!m_controller)
        return;
    if (!SDL_GameControllerGetAttached(m_controller)) {
        // The pad went away: report it once and stop, as a device that lost its sensors would.
        const Handler handler = m_handler;
        // Clears m_handler, hence the copy, and runs before the report so that the handler finds
        // the source inactive.
        stop();
        if (handler)
            handler(std::nullopt);
        return;
    }
    float gyro[3] = {0, 0, 0};
    float accel[3] = {0, 0, 0};
    Uint64 gyroTime = 0;
    Uint64 accelTime = 0;
    if (SDL_GameControllerGetSensorDataWithTimestamp(m_controller, SDL_SENSOR_GYRO, &gyroTime, gyro, 3) != 0
        || SDL_GameControllerGetSensorDataWithTimestamp(m_controller, SDL_SENSOR_ACCEL, &accelTime, accel, 3) != 0) {
        // A failed read leaves the timer running: the next tick tries again and may report again.
        if (m_handler)
            m_handler(std::nullopt);
        return;
    }
    // Nothing new since the last tick: a repeated sample would count its time twice.
    if (gyroTime != 0 && gyroTime == m_lastSensorTimestamp)
        return;
    // Only the gyroscope's time is compared. Without timestamps it is 0, and every tick counts as
    // new.
    m_lastSensorTimestamp = gyroTime;

    MotionReading reading;
    // SDL gives microseconds, so 2500000 becomes 2.5 s.
    reading.timestamp = gyroTime != 0 ? double(gyroTime) / 1e6 : steadySeconds();
    const double acceleration[3] = {accel[0], accel[1], accel[2]};
    // Comes after the repeat check because each call moves the average by a fixed share, however
    // little time has passed.
    m_gravity.add(acceleration, reading.gravity);
    for (int i = 0; i < 3; ++i)
        reading.rotationRate[i] = gyro[i];
    if (m_handler)
        m_handler(reading);
}

} // namespace veltrana

namespace veltrana {

namespace {

class MotionSourceOnFirstUse final : public MotionSource
{
public:
    explicit MotionSourceOnFirstUse(SDLMotionSource::Updates updates) : m_updates(updates) {}

    bool isAvailable() const override
    {
        const MotionSource *source = opened();
        return source && source->isAvailable();
    }
    // Asks only a source that already exists, so this query never starts SDL's controller support.
    bool isActive() const override { return m_source && m_source->isActive(); }
    void start(std::chrono::microseconds interval, Handler handler) override
    {
        if (MotionSource *source = opened())
            source->start(interval, std::move(handler));
    }
    void stop() override
    {
        if (m_source)
            m_source->stop();
    }

private:
    MotionSource *opened() const
    {
        if (!m_tried) {
            // Set before the attempt, so a failure is final: later calls return null without
            // another try or another warning.
            m_tried = true;
            try {
                m_source = std::make_unique<SDLMotionSource>(m_updates);
            } catch (const GamepadError &error) {
                qCWarning(lcInput).noquote() << "[Input] no controller motion:" << error.detail();
            }
        }
        return m_source.get();
    }

    SDLMotionSource::Updates m_updates;
    // Mutable because the const isAvailable() may be the call that builds the source.
    mutable bool m_tried = false;
    mutable std::unique_ptr<SDLMotionSource> m_source;
};

} // namespace

std::unique_ptr<MotionSource> makeControllerMotionSource(SDLMotionSource::Updates updates)
{
    return std::make_unique<MotionSourceOnFirstUse>(updates);
}

} // namespace veltrana
