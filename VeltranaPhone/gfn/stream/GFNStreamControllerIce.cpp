/*
 * Feeds remote ICE candidates to the peer connection from two sources. One coroutine builds the
 * server's candidates itself, from the session's media address, the signaling client's hosts and
 * the port in the offer; the offer handler awaits it once the answer is sent. The other entry
 * point takes a single candidate, checks its media-line index and hands it on without waiting.
 * Both swallow a refusal, so one bad candidate does not end the stream.
 */
#include "VeltranaPhone/core/Logging.h"
#include "VeltranaPhone/gfn/stream/GFNStreamController.h"
#include "VeltranaPhone/gfn/stream/StreamOfferText.h"

#include <limits>

namespace veltrana {

QCoro::Task<void> GFNStreamController::injectServerCandidates(QString offer,
                                                              std::shared_ptr<rtc::PeerConnection> peerConnection,
                                                              std::shared_ptr<GFNSignalingClient> signalingClient)
{
    // The conditional yields a copy whose life this reference extends, so media stays valid in the
    // coroutine even if m_sessionInfo changes. Without connection info the address is empty and
    // the port 0, which leaves the plan the signaling hosts and the offer's port.
    const auto &media = m_sessionInfo ? m_sessionInfo->mediaConnectionInfo : std::nullopt;
    const std::optional<QString> mediaAddress = media ? serverIPv4Address(media->ip) : std::nullopt;
    const int mediaPort = media ? media->port : 0;
    const int offerPort = offerMediaPort(offer);
    const ServerCandidatePlan plan = serverCandidatePlan(mediaAddress, mediaPort, signalingClient->resolvedIPs(),
                                                         signalingClient->connectedHost(), offerPort);
    const QStringList candidates = plan.candidates();
    // Nothing to inject is logged but sets no failed state; the connection is left as it is.
    if (candidates.isEmpty()) {
        qCCritical(lcGFNStream) << "[ICE] No server IPs or ports available — ICE candidate injection skipped";
        co_return;
    }
    qCDebug(lcGFNStream).noquote()
        << QStringLiteral("[ICE] Injecting %1 candidate(s) (mciIp=%2 mciPort=%3 sdpPort=%4)")
               .arg(candidates.size())
               .arg(logging::privateValue(mediaAddress.value_or(QStringLiteral("nil"))))
               .arg(mediaPort)
               .arg(offerPort);

    QPointer<GFNStreamController> self(this);
    int index = 0;
    for (const QString &address : plan.addresses) {
        for (int port : plan.ports) {
            // Each co_await below may let the controller be destroyed or move to another
            // connection, so this is checked again before every candidate. The QPointer must be
            // tested first; a stale connection is closed here through the shared pointer this
            // coroutine holds.
            if (!self || !self->isCurrentConnection(peerConnection.get(), signalingClient.get())) {
                peerConnection->close();
                co_return;
            }
            rtc::IceCandidate candidate;
            // The index runs on across both loops, so plan.candidates() must hold one entry per
            // address and port pair, ports varying fastest. With two addresses and two ports, the
            // second address with the first port takes entry 2.
            candidate.sdp = candidates[index++].toStdString();
            candidate.sdpMid = std::string("0");
            candidate.sdpMLineIndex = 0;
            try {
                auto adding = peerConnection->addIceCandidate(std::move(candidate));
                co_await adding;
            } catch (const std::exception &) {
                // A refused candidate costs only itself; the next one follows.
            }
            qCDebug(lcGFNStream).noquote()
                << QStringLiteral("[ICE]   → %1:%2").arg(logging::privateValue(address)).arg(port);
        }
    }
}

void GFNStreamController::addRemoteCandidate(const QString &candidate, const std::optional<QString> &sdpMid,
                                             std::optional<qint64> sdpMLineIndex)
{
    // A missing index is logged as -1, while the candidate built below gets 0.
    qCDebug(lcGFNStream).noquote() << QStringLiteral("[ICE] Adding remote candidate: %1 mid=%2 mLineIndex=%3")
                                          .arg(logging::privateValue(candidate), sdpMid.value_or(QStringLiteral("nil")))
                                          .arg(sdpMLineIndex.value_or(-1));
    if (!m_peerConnection)
        return;
    rtc::IceCandidate remote;
    remote.sdp = candidate.toStdString();
    if (sdpMid)
        remote.sdpMid = sdpMid->toStdString();
    const qint64 index = sdpMLineIndex.value_or(0);
    // Media-line indexes are small; one that does not fit is not ours to guess at.
    if (index < std::numeric_limits<int>::min() || index > std::numeric_limits<int>::max())
        return;
    remote.sdpMLineIndex = int(index);
    // The lambda captures nothing on purpose of lifetime: its closure dies at the end of this
    // statement while the coroutine may still be suspended. Parameters are kept in the coroutine's
    // frame, and the shared pointer among them keeps the connection alive until the add finishes.
    [](std::shared_ptr<rtc::PeerConnection> peerConnection, rtc::IceCandidate c) -> QCoro::Task<void> {
        try {
            auto adding = peerConnection->addIceCandidate(std::move(c));
            co_await adding;
        } catch (const std::exception &) {
            // The stack decides what an early or malformed candidate means; nothing to do here.
        }
    }(m_peerConnection, std::move(remote));
}

} // namespace veltrana
