/*
 * Builds the client's HTTP upgrade request and judges the server's reply to it. No state is kept
 * here: the UpgradeRequest that was sent must also be passed to the reply check, which hashes its
 * key again and looks up its subprotocols.
 */
#include "VeltranaPhone/gfn/stream/WebSocketHandshake.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

namespace veltrana::websocket {

QByteArray newKey()
{
    QByteArray bytes(16, Qt::Uninitialized);
    // Four 32-bit values fill the 16 bytes exactly, which become 24 base64 characters.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), 4);
    return bytes.toBase64();
}

QByteArray acceptValue(const QByteArray &key)
{
    // The suffix is fixed by RFC 6455. The hash covers the key's base64 text, not the 16 bytes
    // behind it.
    return QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11",
                                    QCryptographicHash::Sha1)
        .toBase64();
}

QByteArray encodeUpgradeRequest(const UpgradeRequest &request)
{
    QByteArray out = "GET " + request.resource + " HTTP/1.1\r\n";
    out += "Host: " + request.hostHeader.toUtf8() + "\r\n";
    out += "Upgrade: websocket\r\nConnection: Upgrade\r\n";
    out += "Sec-WebSocket-Key: " + request.key + "\r\n";
    out += "Sec-WebSocket-Version: 13\r\n";
    if (!request.subprotocols.isEmpty())
        out += "Sec-WebSocket-Protocol: " + request.subprotocols.join(QStringLiteral(", ")).toUtf8() + "\r\n";
    for (const auto &[name, value] : request.headers)
        out += name + ": " + value + "\r\n";
    // The empty line ends the request head; no body follows.
    out += "\r\n";
    return out;
}

std::optional<QString> rejectionOfUpgradeReply(const QByteArray &head, const UpgradeRequest &request)
{
    // Splitting at the line feed leaves a carriage return on each line, which trimmed removes.
    const QList<QByteArray> lines = head.split('\n');
    const QList<QByteArray> status = lines.value(0).trimmed().split(' ');
    if (status.size() < 2 || !status.at(0).startsWith("HTTP/1.1") || status.at(1) != "101")
        return QStringLiteral("status line \"%1\"").arg(QString::fromLatin1(lines.value(0).trimmed()));
    QByteArray upgrade;
    QByteArray connection;
    QByteArray accept;
    // Optional, so that a missing header differs from an empty one: a server may leave the
    // subprotocol out, but one it names must have been offered.
    std::optional<QByteArray> protocol;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const qsizetype colon = line.indexOf(':');
        // Skips lines with no colon or no name before it. If a header is repeated, the last value
        // wins.
        if (colon <= 0)
            continue;
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "upgrade")
            upgrade = value.toLower();
        else if (name == "connection")
            connection = value.toLower();
        else if (name == "sec-websocket-accept")
            accept = value;
        else if (name == "sec-websocket-protocol")
            protocol = value;
    }
    if (upgrade != "websocket")
        return QStringLiteral("missing Upgrade: websocket");
    // "keep-alive, Upgrade" splits into "keep-alive" and " upgrade"; the leading space defeats the
    // exact match, so the substring test is what accepts it.
    if (!connection.split(',').contains("upgrade") && !connection.contains("upgrade"))
        return QStringLiteral("missing Connection: Upgrade");
    // Base64 is case-sensitive, which is why this value was not lower-cased above.
    if (accept != acceptValue(request.key))
        return QStringLiteral("wrong Sec-WebSocket-Accept");
    if (protocol && !request.subprotocols.contains(QString::fromUtf8(*protocol)))
        return QStringLiteral("subprotocol not offered");
    return std::nullopt;
}

} // namespace veltrana::websocket
