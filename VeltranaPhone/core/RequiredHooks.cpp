/*
 * Turns a list of empty hooks into an exception whose text joins their names with commas; an empty
 * list passes silently.
 */
#include "VeltranaPhone/core/RequiredHooks.h"

namespace veltrana {

MissingHookError::MissingHookError(QStringList hooks)
    : std::logic_error(QStringLiteral("required hook left unset: %1").arg(hooks.join(QStringLiteral(", "))).toStdString()),
      m_hooks(std::move(hooks))
{
}

void RequiredHooks::check() const
{
    if (!m_missing.isEmpty())
        throw MissingHookError(m_missing);
}

} // namespace veltrana
