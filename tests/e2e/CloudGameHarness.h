#pragma once

#include "VeltranaPhone/gfn/auth/AuthManager.h"
#include "VeltranaPhone/gfn/session/CloudMatchClient.h"
#include "VeltranaPhone/gfn/stream/SignalingClient.h"
#include "VeltranaPhone/storage/AppPersistenceStore.h"
#include "tests/e2e/FakeGFNService.h"
#include "tests/rtc/e2e/LoopbackHarness.h"

#include <QTemporaryDir>

#include <chrono>
#include <memory>
#include <vector>

namespace veltrana::e2e {

// Bounded waits of the end-to-end stages: each stage fails with its own message instead of
// stalling the run.
struct StageLimits
{
    std::chrono::milliseconds signIn = std::chrono::seconds(15);
    std::chrono::milliseconds request = std::chrono::seconds(10);
    std::chrono::milliseconds offer = std::chrono::seconds(20);
    int polls = 10;
};

// One cloud game against the fake service, stage by stage, configured the way the application
// is: the sign-in from a "gfn-auth.ini" written for the fake, the session service from its
// configuration record, every TLS peer trusted only through the fake's test CA. The stages use
// gtest assertions and so run from the test body, never from a coroutine.
class CloudGameHarness
{
public:
    explicit CloudGameHarness(FakeGFNServiceOptions options, StageLimits limits = {});
    ~CloudGameHarness();

    void signIn();
    // Server information and membership, as the stream screen reads them before a session.
    void readAccount();
    void createAndWaitForSeat();
    void connectSignalingAndReceiveOffer();
    // Stand-ins for the stream controller until it lands: a loopback client peer answers the
    // offer over the signaling connection and trades candidates until ICE connects; then the
    // video arrives and the input channel carries the handshake and gamepad packets.
    void answerWithStandInPeer();
    void receiveVideo();
    void sendGamepadPackets();
    void endSession();

    [[nodiscard]] FakeGFNService &service() { return *m_service; }
    [[nodiscard]] const std::optional<SessionInfo> &session() const { return m_session; }
    [[nodiscard]] const std::optional<signaling_event::Offer> &offer() const { return m_offer; }
    [[nodiscard]] QList<std::optional<qint64>> observedQueuePositions() const { return m_queuePositions; }
    [[nodiscard]] QList<qint64> observedStatuses() const { return m_statuses; }
    [[nodiscard]] AuthManager &auth() { return *m_auth; }
    [[nodiscard]] CloudMatchClient &cloudMatch() { return *m_cloudMatch; }
    [[nodiscard]] std::shared_ptr<HTTPTransport> trustedTransport() const;
    [[nodiscard]] QString serviceToken() const;
    [[nodiscard]] const StageLimits &limits() const { return m_limits; }

private:
    std::unique_ptr<FakeGFNService> m_service;
    StageLimits m_limits;
    QTemporaryDir m_configFolder;
    GFNAuthConfiguration m_authConfiguration;
    std::shared_ptr<AppPersistenceStore> m_store;
    std::unique_ptr<AuthManager> m_auth;
    std::unique_ptr<CloudMatchClient> m_cloudMatch;
    std::unique_ptr<GFNSignalingClient> m_signaling;
    std::optional<SessionInfo> m_session;
    QList<std::optional<qint64>> m_queuePositions;
    QList<qint64> m_statuses;
    std::vector<SignalingEvent> m_events;
    std::optional<signaling_event::Offer> m_offer;
    std::vector<signaling_event::RemoteICE> m_remoteCandidates;

    std::shared_ptr<rtc::testing::RecordingDecoderFactory> m_decoders;
    std::unique_ptr<rtc::PeerConnectionFactory> m_peerFactory;
    rtc::testing::Client m_peerEvents;
    std::unique_ptr<rtc::PeerConnection> m_peer;
    std::shared_ptr<rtc::DataChannel> m_input;
    rtc::testing::FrameCounter m_frames;
    bool m_countingFrames = false;
};

} // namespace veltrana::e2e
