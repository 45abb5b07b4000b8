#pragma once

#include "VeltranaPhone/model/StreamSettings.h"
#include "VeltranaPhone/model/SubscriptionInfo.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace veltrana {

// Whether a frame rate may be chosen for the chosen resolution and, if not, why: the screen,
// the membership or both.
struct GFNFrameRateEligibility
{
    enum class RestrictionKind { display, displayAndMembership, membership };
    struct Restriction
    {
        RestrictionKind kind = RestrictionKind::membership;
        qint64 maximumFramesPerSecond = 0; // the screen's limit; 0 for `membership`

        bool operator==(const Restriction &) const = default;
    };

    qint64 framesPerSecond = 0;
    std::optional<Restriction> restriction;

    [[nodiscard]] static Restriction display(qint64 limit) { return {RestrictionKind::display, limit}; }
    [[nodiscard]] static Restriction displayAndMembership(qint64 limit)
    {
        return {RestrictionKind::displayAndMembership, limit};
    }
    [[nodiscard]] static Restriction membership() { return {RestrictionKind::membership, 0}; }

    bool operator==(const GFNFrameRateEligibility &) const = default;
};

// The frame rates on offer, ascending. Without membership data only 30 and 60, limited by the
// screen alone.
[[nodiscard]] QList<GFNFrameRateEligibility>
frameRateOptions(const std::optional<QList<EntitledResolution>> &entitled, const QString &resolution,
                 qint64 screenMaximumFramesPerSecond);

// The resolutions on offer, by ascending width.
[[nodiscard]] QStringList availableResolutions(const std::optional<SubscriptionInfo> &subscription);

// The settings as far as the membership and the screen allow them: a resolution that
// availableResolutions does not offer becomes its last one, then a frame rate that frameRateOptions
// leaves unrestricted at that resolution does not include becomes the last one it does. What a
// session may ask the service for, whatever was stored.
[[nodiscard]] StreamSettings eligibleStreamSettings(StreamSettings settings,
                                                    const std::optional<SubscriptionInfo> &subscription,
                                                    qint64 screenMaximumFramesPerSecond);

// The text that explains a restriction on the settings page.
[[nodiscard]] QString frameRateRestrictionText(const GFNFrameRateEligibility &eligibility,
                                               const QString &membershipName, const QString &resolution);

// The fastest refresh rate of the app's screen (the primary one), 60 without any screen.
[[nodiscard]] qint64 screenMaximumFramesPerSecond();

} // namespace veltrana
