/*
 * Works out which resolutions and frame rates a subscription and a screen allow, and explains the
 * rates that are refused. frameRateOptions marks each candidate rate with no restriction or with
 * the reason it is unavailable. eligibleStreamSettings settles the resolution first and then picks
 * a rate from those options, since the entitled rates depend on the resolution. Without
 * entitlements, both the resolutions and the rates fall back to fixed lists.
 * frameRateRestrictionText turns a restriction into localized text, and
 * screenMaximumFramesPerSecond supplies a limit for the screen.
 */
#include "VeltranaPhone/gfn/games/FrameRateEligibility.h"

#include "VeltranaPhone/localization/Localization.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <set>

namespace veltrana {

namespace {

// Width and height of "WxH": the first and last pieces that are decimal integers.
std::pair<qint64, qint64> parsedResolution(const QString &resolution)
{
    std::optional<qint64> first;
    std::optional<qint64> last;
    for (const QString &piece : resolution.split(QLatin1Char('x'), Qt::SkipEmptyParts)) {
        bool ok = false;
        const qint64 number = piece.toLongLong(&ok);
        if (!ok)
            continue;
        if (!first)
            first = number;
        last = number;
    }
    // Text without any number counts as 1920x1080. A single number serves as both width and
    // height, because first and last are then the same piece.
    if (!first)
        return {1920, 1080};
    return {*first, *last};
}

qint64 widthOf(const QString &resolution)
{
    bool ok = false;
    const qint64 width = resolution.section(QLatin1Char('x'), 0, 0).toLongLong(&ok);
    // Text with no leading number gets width 0 and so sorts before the real sizes.
    return ok ? width : 0;
}

// The tables' formats take their arguments in order ("%d", "%@"); a value is inserted as is, so
// a membership name with a "%" in it cannot shift the others.
QString formattedInOrder(const QString &format, const QStringList &arguments)
{
    QString result;
    qsizetype next = 0;
    for (qsizetype i = 0; i < format.size(); ++i) {
        // Inserted values are not scanned again: "%d on %@" with "120" and "50%d" gives "120 on
        // 50%d". Once the arguments run out, remaining placeholders are copied as they stand.
        if (format.at(i) == QLatin1Char('%') && i + 1 < format.size()
            && (format.at(i + 1) == QLatin1Char('d') || format.at(i + 1) == QLatin1Char('@'))
            && next < arguments.size()) {
            result.append(arguments.at(next++));
            ++i;
        } else {
            result.append(format.at(i));
        }
    }
    return result;
}

} // namespace

QList<GFNFrameRateEligibility> frameRateOptions(const std::optional<QList<EntitledResolution>> &entitled,
                                                const QString &resolution, qint64 screenMaximumFramesPerSecond)
{
    // Keeps the limit at 1 or more, even if the screen reports zero or a negative rate.
    const qint64 limit = std::max<qint64>(screenMaximumFramesPerSecond, 1);
    QList<GFNFrameRateEligibility> options;
    // With no entitlements to judge by, only the screen can restrict the two default rates.
    if (!entitled || entitled->isEmpty()) {
        for (const qint64 rate : {30, 60}) {
            GFNFrameRateEligibility option{rate, std::nullopt};
            if (rate > limit)
                option.restriction = GFNFrameRateEligibility::display(limit);
            options.append(option);
        }
        return options;
    }

    const auto [width, height] = parsedResolution(resolution);
    QList<EntitledResolution> matching;
    for (const EntitledResolution &candidate : *entitled) {
        if (candidate.widthInPixels == width && candidate.heightInPixels == height)
            matching.append(candidate);
    }
    // A resolution that no entitlement lists is judged against all of them, rather than having
    // every rate refused.
    if (matching.isEmpty())
        matching = *entitled;
    QSet<qint64> allowed;
    for (const EntitledResolution &candidate : matching)
        allowed.insert(candidate.framesPerSecond);

    // Rates entitled at other resolutions are listed too, so they can be shown with a reason. The
    // set drops duplicates and keeps ascending order, which eligibleStreamSettings relies on.
    std::set<qint64> candidates{30, 60};
    for (const EntitledResolution &candidate : *entitled)
        candidates.insert(candidate.framesPerSecond);
    // Take 1920x1080 at 60 and 2560x1440 at 120 as entitlements, with 1920x1080 selected. On a 60
    // Hz screen, 60 is free and 120 is refused for both display and membership; on a 120 Hz
    // screen, 120 is refused for membership alone.
    for (const qint64 rate : candidates) {
        GFNFrameRateEligibility option{rate, std::nullopt};
        const bool included = allowed.contains(rate);
        if (rate > limit)
            option.restriction = included ? GFNFrameRateEligibility::display(limit)
                                          : GFNFrameRateEligibility::displayAndMembership(limit);
        else if (!included)
            option.restriction = GFNFrameRateEligibility::membership();
        options.append(option);
    }
    return options;
}

QStringList availableResolutions(const std::optional<SubscriptionInfo> &subscription)
{
    if (!subscription || subscription->entitledResolutions.isEmpty())
        return {QStringLiteral("1280x720"), QStringLiteral("1920x1080")};
    QStringList texts;
    for (const EntitledResolution &resolution : subscription->entitledResolutions) {
        const QString text =
            QString::number(resolution.widthInPixels) + QLatin1Char('x') + QString::number(resolution.heightInPixels);
        // The same size can be entitled at several frame rates, but is offered once.
        if (!texts.contains(text))
            texts.append(text);
    }
    // Sorted by numeric width, since as text "1280x720" would come before "960x540". Sizes of
    // equal width keep the order in which they were entitled.
    std::stable_sort(texts.begin(), texts.end(),
                     [](const QString &a, const QString &b) { return widthOf(a) < widthOf(b); });
    return texts;
}

StreamSettings eligibleStreamSettings(StreamSettings settings, const std::optional<SubscriptionInfo> &subscription,
                                      qint64 screenMaximumFramesPerSecond)
{
    const QStringList resolutions = availableResolutions(subscription);
    // A resolution that is not on offer is replaced by the last one, which has the greatest width.
    if (!resolutions.isEmpty() && !resolutions.contains(settings.resolution))
        settings.resolution = resolutions.last();
    std::optional<QList<EntitledResolution>> entitled;
    if (subscription)
        entitled = subscription->entitledResolutions;
    std::optional<qint64> lastAllowed;
    bool allowed = false;
    for (const GFNFrameRateEligibility &option : frameRateOptions(entitled, settings.resolution, screenMaximumFramesPerSecond)) {
        if (option.restriction)
            continue;
        // Options arrive in ascending order, so this ends up as the highest unrestricted rate.
        lastAllowed = option.framesPerSecond;
        allowed = allowed || option.framesPerSecond == settings.fps;
    }
    // A rate that is not allowed becomes the highest allowed one, not the nearest: 120 drops to 60
    // when 60 is the top, and 30 rises to 60 when only 60 is allowed. If every rate is restricted,
    // the setting stays as it was.
    if (lastAllowed && !allowed)
        settings.fps = int(*lastAllowed);
    return settings;
}

QString frameRateRestrictionText(const GFNFrameRateEligibility &eligibility, const QString &membershipName,
                                 const QString &resolution)
{
    if (!eligibility.restriction)
        return {};
    const auto &restriction = *eligibility.restriction;
    const QString rate = QString::number(eligibility.framesPerSecond);
    const QString limit = QString::number(restriction.maximumFramesPerSecond);
    // Each format has its own argument order, and values are filled in purely by position, so
    // these lists must match the placeholders in every translation. The display text uses the
    // refused rate twice.
    switch (restriction.kind) {
    case GFNFrameRateEligibility::RestrictionKind::display:
        return formattedInOrder(localizedString(QStringLiteral("gfn_frame_rate_display_unavailable")),
                                {rate, rate, limit});
    case GFNFrameRateEligibility::RestrictionKind::displayAndMembership:
        return formattedInOrder(
            localizedString(QStringLiteral("gfn_frame_rate_display_and_membership_unavailable")),
            {rate, limit, membershipName, resolution});
    case GFNFrameRateEligibility::RestrictionKind::membership:
        return formattedInOrder(localizedString(QStringLiteral("gfn_frame_rate_membership_unavailable")),
                                {rate, resolution, membershipName});
    }
    return {};
}

qint64 screenMaximumFramesPerSecond()
{
    // Without a GUI application there is no screen to ask, so 60 is assumed, as it is when no
    // primary screen exists.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return 60;
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return 60;
    // Rounded rather than truncated: a 59.94 Hz screen gives 60, whereas 59 would make
    // frameRateOptions refuse the 60 rate.
    return qint64(std::lround(screen->refreshRate()));
}

} // namespace veltrana
