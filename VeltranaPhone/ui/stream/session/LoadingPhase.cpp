/*
 * Turns the phase of a session start into the translated line on the loading screen. The preparing
 * phase alone looks at the session: its set-up step goes through seatSetupStage to pick the text,
 * and a missing session counts as a missing step.
 */
#include "VeltranaPhone/ui/stream/session/LoadingPhase.h"

#include "VeltranaPhone/localization/Localization.h"
#include "VeltranaPhone/localization/SeatSetupStatus.h"

#include <QLocale>

namespace veltrana {

int seatSetupStage(std::optional<qint64> step)
{
    if (!step)
        return 2;
    switch (*step) {
    case 0: return 0;
    case 1: return 1;
    case 2:
    case 3:
    case 4: return 2;
    // Steps 5 and 6 cross over on their way to a stage, so the step cannot be passed through or
    // clamped instead.
    case 5: return 4;
    case 6: return 3;
    default: return 2;
    }
}

QString loadingPhaseText(const LoadingPhase &phase, const std::optional<SessionInfo> &createdSession)
{
    switch (phase.kind) {
    case LoadingPhase::Kind::inQueue:
        // Tests for presence, so a position of 0 is still shown as a number.
        if (phase.queuePosition)
            return localizedString(QStringLiteral("in_queue_position"))
                .replace(QLatin1String("%d"), QLocale().toString(*phase.queuePosition));
        return localizedString(QStringLiteral("in_queue"));
    case LoadingPhase::Kind::finding: return localizedString(QStringLiteral("connecting_to_server"));
    case LoadingPhase::Kind::cleaningUp: return localizedString(QStringLiteral("previous_session_cleanup"));
    case LoadingPhase::Kind::preparing:
        return seatSetupStatusText(seatSetupStage(createdSession ? createdSession->seatSetupStep : std::nullopt));
    case LoadingPhase::Kind::connecting: return localizedString(QStringLiteral("connecting_to_session"));
    case LoadingPhase::Kind::timedOut: return localizedString(QStringLiteral("server_took_too_long"));
    }
    return {};
}

} // namespace veltrana
