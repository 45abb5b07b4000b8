#pragma once

#include "VeltranaPhone/gfn/stream/WebSocketFrame.h"
#include "tests/e2e/FakeStreamVideo.h"
#include "tests/rtc/e2e/LoopbackServerPeer.h"

#include <QHostAddress>
#include <QJsonObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslServer>
#include <QSslSocket>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

namespace veltrana::e2e {

class StreamClipFeed;

// The session's signaling server: a TLS WebSocket at "/nvst/sign_in" that accepts the client
// whose subprotocol names a ready session, waits for its registration, then offers the stream of
// its own WebRTC server peer and trades answer and ICE candidates with it. One client at a time;
// a new connection replaces the old one and its peer.
class FakeSignalingServer : public QObject
{
public:
    struct Answer
    {
        QString sdp;
        std::optional<QString> nvstSdp;
        bool applied = false; // the server peer accepted it
    };

    FakeSignalingServer(QSslConfiguration tls, QHostAddress address, quint16 port = 0);
    ~FakeSignalingServer() override;

    [[nodiscard]] quint16 port() const { return m_server.serverPort(); }
    // "wss://<address>:<port>/nvst/", what the session service hands out.
    [[nodiscard]] QString signalingURL() const;

    // Which sessions may connect; none when unset.
    void setSessionAccepted(std::function<bool(const QString &sessionId)> accepted) { m_accepted = std::move(accepted); }
    // What the server peer streams: the codec ("H264", "H265" or "AV1") and the picture, a
    // pre-encoded loop of the moving test picture over a band of solid green at the bottom. Its
    // clip starts being made now.
    void setVideo(QString codec, FakeVideoOptions options);
    // The stream's clip is made, so an offer waits for nothing else.
    [[nodiscard]] bool videoReady() const { return m_video && m_video->ready(); }
    // What the server peer sends now (its bitrate follows the client's answer); none before an offer.
    [[nodiscard]] std::optional<StreamClipSpec> streamedClip() const;
    // The client's key-frame requests the stream has answered with a key frame.
    [[nodiscard]] int answeredKeyFrameRequests() const;
    // The bytes the server peer answers the client's input channel with.
    void setInputHandshake(std::vector<std::uint8_t> handshake) { m_handshake = std::move(handshake); }
    // Registrations are taken and never answered with an offer.
    void setWithholdOffer(bool withhold) { m_withholdOffer = withhold; }
    // The answer is recorded but never handed to the server peer.
    void setIgnoreAnswer(bool ignore) { m_ignoreAnswer = ignore; }
    // The server peer's video packets are dropped before they leave it.
    void setWithholdVideo(bool withhold) { m_withholdVideo = withhold; }
    // Told when a client's peer connection starts streaming and when a client goes, with the
    // session it belongs to: how many streams a client holds at once is read from outside.
    void setEventLog(std::function<void(const QString &event)> log) { m_eventLog = std::move(log); }

    [[nodiscard]] int upgradedConnections() const { return m_upgraded; }
    [[nodiscard]] int refusedConnections() const { return m_refused; }
    [[nodiscard]] const QStringList &registeredPeers() const { return m_registeredPeers; }
    [[nodiscard]] int offersSent() const { return m_offersSent; }
    [[nodiscard]] int heartbeats() const { return m_heartbeats; }
    [[nodiscard]] const std::optional<Answer> &answer() const { return m_answer; }
    [[nodiscard]] int clientCandidates() const { return m_clientCandidates; }
    // Why the server peer could not be made or could not offer; empty while all is well.
    [[nodiscard]] const QString &peerFailure() const { return m_peerFailure; }
    [[nodiscard]] std::shared_ptr<rtc::testing::LoopbackServerPeer> peer() const { return m_peer; }
    [[nodiscard]] bool clientConnected() const;

private:
    void onConnection();
    void onReadyRead();
    void readUpgrade();
    void onText(const QByteArray &text);
    void onPeerMessage(const QJsonObject &inner);
    void startOffer();
    void sendPeerMessage(const QJsonObject &inner);
    void sendText(const QByteArray &text);
    void forwardServerCandidates();
    void followAskedBitrate(const Answer &answer);
    void dropClient();
    void logEvent(const QString &event) const;

    QSslServer m_server;
    QHostAddress m_address;
    QPointer<QSslSocket> m_client;
    QString m_clientSession;
    std::function<void(const QString &)> m_eventLog;
    QByteArray m_head;
    bool m_upgradedClient = false;
    std::unique_ptr<websocket::FrameReader> m_reader;
    std::function<bool(const QString &)> m_accepted;
    std::shared_ptr<FakeStreamVideo> m_video;
    std::shared_ptr<StreamClipFeed> m_feed;
    // Counts the offers begun; an offer made for an earlier client is dropped.
    quint64 m_offerGeneration = 0;
    std::vector<std::uint8_t> m_handshake;
    bool m_withholdOffer = false;
    bool m_ignoreAnswer = false;
    bool m_withholdVideo = false;
    std::shared_ptr<rtc::testing::LoopbackServerPeer> m_peer;
    QTimer m_candidateTimer;
    qint64 m_ackid = 0;
    qint64 m_clientPeerId = 2;
    int m_upgraded = 0;
    int m_refused = 0;
    QStringList m_registeredPeers;
    int m_offersSent = 0;
    int m_heartbeats = 0;
    std::optional<Answer> m_answer;
    int m_clientCandidates = 0;
    QString m_peerFailure;
};

} // namespace veltrana::e2e
