#pragma once

#include <QObject>

class QWindow;

namespace veltrana {

// The desktop's own ways of going back — the mouse's back button, Alt+Left and a keyboard's Back
// key — arrive at a window as the Escape that its screens already answer, as a game controller's
// B does, so every page that Escape leaves is left by each of them too.
class BackGestures : public QObject
{
public:
    // Watches the window's input for as long as the window lives.
    explicit BackGestures(QWindow *window);

    // Whether the event is one of the back gestures (its press; the matching release is
    // swallowed without counting).
    [[nodiscard]] static bool isBackPress(const QEvent *event);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWindow *m_window;
};

} // namespace veltrana
