/*
 * Reads the queue-advert state from a session reply whose fields may sit under several keys and
 * have several types. parseAdState tries the keys in a fixed order, has parseSessionAd build each
 * advert and decides last whether there is a state to report. The small readers return nothing for
 * a value of the wrong type instead of throwing, so one odd field does not lose the rest.
 */
#include "VeltranaPhone/gfn/session/SessionAdStateParsing.h"

#include "VeltranaPhone/core/Json.h"

#include <QJsonArray>

#include <algorithm>
#include <cmath>

namespace veltrana {

std::optional<AdAction> adActionFromRawValue(qint64 rawValue)
{
    // The bounds mirror AdAction's values and must change with them, or the cast would yield a
    // value without a name.
    if (rawValue < 1 || rawValue > 5)
        return std::nullopt;
    return static_cast<AdAction>(rawValue);
}

namespace cloudmatch {

namespace {

// A boolean, or a number read as "not zero".
std::optional<bool> jsonBool(const QJsonObject &object, QStringView key)
{
    const QJsonValue value = object.value(key);
    if (value.isBool())
        return value.toBool();
    // 0 is false, while 1, -1 and 0.5 are true. A text such as "true" counts as absent, which lets
    // callers try their next key.
    if (value.isDouble())
        return value.toDouble() != 0;
    return std::nullopt;
}

// A number (a boolean counts as 1 or 0), or a text that is wholly a decimal number.
std::optional<double> jsonNumber(const QJsonObject &object, QStringView key)
{
    const QJsonValue value = object.value(key);
    if (value.isBool())
        return value.toBool() ? 1.0 : 0.0;
    if (value.isDouble())
        return value.toDouble();
    if (value.isString()) {
        bool ok = false;
        const double number = value.toString().toDouble(&ok);
        if (ok && std::isfinite(number))
            return number;
    }
    return std::nullopt;
}

QJsonObject objectOrEmpty(const QJsonObject &object, QStringView key)
{
    const QJsonValue value = object.value(key);
    return value.isObject() ? value.toObject() : QJsonObject{};
}

std::optional<QString> text(const QJsonObject &object, QStringView key)
{
    const QJsonValue value = object.value(key);
    return value.isString() ? std::optional(value.toString()) : std::nullopt;
}

// A list all of whose elements are objects; anything else counts as absent.
QList<QJsonObject> objectList(const QJsonObject &object, QStringView key)
{
    const QJsonValue value = object.value(key);
    if (!value.isArray())
        return {};
    QList<QJsonObject> objects;
    for (const QJsonValue &element : value.toArray()) {
        // One element that is no object discards the whole list, including those already gathered.
        if (!element.isObject())
            return {};
        objects.append(element.toObject());
    }
    return objects;
}

std::optional<QString> adStateMessage(const QJsonObject &opportunity)
{
    // Presence decides, not type: a null message gives no message, and description is not tried.
    if (opportunity.contains(QLatin1String("message")))
        return text(opportunity, u"message");
    return text(opportunity, u"description");
}

} // namespace

int adMediaProfileRank(const std::optional<QString> &profile)
{
    const QString lower = profile.value_or(QString()).toLower();
    // The order matters: a profile containing several of these markers takes the lowest rank.
    if (lower.contains(QLatin1String("mp4deinterlaced720p")))
        return 0;
    if (lower.contains(QLatin1String("webm")))
        return 1;
    if (lower.contains(QLatin1String("hlsadaptive")))
        return 2;
    return 3;
}

SessionAdInfo parseSessionAd(const QJsonObject &entry, qsizetype index)
{
    SessionAdInfo ad;
    // The substitute counts from 1, so an advert at index 0 without an adId becomes "ad-1".
    ad.adId = text(entry, u"adId").value_or(QStringLiteral("ad-%1").arg(index + 1));
    for (const QJsonObject &file : objectList(entry, u"adMediaFiles")) {
        SessionAdMediaFile media{text(file, u"mediaFileUrl"), text(file, u"encodingProfile")};
        if (media.mediaFileUrl || media.encodingProfile)
            ad.adMediaFiles.append(std::move(media));
    }
    // Stable, so files of equal rank keep the reply's order. Profiles webm, hlsadaptive,
    // mp4deinterlaced720p have ranks 1, 2, 0 and come out with the mp4 one first.
    std::stable_sort(ad.adMediaFiles.begin(), ad.adMediaFiles.end(),
                     [](const SessionAdMediaFile &a, const SessionAdMediaFile &b) {
                         return adMediaProfileRank(a.encodingProfile)
                             < adMediaProfileRank(b.encodingProfile);
                     });
    ad.adUrl = text(entry, u"adUrl");
    // The first key present settles it, even when its value is no text; the length below instead
    // moves on past an unusable value.
    for (QStringView key : {u"mediaUrl", u"videoUrl", u"url"}) {
        if (entry.contains(key)) {
            ad.mediaUrl = text(entry, key);
            break;
        }
    }
    // Seconds win over both millisecond keys; a durationMs of 15000 gives 15.0.
    if (const auto seconds = jsonNumber(entry, u"adLengthInSeconds"))
        ad.adLengthInSeconds = seconds;
    else if (const auto ms = jsonNumber(entry, u"durationMs"))
        ad.adLengthInSeconds = *ms / 1000.0;
    else if (const auto ms2 = jsonNumber(entry, u"durationInMs"))
        ad.adLengthInSeconds = *ms2 / 1000.0;
    return ad;
}

std::optional<SessionAdState> parseAdState(const QByteArray &body)
{
    const std::optional<QJsonDocument> document = json::tryParseDocument(body);
    if (!document || !document->isObject())
        return std::nullopt;
    const QJsonValue sessionValue = document->object().value(QLatin1String("session"));
    if (!sessionValue.isObject())
        return std::nullopt;
    const QJsonObject session = sessionValue.toObject();
    const QJsonObject opportunity = objectOrEmpty(session, u"opportunity");

    SessionAdState state;
    // The first key that yields a boolean wins, even with false: a false sessionAdsRequired hides
    // a true isAdsRequired.
    std::optional<bool> required = jsonBool(session, u"sessionAdsRequired");
    if (!required)
        required = jsonBool(session, u"isAdsRequired");
    if (!required)
        required = jsonBool(objectOrEmpty(session, u"sessionProgress"), u"isAdsRequired");
    if (!required)
        required = jsonBool(objectOrEmpty(session, u"progressInfo"), u"isAdsRequired");
    state.isAdsRequired = required.value_or(false);

    state.isQueuePaused = jsonBool(session, u"isQueuePaused");
    if (!state.isQueuePaused)
        state.isQueuePaused = jsonBool(opportunity, u"queuePaused");

    const QJsonValue grace = opportunity.value(QLatin1String("gracePeriodSeconds"));
    if (grace.isDouble()) {
        const double seconds = grace.toDouble();
        // Only whole numbers are taken: 30 passes, 30.5 is left absent. The limit stays just under
        // the qint64 maximum of about 9.223e18, beyond which the cast would be undefined.
        if (std::isfinite(seconds) && std::floor(seconds) == seconds
            && std::abs(seconds) < 9.2e18)
            state.gracePeriodSeconds = qint64(seconds);
    }
    if (session.value(QLatin1String("opportunity")).isObject())
        state.message = adStateMessage(opportunity);

    const QList<QJsonObject> ads = objectList(session, u"sessionAds");
    for (qsizetype i = 0; i < ads.size(); ++i)
        state.ads.append(parseSessionAd(ads.at(i), i));

    // An unknown pause counts as not paused. One listed advert is enough for a state even when
    // none is required.
    if (!state.isAdsRequired && state.ads.isEmpty() && !state.isQueuePaused.value_or(false))
        return std::nullopt;
    return state;
}

} // namespace cloudmatch
} // namespace veltrana
