/*
 * Builds membership errors through two factories, each pairing a kind with the display text that
 * goes to the Error base.
 */
#include "VeltranaPhone/gfn/session/MESError.h"

namespace veltrana {

MESError::MESError(Kind kind, QString message, QString text)
    : Error(std::move(text)), m_kind(kind), m_message(std::move(message))
{
}

MESError MESError::fetchFailed(QString message)
{
    // Built before the return because message is moved away there.
    QString text = QStringLiteral("Subscription fetch failed: ") + message;
    return MESError(Kind::fetchFailed, std::move(message), std::move(text));
}

MESError MESError::invalidURL()
{
    return MESError(Kind::invalidURL, {}, QStringLiteral("Failed to build MES request URL."));
}

} // namespace veltrana
