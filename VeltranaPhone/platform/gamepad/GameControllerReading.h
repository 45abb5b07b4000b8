#pragma once

namespace veltrana {

// One read of every element of an extended gamepad, in device-neutral units: sticks -1...1 with
// up and right positive, triggers 0...1. Devices may report anything, including NaN; consumers
// sanitise before converting.
struct GameControllerReading
{
    bool dpadUp = false;
    bool dpadDown = false;
    bool dpadLeft = false;
    bool dpadRight = false;
    bool a = false;
    bool b = false;
    bool x = false;
    bool y = false;
    bool menu = false;
    bool options = false;
    bool leftShoulder = false;
    bool rightShoulder = false;
    bool leftThumb = false;
    bool rightThumb = false;
    float leftStickX = 0;
    float leftStickY = 0;
    float rightStickX = 0;
    float rightStickY = 0;
    float leftTrigger = 0;
    float rightTrigger = 0;
};

enum class GameControllerKind { standard, dualShock, dualSense };

} // namespace veltrana
