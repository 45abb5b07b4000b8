#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace veltrana {

// The server session the app last created or resumed, kept under "gfn.lastSession" so that it
// can still be resumed, reconnected to or stopped after a restart. Dates are stored as seconds
// since 2001-01-01T00:00:00Z.
struct LastSessionRecord
{
    QString sessionId;
    QString serverIp;
    std::optional<QString> controlServerIp;
    QString appId;
    QString base;
    std::optional<QString> routingZoneUrl;
    std::optional<QString> clientId;
    std::optional<QString> deviceId;
    QDateTime createdAt;
    std::optional<QDateTime> sessionStartedAt;
    QString idpId; // always written
    std::optional<QString> userId;

    // Absent values leave their keys out; never written as null.
    [[nodiscard]] QJsonObject toJson() const;
    // Nothing for a record that does not decode: a required key missing or any value of the
    // wrong type. A missing or null "idpId" takes `defaultIdpId` (the built-in provider's).
    [[nodiscard]] static std::optional<LastSessionRecord> fromJson(const QJsonObject &object,
                                                                   const QString &defaultIdpId);
};

} // namespace veltrana
