/*
 * Converts the queue-advert records to and from JSON and picks the address an advert is played
 * from. The records nest, and both directions follow the nesting: the state converts its adverts,
 * and an advert converts its media files. Reads also carry a path, extended by the member name at
 * each list, which tells a nested read where in the document it stands. Addresses stay plain text
 * in the records and are parsed only when playbackURL is called.
 */
#include "VeltranaPhone/model/SessionAdRecords.h"

#include "VeltranaPhone/model/RecordJson.h"

namespace veltrana {

std::optional<QUrl> parsedURL(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    // QUrl's default tolerant mode would mend mistakes such as a stray percent sign; in strict
    // mode such text gives an invalid URL, which is refused below.
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

SessionAdMediaFile SessionAdMediaFile::fromJson(const QJsonObject &object, const QString &path)
{
    return SessionAdMediaFile{json::optionalString(object, u"mediaFileUrl", path),
                              json::optionalString(object, u"encodingProfile", path)};
}

QJsonObject SessionAdMediaFile::toJson() const
{
    QJsonObject object;
    json::insertIfPresent(object, QStringLiteral("mediaFileUrl"), mediaFileUrl);
    json::insertIfPresent(object, QStringLiteral("encodingProfile"), encodingProfile);
    return object;
}

std::optional<QUrl> SessionAdInfo::playbackURL() const
{
    // A file with an absent, empty or malformed URL is passed over, so a bad entry cannot hide a
    // good one behind it. Given one file without a URL, one with an empty text and one with a good
    // URL, the third is returned.
    for (const SessionAdMediaFile &file : adMediaFiles) {
        if (file.mediaFileUrl) {
            if (auto url = parsedURL(*file.mediaFileUrl))
                return url;
        }
    }
    if (adUrl) {
        if (auto url = parsedURL(*adUrl))
            return url;
    }
    // This is the last candidate, so its result is returned as it is, even when that is none.
    if (mediaUrl)
        return parsedURL(*mediaUrl);
    return std::nullopt;
}

SessionAdInfo SessionAdInfo::fromJson(const QJsonObject &object, const QString &path)
{
    SessionAdInfo ad;
    ad.adId = json::requireString(object, u"adId", path);
    ad.adUrl = json::optionalString(object, u"adUrl", path);
    ad.mediaUrl = json::optionalString(object, u"mediaUrl", path);
    ad.adMediaFiles = json::objectList(json::requireArray(object, u"adMediaFiles", path),
                                       json::memberPath(path, u"adMediaFiles"),
                                       &SessionAdMediaFile::fromJson);
    ad.adLengthInSeconds = json::optionalDouble(object, u"adLengthInSeconds", path);
    return ad;
}

QJsonObject SessionAdInfo::toJson() const
{
    // The list is written even when empty, because fromJson requires the key.
    QJsonObject object{
        {QStringLiteral("adId"), adId},
        {QStringLiteral("adMediaFiles"),
         json::toJsonArray(adMediaFiles, [](const SessionAdMediaFile &f) { return f.toJson(); })},
    };
    json::insertIfPresent(object, QStringLiteral("adUrl"), adUrl);
    json::insertIfPresent(object, QStringLiteral("mediaUrl"), mediaUrl);
    json::insertIfPresent(object, QStringLiteral("adLengthInSeconds"), adLengthInSeconds);
    return object;
}

SessionAdState SessionAdState::fromJson(const QJsonObject &object, const QString &path)
{
    SessionAdState state;
    state.isAdsRequired = json::requireBool(object, u"isAdsRequired", path);
    state.isQueuePaused = json::optionalBool(object, u"isQueuePaused", path);
    state.gracePeriodSeconds = json::optionalInt64(object, u"gracePeriodSeconds", path);
    state.message = json::optionalString(object, u"message", path);
    state.ads = json::objectList(json::requireArray(object, u"ads", path),
                                 json::memberPath(path, u"ads"), &SessionAdInfo::fromJson);
    return state;
}

QJsonObject SessionAdState::toJson() const
{
    QJsonObject object{
        {QStringLiteral("isAdsRequired"), isAdsRequired},
        {QStringLiteral("ads"),
         json::toJsonArray(ads, [](const SessionAdInfo &ad) { return ad.toJson(); })},
    };
    json::insertIfPresent(object, QStringLiteral("isQueuePaused"), isQueuePaused);
    // An absent period leaves its key out instead of writing 0, so the two stay distinct when read
    // back.
    if (gracePeriodSeconds)
        object.insert(QStringLiteral("gracePeriodSeconds"), QJsonValue(*gracePeriodSeconds));
    json::insertIfPresent(object, QStringLiteral("message"), message);
    return object;
}

} // namespace veltrana
