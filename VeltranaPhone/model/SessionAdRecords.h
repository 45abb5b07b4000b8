#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

// The queue-advert state of a session: while the user waits in the service's queue, the service
// may require adverts to be watched before the session proceeds.
namespace veltrana {

struct SessionAdMediaFile
{
    std::optional<QString> mediaFileUrl;
    std::optional<QString> encodingProfile;

    [[nodiscard]] static SessionAdMediaFile fromJson(const QJsonObject &object,
                                                     const QString &path = {});
    [[nodiscard]] QJsonObject toJson() const;

    bool operator==(const SessionAdMediaFile &) const = default;
};

// One advert, identified by `adId` in lists.
struct SessionAdInfo
{
    QString adId;
    std::optional<QString> adUrl;
    std::optional<QString> mediaUrl;
    QList<SessionAdMediaFile> adMediaFiles;
    std::optional<double> adLengthInSeconds;

    // The first media file with a usable URL, whatever its profile; else the advert page, else
    // the media URL; none when nothing parses.
    [[nodiscard]] std::optional<QUrl> playbackURL() const;

    [[nodiscard]] static SessionAdInfo fromJson(const QJsonObject &object,
                                                const QString &path = {});
    [[nodiscard]] QJsonObject toJson() const;

    bool operator==(const SessionAdInfo &) const = default;
};

struct SessionAdState
{
    bool isAdsRequired = false;
    std::optional<bool> isQueuePaused;
    std::optional<qint64> gracePeriodSeconds;
    std::optional<QString> message;
    QList<SessionAdInfo> ads;

    [[nodiscard]] static SessionAdState fromJson(const QJsonObject &object,
                                                 const QString &path = {});
    [[nodiscard]] QJsonObject toJson() const;

    bool operator==(const SessionAdState &) const = default;
};

// A URL from service text: none for the empty text or one that does not parse.
[[nodiscard]] std::optional<QUrl> parsedURL(const QString &text);

} // namespace veltrana
