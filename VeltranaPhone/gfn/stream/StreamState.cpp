/*
 * Builds the stream states that carry a payload and names every state for the logs. Each factory
 * sets the case through the private constructor and then fills the one field that case owns; the
 * other keeps its default, which equality relies on.
 */
#include "VeltranaPhone/gfn/stream/StreamState.h"

namespace veltrana {

StreamState StreamState::reconnecting(int attempt)
{
    StreamState state(Case::reconnecting);
    state.m_attempt = attempt;
    return state;
}

StreamState StreamState::disconnected(QString reason)
{
    StreamState state(Case::disconnected);
    state.m_text = std::move(reason);
    return state;
}

StreamState StreamState::failed(QString message)
{
    StreamState state(Case::failed);
    state.m_text = std::move(message);
    return state;
}

QString StreamState::caseName() const
{
    switch (m_case) {
    case Case::idle:
        return QStringLiteral("idle");
    case Case::connecting:
        return QStringLiteral("connecting");
    case Case::streaming:
        return QStringLiteral("streaming");
    case Case::reconnecting:
        return QStringLiteral("reconnecting");
    case Case::disconnected:
        return QStringLiteral("disconnected");
    case Case::failed:
        return QStringLiteral("failed");
    case Case::sessionEnded:
        return QStringLiteral("sessionEnded");
    }
    // Reached only by a value outside the enumerators. Without a default label, compilers can warn
    // about an enumerator left out above.
    return QStringLiteral("unknown");
}

} // namespace veltrana
