/*
 * Counts claims per controller and signals only when a controller enters or leaves the claimed
 * set: two claims followed by two releases emit twice, on the first claim and on the last release.
 */
#include "VeltranaPhone/platform/gamepad/ControllerGestureClaim.h"

namespace veltrana {

ControllerGestureClaim &ControllerGestureClaim::shared()
{
    static ControllerGestureClaim instance;
    return instance;
}

void ControllerGestureClaim::claim(const GameController *controller)
{
    // A missing key starts at 0, so the first claim yields 1.
    if (++m_claims[controller] == 1)
        Q_EMIT claimsChanged();
}

void ControllerGestureClaim::release(const GameController *controller)
{
    const auto found = m_claims.find(controller);
    if (found == m_claims.end())
        return;
    if (--found->second > 0)
        return;
    m_claims.erase(found);
    Q_EMIT claimsChanged();
}

} // namespace veltrana
