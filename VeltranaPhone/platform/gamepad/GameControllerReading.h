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
    // The click of a DualSense or DualShock touchpad.
    bool touchpadButton = false;
    // The first finger on the touchpad, -1...1 with up and right positive like the sticks; 0, 0
    // while nothing touches it.
    float touchpadX = 0;
    float touchpadY = 0;
    // A micro gamepad's d-pad as axes, -1...1 with up and right positive; with absolute values
    // (a touch surface) 0, 0 while nothing touches it.
    float dpadX = 0;
    float dpadY = 0;
};

enum class GameControllerKind { standard, dualShock, dualSense };

// What a controller offers: a full pad, or only a d-pad (or touch surface) with A and X, like a
// media remote. A micro gamepad reads only the d-pad, dpadX/dpadY, a and x.
enum class GameControllerProfile { extended, micro };

} // namespace veltrana
