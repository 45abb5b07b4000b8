#pragma once

#include "VeltranaPhone/platform/motion/GravityFilter.h"
#include "VeltranaPhone/platform/motion/MotionSource.h"

#include <SDL.h>

#include <memory>

class QTimer;

namespace veltrana {

// Motion from the gyroscope and accelerometer of an attached controller or handheld (SDL2's
// controller sensors). Samples are read on a timer of the thread that calls start(); the first
// attached controller with both sensors is used. Construction initialises SDL's game controller
// subsystem (throws GamepadError when that fails).
class SDLMotionSource final : public MotionSource
{
public:
    // Who updates SDL's controllers: this source on its own timer, or the stream's input queue,
    // which pumps SDL once per sampler tick and whose events a second pump would race for; the
    // sensors' values are then only read here, under SDL's joystick lock.
    enum class Updates { own, byInputQueue };

    explicit SDLMotionSource(Updates updates = Updates::own);
    ~SDLMotionSource() override;
    SDLMotionSource(const SDLMotionSource &) = delete;
    SDLMotionSource &operator=(const SDLMotionSource &) = delete;

    [[nodiscard]] bool isAvailable() const override;
    [[nodiscard]] bool isActive() const override { return m_controller != nullptr; }
    void start(std::chrono::microseconds interval, Handler handler) override;
    void stop() override;

private:
    void poll();

    void update() const;

    Updates m_updates;
    Handler m_handler;
    SDL_GameController *m_controller = nullptr;
    std::unique_ptr<QTimer> m_timer;
    GravityFilter m_gravity;
    Uint64 m_lastSensorTimestamp = 0;
};

} // namespace veltrana

namespace veltrana {

// The motion source the app uses: controller sensors, with SDL's controller support started when
// the source is first asked (a stream's touch controls), not with the app. When that support
// cannot start, the source is never available: gyro aiming then never runs; nothing else changes.
[[nodiscard]] std::unique_ptr<MotionSource> makeControllerMotionSource(
    SDLMotionSource::Updates updates = SDLMotionSource::Updates::own);

} // namespace veltrana
