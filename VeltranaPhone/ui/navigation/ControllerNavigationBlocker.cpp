/*
 * Keeps at most one entry on a coordinator's stack, matching the active flag, the mode and the
 * coordinator as they change. The setters store and announce a value, then sync() compares where
 * the entry should be with m_pushedOn, where it is now. Nothing is pushed before
 * componentComplete.
 */
#include "VeltranaPhone/ui/navigation/ControllerNavigationBlocker.h"

#include <QMetaEnum>

namespace veltrana {

ControllerNavigationBlocker::ControllerNavigationBlocker(QObject *parent) : QObject(parent) {}

ControllerNavigationBlocker::~ControllerNavigationBlocker()
{
    // m_pushedOn is a QPointer, so it is null here if the coordinator was destroyed first.
    if (m_pushedOn)
        m_pushedOn->popContext(m_contextID);
}

void ControllerNavigationBlocker::setCoordinator(UIControllerNavigationCoordinator *coordinator)
{
    if (m_coordinator == coordinator)
        return;
    m_coordinator = coordinator;
    Q_EMIT coordinatorChanged();
    sync();
}

void ControllerNavigationBlocker::setMode(UIControllerNavigationCoordinator::Mode mode)
{
    if (m_mode == mode)
        return;
    m_mode = mode;
    Q_EMIT modeChanged();
    // A mode change while shown updates the entry in place.
    if (m_pushedOn)
        m_pushedOn->pushContext(m_contextID, m_mode);
}

QString ControllerNavigationBlocker::modeName() const
{
    return QString::fromLatin1(QMetaEnum::fromType<UIControllerNavigationCoordinator::Mode>().valueToKey(int(m_mode)));
}

void ControllerNavigationBlocker::setModeName(const QString &name)
{
    bool known = false;
    const int value = QMetaEnum::fromType<UIControllerNavigationCoordinator::Mode>().keyToValue(name.toLatin1().constData(), &known);
    // An unknown name leaves the current mode as it was.
    if (!known) {
        qWarning("ControllerNavigationBlocker: no navigation mode named %s", qPrintable(name));
        return;
    }
    setMode(UIControllerNavigationCoordinator::Mode(value));
}

void ControllerNavigationBlocker::setActive(bool active)
{
    if (m_active == active)
        return;
    m_active = active;
    Q_EMIT activeChanged();
    sync();
}

void ControllerNavigationBlocker::componentComplete()
{
    m_complete = true;
    sync();
}

void ControllerNavigationBlocker::sync()
{
    // QML sets properties one by one; waiting avoids pushing an entry with the default mode before
    // the real one is assigned.
    if (!m_complete)
        return;
    UIControllerNavigationCoordinator *wanted = m_active ? m_coordinator.data() : nullptr;
    // The old coordinator loses the entry before the new one gets it, so the context is never on
    // two stacks.
    if (m_pushedOn && m_pushedOn != wanted)
        m_pushedOn->popContext(m_contextID);
    if (wanted && m_pushedOn != wanted)
        wanted->pushContext(m_contextID, m_mode);
    m_pushedOn = wanted;
}

} // namespace veltrana
