/*
 * Chooses the phone's stream defaults and guards each with a flag in the preferences store.
 * Offered resolution texts are parsed into scored candidates, and the best one for the screen goes
 * into the view model's stream settings. The resolution default may be tried again and again until
 * a fit is written, whereas the chroma default uses up its one chance on the first call.
 */
#include "VeltranaPhone/ui/shell/PhoneDefaults.h"

#include "VeltranaPhone/gfn/games/GamesViewModel.h"
#include "VeltranaPhone/platform/PreferencesStore.h"

#include <algorithm>

namespace veltrana {

namespace {

bool flagIsSet(const PreferencesStore &defaults, const QString &key)
{
    return defaults.text(key) == QStringLiteral("true");
}

void setFlag(PreferencesStore &defaults, const QString &key)
{
    defaults.setText(key, QStringLiteral("true"));
}

} // namespace

std::optional<ResolutionCandidate> ResolutionCandidate::parse(const QString &text, double screenAspect,
                                                              double screenPixels)
{
    QList<double> numbers;
    for (const QString &part : text.split(QLatin1Char('x'), Qt::SkipEmptyParts)) {
        bool ok = false;
        const double value = part.toDouble(&ok);
        if (ok)
            numbers.append(value);
    }
    // The negated comparisons turn away NaN as well as zero and negative numbers, so no zero
    // height reaches the division below.
    if (numbers.size() != 2 || !(numbers[0] > 0) || !(numbers[1] > 0))
        return std::nullopt;
    const double width = numbers[0];
    const double height = numbers[1];
    ResolutionCandidate candidate;
    candidate.text = text;
    candidate.pixelCount = width * height;
    const double aspect = width / height;
    const double similarity = std::min(1.0, std::min(screenAspect, aspect) / std::max(screenAspect, aspect));
    // On a 2400x1080 screen, 1920x1080 has a similarity of 0.8 (1.78 against 2.22) and its
    // 2,073,600 pixels equal 2,592,000 * 0.8, so it scores 0.8. 1280x720 has the same similarity
    // but only 921,600 pixels and scores about 0.36.
    candidate.score = similarity * std::min(candidate.pixelCount / (screenPixels * similarity), 1.0);
    return candidate;
}

std::optional<QString> bestFitResolution(const QStringList &resolutions, int longSide, int shortSide)
{
    // Without this, a short side of zero would be divided by below.
    if (longSide <= 0 || shortSide <= 0)
        return std::nullopt;
    const double aspect = double(longSide) / double(shortSide);
    const double pixels = double(longSide) * double(shortSide);
    std::optional<ResolutionCandidate> best;
    std::optional<ResolutionCandidate> smallest;
    for (const QString &text : resolutions) {
        const std::optional<ResolutionCandidate> candidate = ResolutionCandidate::parse(text, aspect, pixels);
        if (!candidate)
            continue;
        // Strict comparisons keep the earlier text at a tie.
        if (!smallest || candidate->pixelCount < smallest->pixelCount)
            smallest = candidate;
        // Tested only after the smallest has been updated, so a text with too many pixels still
        // counts for the fallback.
        if (candidate->pixelCount > pixels)
            continue;
        if (!best || candidate->score > best->score
            || (candidate->score == best->score && candidate->pixelCount > best->pixelCount))
            best = candidate;
    }
    if (best)
        return best->text;
    if (smallest)
        return smallest->text;
    return std::nullopt;
}

bool applyPhoneChroma420Default(StreamSettings &settings, PreferencesStore &defaults)
{
    if (flagIsSet(defaults, phoneChroma420DefaultKey))
        return false;
    // Set before the format is compared, so settings that are already 4:2:0 use up the one-time
    // change too.
    setFlag(defaults, phoneChroma420DefaultKey);
    if (settings.chromaFormat == ChromaFormat::yuv420)
        return false;
    settings.chromaFormat = ChromaFormat::yuv420;
    return true;
}

void applyPhoneResolutionDefault(GamesViewModel &model, PreferencesStore &defaults, std::pair<int, int> screenNativeSize)
{
    if (!model.subscription())
        return;
    if (flagIsSet(defaults, phoneResolutionDefaultAppliedKey))
        return;
    const std::optional<QString> fit =
        bestFitResolution(model.availableResolutions(), screenNativeSize.first, screenNativeSize.second);
    if (!fit)
        return;
    // The settings are copied whole and only the resolution is replaced, so the other choices
    // survive.
    StreamSettings settings = model.streamSettings();
    settings.resolution = *fit;
    model.setStreamSettings(settings);
    setFlag(defaults, phoneResolutionDefaultAppliedKey);
}

} // namespace veltrana
