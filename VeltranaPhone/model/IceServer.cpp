/*
 * Reads and writes an ICE server record as JSON: `urls` must be present but may be an empty list,
 * while username and credential are each optional and are left out when absent.
 */
#include "VeltranaPhone/model/IceServer.h"

#include "VeltranaPhone/model/RecordJson.h"

namespace veltrana {

IceServer IceServer::fromJson(const QJsonObject &object, const QString &path)
{
    IceServer server;
    server.urls = json::requireStringList(object, u"urls", path);
    server.username = json::optionalString(object, u"username", path);
    server.credential = json::optionalString(object, u"credential", path);
    return server;
}

QJsonObject IceServer::toJson() const
{
    QJsonObject object{{QStringLiteral("urls"), json::toJsonArray(urls)}};
    json::insertIfPresent(object, QStringLiteral("username"), username);
    json::insertIfPresent(object, QStringLiteral("credential"), credential);
    return object;
}

} // namespace veltrana
