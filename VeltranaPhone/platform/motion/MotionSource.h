#pragma once

#include <chrono>
#include <functional>
#include <optional>

namespace veltrana {

// One device-motion sample in the device's axes (x right, y up along the screen, z out of the
// screen towards the player).
struct MotionReading
{
    double timestamp = 0; // seconds on a steady clock
    double rotationRate[3] = {0, 0, 0}; // radians per second, counter-clockwise about each axis
    double gravity[3] = {0, 0, 0};      // in g, pointing towards the earth
};

// Device motion (gyroscope and gravity) for gyro aiming. Many machines have none: that is the
// normal case, not an error. Used from one thread; the handler runs on it.
class MotionSource
{
public:
    // A sample, or none for an error report.
    using Handler = std::function<void(const std::optional<MotionReading> &)>;

    virtual ~MotionSource();

    [[nodiscard]] virtual bool isAvailable() const = 0;
    [[nodiscard]] virtual bool isActive() const = 0;
    // Delivers samples about every `interval` until stop(). Does nothing while already active or
    // when no device offers motion.
    virtual void start(std::chrono::microseconds interval, Handler handler) = 0;
    virtual void stop() = 0;
};

} // namespace veltrana
