#pragma once

#include "tests/gfn/stream/LocalWebSocketServer.h"
#include "tests/rtc/e2e/LoopbackServerPeer.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace veltrana::testing {

// A message from the game server to the client, wrapped as the signaling server relays it.
inline QByteArray peerMessage(const QJsonObject &inner)
{
    const QJsonObject outer{{"peer_msg", QJsonObject{{"from", 1}, {"to", 2},
                                                     {"msg", QString::fromUtf8(QJsonDocument(inner).toJson(QJsonDocument::Compact))}}}};
    return QJsonDocument(outer).toJson(QJsonDocument::Compact);
}

// The signaling server's side: answers go to the loopback peer of the moment, our candidates too,
// and the peer's candidates come back as peer messages.
class SignalingRelay
{
public:
    SignalingRelay(LocalWebSocketServer &ws, rtc::testing::LoopbackServerPeer *peer) : m_ws(ws), m_peer(peer)
    {
        ws.setTextHandler([this](const QByteArray &text) { onText(text); });
    }

    // A new host: what arrives from now on goes to it.
    void setPeer(rtc::testing::LoopbackServerPeer *peer)
    {
        m_peer = peer;
        answered = false;
        extraDescription.clear();
    }

    void sendOffer()
    {
        m_ws.sendText(peerMessage(QJsonObject{{"type", "offer"}, {"sdp", QString::fromStdString(m_peer->createOffer())}}));
    }

    void forwardServerCandidates()
    {
        if (!m_peer)
            return;
        for (const auto &candidate : m_peer->takeCandidates())
            m_ws.sendText(peerMessage(QJsonObject{{"candidate", QString::fromStdString(candidate.line)},
                                                  {"sdpMid", QString::number(candidate.mline)},
                                                  {"sdpMLineIndex", candidate.mline}}));
    }

    bool answered = false;
    QString extraDescription;

private:
    void onText(const QByteArray &text)
    {
        const auto outer = QJsonDocument::fromJson(text).object();
        if (!outer.contains("peer_msg") || !m_peer)
            return;
        const auto inner = QJsonDocument::fromJson(outer.value("peer_msg").toObject().value("msg").toString().toUtf8()).object();
        if (inner.value("type").toString() == "answer") {
            answered = m_peer->setAnswer(inner.value("sdp").toString().toStdString());
            extraDescription = inner.value("nvstSdp").toString();
        } else if (inner.contains("candidate")) {
            m_peer->addCandidate(inner.value("sdpMLineIndex").toInt(), inner.value("candidate").toString().toStdString());
        }
    }

    LocalWebSocketServer &m_ws;
    rtc::testing::LoopbackServerPeer *m_peer;
};

} // namespace veltrana::testing
