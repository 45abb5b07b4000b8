#pragma once

#include "VeltranaPhone/model/StreamSettings.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace veltrana {

class GamesViewModel;
class PreferencesStore;

// One-time flags of the installation, kept as the text "true" (absent means false).
inline const QString phoneResolutionDefaultAppliedKey = QStringLiteral("phoneResolutionDefaultApplied.v2");
inline const QString phoneChroma420DefaultKey = QStringLiteral("phoneChroma420Default.v1");

// One offered resolution ("1920x1080") as it fits a screen of aspect `screenAspect` (long side
// over short side) and `screenPixels` pixels.
struct ResolutionCandidate
{
    QString text;
    double pixelCount = 0;
    // The smaller of the share of the screen's pixels it fills and how close its aspect comes.
    double score = 0;

    // Parts split at "x" with empty ones dropped and those that are not numbers dropped; a
    // candidate only when exactly two positive numbers remain (width, height).
    [[nodiscard]] static std::optional<ResolutionCandidate> parse(const QString &text, double screenAspect,
                                                                  double screenPixels);
};

// The offered resolution that best fills the screen without exceeding its pixels (highest
// score, then more pixels, then the earlier text); when none fits, the one with the fewest
// pixels; none for a screen without size or when no text parses.
[[nodiscard]] std::optional<QString> bestFitResolution(const QStringList &resolutions, int longSide, int shortSide);

// Moves the settings to 4:2:0 once per installation; true when it changed them. The flag is
// set either way, so a later choice of 4:4:4 stays.
bool applyPhoneChroma420Default(StreamSettings &settings, PreferencesStore &defaults);

// Once the membership is known and the default was never written: the resolution that best fits
// the screen (long side, short side in pixels) becomes the model's stream resolution, and only
// then is the flag set. Without a fit nothing is written, so the next change of the offered
// resolutions or the next launch tries again.
void applyPhoneResolutionDefault(GamesViewModel &model, PreferencesStore &defaults,
                                 std::pair<int, int> screenNativeSize);

} // namespace veltrana
