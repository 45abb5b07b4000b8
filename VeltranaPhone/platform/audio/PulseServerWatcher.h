#pragma once

#include <QString>

#include <functional>
#include <memory>

namespace veltrana {

// Follows the sound server's default sink and source and its device list over the PulseAudio
// protocol (PipeWire serves it too). Qt Multimedia 6.4 neither reports a changed default device
// nor always announces added ones, and route recovery needs both.
class PulseServerWatcher
{
public:
    struct Defaults
    {
        QString sink;
        QString source;
    };
    // Called on the watcher's own thread after every change, and once when connected.
    using ChangeHandler = std::function<void(Defaults)>;

    explicit PulseServerWatcher(ChangeHandler handler);
    ~PulseServerWatcher();
    PulseServerWatcher(const PulseServerWatcher &) = delete;
    PulseServerWatcher &operator=(const PulseServerWatcher &) = delete;

    // False when no sound server could be reached; the watcher then stays silent.
    [[nodiscard]] bool isConnected() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace veltrana
