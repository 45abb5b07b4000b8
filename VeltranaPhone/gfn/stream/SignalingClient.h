#pragma once

#include "VeltranaPhone/core/Cancellation.h"
#include "VeltranaPhone/core/MonotonicScheduler.h"
#include "VeltranaPhone/core/TimeSource.h"
#include "VeltranaPhone/gfn/stream/SignalingError.h"
#include "VeltranaPhone/gfn/stream/SignalingEvent.h"
#include "VeltranaPhone/gfn/stream/WebSocketConnection.h"

#include <QObject>
#include <QSslCertificate>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>

namespace veltrana {

// What the signaling client is given besides the session's values, so tests can serve it from
// loopback with their own CA and clock.
struct SignalingClientEnvironment
{
    TimeSource time = TimeSource::system();
    // The candidates' staggered starts; monotonic, so setting the wall clock bends no slot.
    MonotonicScheduler raceClock = MonotonicScheduler::live();
    // Numeric addresses of the signaling host; the system resolver by default.
    std::function<QCoro::Task<QStringList>(QString host)> resolve;
    // Empty: the system trust store.
    QList<QSslCertificate> trustedCertificates;
    // The web client origin sent as "Origin"; empty: "https://" and the signaling host.
    QString webClientOrigin;
    std::chrono::milliseconds tcpConnectTimeout{4000};
    std::chrono::milliseconds attemptTimeout{10000};
    // The whole set-up: resolution and race together.
    std::chrono::milliseconds setupTimeout{20000};
    qint64 maximumMessageSize = 4 * 1024 * 1024;
};

struct ConnectedCandidate
{
    QString host;
    std::shared_ptr<WebSocketConnection> connection;
};

// The phone's end of the GFN signaling protocol for one stream: a WebSocket to the session's
// signaling server over which the phone registers as a peer, receives the offer and ICE
// candidates and returns its answer and candidates. Main thread only. The owner calls
// `disconnect` before letting it go.
class GFNSignalingClient : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 endpointLimit = 8;
    static constexpr qint64 raceConcurrency = 3;
    static constexpr std::chrono::milliseconds raceStagger{250};
    static constexpr std::chrono::milliseconds heartbeatInterval{5000};

    GFNSignalingClient(QString signalingUrl, QString sessionId, QString serverIp, QString resolution,
                       SignalingClientEnvironment environment = {}, QObject *parent = nullptr);
    ~GFNSignalingClient() override;

    // Returns once a connection stands, the receive and heartbeat loops run, the registration is
    // sent and `connected` delivered. Throws SignalingError or CancellationError.
    QCoro::Task<void> connect(CancellationToken token = {});
    // Stops both loops and drops the connection; sends nothing, reports nothing.
    void disconnect();

    void sendPeerInfo();
    void sendAnswer(const QString &sdp, const std::optional<QString> &nvstSdp);
    void sendICECandidate(const QString &candidate, const std::optional<QString> &sdpMid,
                          std::optional<qint64> sdpMLineIndex);
    void send(const QByteArray &bytes);
    void handleTextMessage(const QString &text);

    void setOnEvent(std::function<void(const SignalingEvent &)> handler) { m_onEvent = std::move(handler); }

    [[nodiscard]] const QString &signalingUrl() const { return m_signalingUrl; }
    [[nodiscard]] const QString &sessionId() const { return m_sessionId; }
    [[nodiscard]] const QString &serverIp() const { return m_serverIp; }
    [[nodiscard]] const QString &peerName() const { return m_peerName; }
    [[nodiscard]] const QString &connectedHost() const { return m_connectedHost; }
    [[nodiscard]] const QStringList &resolvedIPs() const { return m_resolvedIPs; }
    [[nodiscard]] qint64 ackCounter() const { return m_ackCounter; }
    [[nodiscard]] qint64 localPeerId() const { return m_localPeerId; }
    [[nodiscard]] qint64 remotePeerId() const { return m_remotePeerId; }
    [[nodiscard]] bool isConnected() const { return m_connection != nullptr; }

private:
    QCoro::Task<ConnectedCandidate> connectCandidate(QString candidate, QString originalHost,
                                                     QUrl url, qint64 index, qint64 totalCount,
                                                     CancellationToken token);
    QCoro::Task<std::optional<QString>> receiveTextMessage(CancellationToken token);
    void startReceiveLoop();
    void startHeartbeat();
    void emitEvent(const SignalingEvent &event);
    void sendPeerMessage(const QJsonObject &payload);
    static QCoro::Task<> receiveLoop(QPointer<GFNSignalingClient> self, CancellationToken token);
    static QCoro::Task<> heartbeatLoop(QPointer<GFNSignalingClient> self, SleepFunction sleep,
                                       CancellationToken token);

    QString m_signalingUrl;
    QString m_sessionId;
    QString m_serverIp;
    QString m_resolution;
    SignalingClientEnvironment m_environment;
    std::shared_ptr<WebSocketConnection> m_connection;
    std::unique_ptr<CancellationSource> m_heartbeatTask;
    std::unique_ptr<CancellationSource> m_receiveTask;
    qint64 m_ackCounter = 0;
    qint64 m_localPeerId = 2;
    qint64 m_remotePeerId = 1;
    QString m_peerName;
    QString m_connectedHost;
    QStringList m_resolvedIPs;
    std::function<void(const SignalingEvent &)> m_onEvent;
};

} // namespace veltrana
