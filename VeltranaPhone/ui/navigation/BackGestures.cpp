#include "BackGestures.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QWindow>

namespace veltrana {

namespace {

bool isBackKey(const QKeyEvent &key)
{
    if (key.key() == Qt::Key_Back)
        return true;
    // Keypad modifiers come with the arrow keys on some keyboards; only Alt counts as the gesture.
    const Qt::KeyboardModifiers modifiers = key.modifiers() & ~Qt::KeypadModifier;
    return key.key() == Qt::Key_Left && modifiers == Qt::AltModifier;
}

} // namespace

BackGestures::BackGestures(QWindow *window) : QObject(window), m_window(window)
{
    window->installEventFilter(this);
}

bool BackGestures::isBackPress(const QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        return static_cast<const QMouseEvent *>(event)->button() == Qt::BackButton;
    case QEvent::KeyPress:
        return isBackKey(*static_cast<const QKeyEvent *>(event));
    default:
        return false;
    }
}

bool BackGestures::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_window)
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
        // The press goes back; its release and the second press of a double click are the same
        // gesture's and reach nothing, so no item sees half of it.
        if (static_cast<QMouseEvent *>(event)->button() != Qt::BackButton)
            return false;
        break;
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
        if (!isBackKey(*static_cast<QKeyEvent *>(event)))
            return false;
        break;
    default:
        return false;
    }
    if (isBackPress(event)) {
        const bool autoRepeat = event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->isAutoRepeat();
        QPointer<QWindow> window(m_window);
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier, QString(), autoRepeat);
        QCoreApplication::sendEvent(window, &press);
        if (window) {
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier, QString(), autoRepeat);
            QCoreApplication::sendEvent(window, &release);
        }
    }
    event->accept();
    return true;
}

} // namespace veltrana
