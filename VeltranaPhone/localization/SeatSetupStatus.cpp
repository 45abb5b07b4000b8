/*
 * Turns a numeric session start stage into a text key and passes that key to localizedString;
 * negative and unlisted stages take the default branch, so every int has a key.
 */
#include "VeltranaPhone/localization/SeatSetupStatus.h"

#include "VeltranaPhone/localization/Localization.h"

namespace veltrana {

QString seatSetupStatusKey(int stage)
{
    switch (stage) {
    case 0:
        return QStringLiteral("connecting_to_server");
    case 1:
        return QStringLiteral("in_queue");
    case 2:
        return QStringLiteral("preparing_game");
    case 3:
        return QStringLiteral("waiting_for_storage");
    default:
        return QStringLiteral("previous_session_cleanup");
    }
}

QString seatSetupStatusText(int stage)
{
    return localizedString(seatSetupStatusKey(stage));
}

} // namespace veltrana
