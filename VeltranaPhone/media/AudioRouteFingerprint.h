#pragma once

#include "VeltranaPhone/platform/audio/AudioSession.h"

#include <QString>

#include <vector>

namespace veltrana {

// The audio session at one moment, as route recovery compares it: a graph built for one
// fingerprint is current while the session still shows the same one.
struct AudioRouteFingerprint
{
    struct Port
    {
        QString type;
        QString uid;
        int channels = 0;
        bool operator==(const Port &) const = default;
    };

    QString category;
    QString mode;
    int sampleRate = 0;
    int inputChannels = 0;
    int outputChannels = 0;
    int ioBufferMicroseconds = 0;
    int inputLatencyMicroseconds = 0;
    int outputLatencyMicroseconds = 0;
    std::vector<Port> inputs;
    std::vector<Port> outputs;

    explicit AudioRouteFingerprint(const AudioSession &session);

    bool operator==(const AudioRouteFingerprint &) const = default;
    // Differs at most in buffer duration, latencies and outputs.
    [[nodiscard]] bool isSimilar(const AudioRouteFingerprint &other) const;
    [[nodiscard]] QString summary() const;
};

} // namespace veltrana
