#pragma once

#include "VeltranaPhone/model/StreamSettings.h"
#include "VeltranaPhone/model/SubscriptionInfo.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

// Small derivations the settings pages show.
namespace veltrana {

// The membership's tier as users know it: "Ultimate", "Performance", "Priority", "Free" by the
// words the tier contains, else the tier as written (trimmed), else "unknown"'s text.
[[nodiscard]] QString membershipTierLabel(const std::optional<SubscriptionInfo> &subscription);

// The short name of a zone: the first label of the URL's host, upper-cased ("NP-AMS-08"); for a
// text that is no URL with a host, the text up to its first ".".
[[nodiscard]] std::optional<QString> serverZoneLabel(const std::optional<QString> &zoneUrl);

// The resolution text ("WxH") that fits a screen of (long side, short side) pixels best: the
// closest in pixels and shape among those no larger than the screen, else the smallest. None
// for an unknown screen or when no text reads as a resolution.
[[nodiscard]] std::optional<QString> bestFitResolution(const QStringList &resolutions, std::pair<int, int> screenSize);

// (long side, short side) in device pixels of the primary screen; (0, 0) without one.
[[nodiscard]] std::pair<int, int> primaryScreenNativeSize();

} // namespace veltrana

namespace veltrana {

// What the server location row says about the routing: the description under its title and
// the summary at its end.
[[nodiscard]] QString serverRoutingDescription(ServerRoutingMode mode);
[[nodiscard]] QString serverRoutingSummary(const StreamSettings &settings);

} // namespace veltrana
