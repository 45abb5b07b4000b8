/*
 * Keeps a visibility flag that signals only real changes, and releases the watches behind it in
 * one repeatable teardown.
 */
#include "VeltranaPhone/ui/shell/TabShellState.h"

namespace veltrana {

void VeltranaNativeTabBarState::setVisible(bool visible)
{
    if (m_isVisible == visible)
        return;
    m_isVisible = visible;
    Q_EMIT isVisibleChanged();
}

void VeltranaNativeTabBarState::teardown()
{
    if (m_focusObserver)
        QObject::disconnect(m_focusObserver);
    m_focusObserver = {};
    if (m_visibilitySampling)
        m_visibilitySampling->cancel();
    m_visibilitySampling.reset();
    m_nativeTabItemView = nullptr;
    // Comes last, so a slot reacting to the signal finds the watches already gone.
    setVisible(true);
}

} // namespace veltrana
