#pragma once

#include <memory>
#include <optional>

namespace veltrana {

// How long this process's audio takes through the sound server (PulseAudio, or PipeWire serving
// its protocol): for playback, from the hand-over to the server until it leaves the output
// device; for capture, from the input device until it reaches us. Qt Multimedia 6.4 keeps its
// streams' latencies to itself, so the server is asked about our streams by process id.
// Answers come on the server's own thread; readers get the latest and ask for a fresh one.
class PulseStreamLatency
{
public:
    PulseStreamLatency();
    ~PulseStreamLatency();
    PulseStreamLatency(const PulseStreamLatency &) = delete;
    PulseStreamLatency &operator=(const PulseStreamLatency &) = delete;

    // Asks the server again without waiting; any thread.
    void refresh();
    // The latest answers, in seconds; none until the server answered, or while this process has
    // no stream of that direction (a playback latency then is the default sink's own).
    [[nodiscard]] std::optional<double> playbackSeconds() const;
    [[nodiscard]] std::optional<double> captureSeconds() const;

    struct State;

private:
    std::unique_ptr<State> m_state;
};

} // namespace veltrana
