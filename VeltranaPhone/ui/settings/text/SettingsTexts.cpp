/*
 * Turns settings, subscription and screen data into short texts and picks for the settings pages.
 * primaryScreenNativeSize() yields the pair that bestFitResolution() takes, and its (0, 0) for an
 * unknown screen leads to no pick. The routing functions switch on the server mode, and the
 * summary prefers a stored zone or region name to a general text.
 */
#include "VeltranaPhone/ui/settings/text/SettingsTexts.h"

#include "VeltranaPhone/localization/Localization.h"

#include <QGuiApplication>
#include <QScreen>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace veltrana {

QString membershipTierLabel(const std::optional<SubscriptionInfo> &subscription)
{
    const QString tier = subscription ? subscription->membershipTier.trimmed() : QString();
    if (tier.isEmpty())
        return localizedString(QStringLiteral("unknown"));
    const QString upper = tier.toUpper();
    // Searched in this order and the first hit wins, so a tier holding both "PRIORITY" and "FREE"
    // is labelled "Priority".
    static const std::pair<const char *, const char *> words[] = {
        {"ULTIMATE", "Ultimate"}, {"PERFORMANCE", "Performance"}, {"PRIORITY", "Priority"}, {"FREE", "Free"}};
    for (const auto &[word, label] : words) {
        if (upper.contains(QLatin1String(word)))
            return QString::fromLatin1(label);
    }
    return tier;
}

std::optional<QString> serverZoneLabel(const std::optional<QString> &zoneUrl)
{
    if (!zoneUrl)
        return std::nullopt;
    const QUrl url(*zoneUrl);
    // A bare text such as "eu-west.zone" parses as a URL without a host, so the text itself is
    // used and gives "EU-WEST".
    const QString taken = url.isValid() && !url.host().isEmpty() ? url.host() : *zoneUrl;
    return taken.section(QLatin1Char('.'), 0, 0).toUpper();
}

namespace {

// Needs exactly two positive numbers around a lower-case "x": "1920x1080" gives (1920, 1080),
// while "1920x1080x60" and "0x1080" give none.
std::optional<std::pair<qint64, qint64>> readResolution(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char('x'));
    if (parts.size() != 2)
        return std::nullopt;
    bool wide = false;
    bool high = false;
    const qint64 width = parts[0].toLongLong(&wide);
    const qint64 height = parts[1].toLongLong(&high);
    if (!wide || !high || width <= 0 || height <= 0)
        return std::nullopt;
    return std::pair{width, height};
}

} // namespace

std::optional<QString> bestFitResolution(const QStringList &resolutions, std::pair<int, int> screenSize)
{
    const auto [longSide, shortSide] = screenSize;
    if (longSide <= 0 || shortSide <= 0)
        return std::nullopt;
    const double screenPixels = double(longSide) * double(shortSide);
    const double screenAspect = double(longSide) / double(shortSide);

    std::optional<QString> best;
    double bestScore = -1;
    qint64 bestPixels = 0;
    std::optional<QString> smallest;
    qint64 smallestPixels = 0;
    for (const QString &text : resolutions) {
        const auto size = readResolution(text);
        if (!size)
            continue;
        const qint64 pixels = size->first * size->second;
        // Tracked before the size check below, so there is an answer even when every resolution is
        // larger than the screen.
        if (!smallest || pixels < smallestPixels) {
            smallest = text;
            smallestPixels = pixels;
        }
        if (double(pixels) > screenPixels)
            continue;
        const double aspect = double(size->first) / double(size->second);
        // The score is the weaker of two ratios, pixel count and shape, each at most 1. On a
        // 2560x1440 screen, 1920x1080 has the right shape but 0.5625 of the pixels and scores
        // 0.5625; 2560x1080 reaches 0.75 on both and beats it; 2560x1440 scores 1.
        const double score =
            std::min(double(pixels) / screenPixels, std::min(aspect, screenAspect) / std::max(aspect, screenAspect));
        // Equal scores go to the one with more pixels; if those match too, the earlier entry
        // stays.
        if (!best || score > bestScore || (score == bestScore && pixels > bestPixels)) {
            best = text;
            bestScore = score;
            bestPixels = pixels;
        }
    }
    return best ? best : smallest;
}

std::pair<int, int> primaryScreenNativeSize()
{
    // Screens exist only under a QGuiApplication, so a plain QCoreApplication or none at all
    // counts as no screen.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return {0, 0};
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return {0, 0};
    // size() is in device-independent pixels: 1280x800 at a ratio of 2 becomes 2560x1600. A
    // portrait screen is turned below so that the long side comes first.
    const QSize size = screen->size() * screen->devicePixelRatio();
    return {std::max(size.width(), size.height()), std::min(size.width(), size.height())};
}

} // namespace veltrana


namespace veltrana {

QString serverRoutingDescription(ServerRoutingMode mode)
{
    switch (mode) {
    case ServerRoutingMode::serverAuto: return localizedString(QStringLiteral("automatic_server_decides_description"));
    case ServerRoutingMode::client: return localizedString(QStringLiteral("servers_description"));
    case ServerRoutingMode::region: return localizedString(QStringLiteral("server_selection_warning"));
    }
    // Reached only by a value outside the listed modes, which gets an empty text.
    return {};
}

QString serverRoutingSummary(const StreamSettings &settings)
{
    switch (settings.serverRoutingMode) {
    case ServerRoutingMode::serverAuto: return localizedString(QStringLiteral("automatic"));
    case ServerRoutingMode::client:
        // Without a stored zone URL, serverZoneLabel() gives none and the general "servers" text
        // stands in.
        return serverZoneLabel(settings.preferredZoneUrl).value_or(localizedString(QStringLiteral("servers")));
    case ServerRoutingMode::region:
        return settings.preferredRegionName.value_or(localizedString(QStringLiteral("region")));
    }
    return {};
}

} // namespace veltrana
