#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace veltrana {

// An ICE server of a session, as the peer connection is configured with it.
struct IceServer
{
    QStringList urls;
    std::optional<QString> username;
    std::optional<QString> credential;

    [[nodiscard]] static IceServer fromJson(const QJsonObject &object, const QString &path = {});
    [[nodiscard]] QJsonObject toJson() const;
};

// The server's media address, added to the peer connection as a host candidate.
struct MediaConnectionInfo
{
    QString ip;
    int port = 0;
};

} // namespace veltrana
