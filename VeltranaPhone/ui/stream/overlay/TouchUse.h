#pragma once

#include <QObject>

namespace veltrana {

// Whether the player uses touch on this machine: a touchscreen is attached, or a touch has
// reached one of the app's windows. A desktop driven by mouse and keyboard alone never gets the
// on-screen controller over its game; a handheld does, and so does a laptop once it is touched.
class TouchUse final : public QObject
{
    Q_OBJECT

public:
    explicit TouchUse(bool inUse, QObject *parent = nullptr);

    // The application's own: it starts from the attached input devices and watches every event
    // of the application for a first touch.
    static TouchUse &shared();

    [[nodiscard]] bool inUse() const { return m_inUse; }
    void noteTouch();

Q_SIGNALS:
    void inUseChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool m_inUse;
};

} // namespace veltrana
