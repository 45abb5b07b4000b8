#include "VeltranaPhone/core/Logging.h"
#include "VeltranaPhone/gfn/stream/GFNStreamController.h"

namespace veltrana {

// The stack the stream was designed on reports ICE "disconnected" once nothing has arrived for a
// few seconds, and "connected" again when packets return; webrtcbin over libnice keeps saying
// "connected" over a dead path (its keepalives take tens of seconds). Decoded video stands in
// for arrival: a game stream never stops sending frames while it lives.
void GFNStreamController::startReceiveWatch()
{
    if (m_receiveWatch)
        return;
    m_receiveWatch = std::make_unique<CancellationSource>();
    m_receiveSilent = false;
    [](QPointer<GFNStreamController> self, CancellationToken token, SleepFunction sleep) -> QCoro::Task<void> {
        while (true) {
            try {
                auto waiting = sleep(receiveWatchInterval, token);
                co_await waiting;
            } catch (const std::exception &) {
                co_return;
            }
            if (!self || token.isCancelled())
                co_return;
            self->checkReceiveActivity();
        }
    }(this, m_receiveWatch->token(), m_environment.time.sleep);
}

void GFNStreamController::stopReceiveWatch()
{
    if (m_receiveWatch) {
        m_receiveWatch->cancel();
        m_receiveWatch.reset();
    }
    m_receiveSilent = false;
}

void GFNStreamController::checkReceiveActivity()
{
    const std::uint64_t lastFrame = m_frameCounter->lastFrameAtNs();
    if (lastFrame == 0 || !m_peerConnection)
        return; // nothing arrived yet: ICE itself decides
    const std::uint64_t now = m_environment.uptime();
    const auto silent = std::chrono::nanoseconds(now > lastFrame ? now - lastFrame : 0);
    if (!m_receiveSilent && silent >= receiveSilenceLimit) {
        m_receiveSilent = true;
        qCInfo(lcGFNStream).noquote()
            << QStringLiteral("[ICE] no media for %1 ms; treating the connection as disconnected")
                   .arg(std::chrono::duration_cast<std::chrono::milliseconds>(silent).count());
        onIceConnectionState(*m_peerConnection, rtc::IceConnectionState::disconnected);
    } else if (m_receiveSilent && silent < receiveSilenceLimit) {
        m_receiveSilent = false;
        qCInfo(lcGFNStream) << "[ICE] media arriving again";
        onIceConnectionState(*m_peerConnection, rtc::IceConnectionState::connected);
    }
}

} // namespace veltrana
