/*
 * Keeps callbacks in a mutex-guarded table under random identifiers, so that a finished operation
 * can withdraw its own and the rest can be called together.
 */
#include "VeltranaPhone/xbox/catalog/XboxCatalogClient.h"

namespace veltrana::xbox {

QUuid XboxCloudCatalogCancellationState::add(std::function<void()> cancel)
{
    const QUuid identifier = QUuid::createUuid();
    const std::lock_guard lock(m_mutex);
    m_cancellations.insert(identifier, std::move(cancel));
    return identifier;
}

void XboxCloudCatalogCancellationState::remove(const QUuid &identifier)
{
    const std::lock_guard lock(m_mutex);
    m_cancellations.remove(identifier);
}

void XboxCloudCatalogCancellationState::cancelAll()
{
    QHash<QUuid, std::function<void()>> taken;
    {
        const std::lock_guard lock(m_mutex);
        taken.swap(m_cancellations);
    }
    // These callbacks are already out of the table: a remove arriving now no longer stops one, and
    // one added meanwhile waits for the next cancelAll.
    for (const auto &cancel : std::as_const(taken))
        cancel();
}

qsizetype XboxCloudCatalogCancellationState::count() const
{
    const std::lock_guard lock(m_mutex);
    return m_cancellations.size();
}

} // namespace veltrana::xbox
