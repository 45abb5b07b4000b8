#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>

// The HTTP/1.1 upgrade that opens a WebSocket (RFC 6455 section 4).
namespace veltrana::websocket {

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

struct UpgradeRequest
{
    QString hostHeader; // host, with ":port" unless it is 443
    QByteArray resource; // encoded path and query
    QByteArray key; // base64 of 16 random bytes
    QStringList subprotocols;
    HeaderList headers; // sent in this order after the WebSocket ones
};

[[nodiscard]] QByteArray newKey();
[[nodiscard]] QByteArray acceptValue(const QByteArray &key);
[[nodiscard]] QByteArray encodeUpgradeRequest(const UpgradeRequest &request);

// The reason the reply does not accept the upgrade, or nothing when it does. `head` is the reply
// up to and excluding the blank line.
[[nodiscard]] std::optional<QString> rejectionOfUpgradeReply(const QByteArray &head,
                                                             const UpgradeRequest &request);

} // namespace veltrana::websocket
