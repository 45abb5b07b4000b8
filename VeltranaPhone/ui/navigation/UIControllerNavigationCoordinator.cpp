/*
 * Keeps a stack of contexts keyed by id and derives the active mode from its last entry, or tabs
 * when it is empty. Pushes and pops both end in applyTopContext, and setActiveMode emits only on a
 * real change.
 */
#include "VeltranaPhone/ui/navigation/UIControllerNavigationCoordinator.h"

#include <algorithm>

namespace veltrana {

UIControllerNavigationCoordinator::UIControllerNavigationCoordinator(QObject *parent) : QObject(parent) {}

UIControllerNavigationCoordinator::~UIControllerNavigationCoordinator()
{
    if (!m_tornDown)
        tearDown();
}

void UIControllerNavigationCoordinator::setActiveMode(Mode mode)
{
    if (m_activeMode == mode)
        return;
    m_activeMode = mode;
    Q_EMIT activeModeChanged(mode);
}

void UIControllerNavigationCoordinator::pushContext(const QUuid &id, Mode mode)
{
    Context context{id, mode, Actions{}};
    const auto it = std::find_if(m_contexts.begin(), m_contexts.end(), [&](const Context &c) { return c.id == id; });
    // A replaced entry keeps its place: with A below B, pushing A again changes A's mode but B
    // still decides the active one.
    if (it != m_contexts.end())
        *it = std::move(context);
    else
        m_contexts.push_back(std::move(context));
    applyTopContext();
}

void UIControllerNavigationCoordinator::popContext(const QUuid &id)
{
    const auto removed = std::erase_if(m_contexts, [&](const Context &c) { return c.id == id; });
    // An unknown id changes nothing, so a mode set directly through setActiveMode survives it.
    if (removed == 0)
        return;
    applyTopContext();
}

void UIControllerNavigationCoordinator::applyTopContext()
{
    setActiveMode(m_contexts.empty() ? Mode::tabs : m_contexts.back().mode);
}

void UIControllerNavigationCoordinator::tearDown()
{
    m_tornDown = true;
    m_contexts.clear();
    m_rootActions = Actions{};
    setActiveMode(Mode::tabs);
}

} // namespace veltrana
