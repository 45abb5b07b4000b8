#pragma once

#include <QObject>
#include <QTimer>

namespace veltrana {

// Whether a physical game controller with a full (extended) layout is attached, with a signal
// when that may have changed.
class ControllerPresence : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    [[nodiscard]] virtual bool hasExtendedController() const = 0;

Q_SIGNALS:
    void controllersChanged();
};

// SDL2's device list, looked at four times a second on the main thread. SDL's event pump belongs
// to the input sender's queue while a stream runs, so this never pumps events itself: it reads
// the device list, which SDL keeps under its own joystick lock.
class SDLControllerPresence : public ControllerPresence
{
    Q_OBJECT

public:
    static constexpr int pollIntervalMs = 250;

    explicit SDLControllerPresence(QObject *parent = nullptr);
    ~SDLControllerPresence() override;

    [[nodiscard]] bool hasExtendedController() const override { return m_count > 0; }
    // Reads the device list now; the timer calls it.
    void poll();

private:
    bool m_initialised = false;
    int m_count = 0;
    QTimer m_timer;
};

} // namespace veltrana
