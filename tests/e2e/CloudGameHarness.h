#pragma once

#include "VeltranaPhone/gfn/auth/AuthManager.h"
#include "VeltranaPhone/gfn/session/CloudMatchClient.h"
#include "VeltranaPhone/gfn/session/MESConfiguration.h"
#include "VeltranaPhone/gfn/session/SessionOrchestrator.h"
#include "VeltranaPhone/gfn/stream/GFNStreamController.h"
#include "VeltranaPhone/storage/AppPersistenceStore.h"
#include "tests/e2e/FakeGFNService.h"
#include "tests/e2e/StreamWindow.h"

#include <QTemporaryDir>

#include <chrono>
#include <memory>

namespace veltrana::test {
class VirtualSDLPad;
}

namespace veltrana::e2e {

// Bounded waits of the end-to-end stages: each stage fails with its own message instead of
// stalling the run.
struct StageLimits
{
    std::chrono::milliseconds signIn = std::chrono::seconds(15);
    std::chrono::milliseconds request = std::chrono::seconds(10);
    std::chrono::milliseconds seat = std::chrono::seconds(10);
    std::chrono::milliseconds connect = std::chrono::seconds(20);
    std::chrono::milliseconds media = std::chrono::seconds(10);
    // Encoding the fake's clip on a machine's first run (the build makes them ahead): within
    // the test's own time limit, so the message says what went wrong.
    std::chrono::milliseconds clip = std::chrono::seconds(50);
};

// One cloud game against the fake service, stage by stage, configured the way the application
// is: everything the client needs to find and trust the service comes from a "gfn-auth.ini"
// written for the fake (the sign-in, the session service, membership and the trusted CA), and
// the stream runs on the real subsystems: the session orchestrator, the stream controller over
// the shared peer-connection factory with its decoders and audio device, the video surface in a
// window, and the input sender over SDL's controllers. The stages use gtest assertions and so
// run from the test body, never from a coroutine.
class CloudGameHarness
{
public:
    explicit CloudGameHarness(FakeGFNServiceOptions options, StageLimits limits = {});
    ~CloudGameHarness();

    void signIn();
    // Server information and membership, as the stream screen reads them before a session.
    void readAccount();
    // The orchestrator creates the session and polls it through the queue until it is ready.
    void createAndWaitForSeat();
    // The stream controller connects to the ready session until it streams.
    void connectStream();
    // Decoded pictures reach the video surface at the server's rate, and the fixed band of the
    // test pattern shows on screen in its colour.
    void receiveVideo();
    // A burst of video lost on the way: the client asks for a key frame, the server answers with
    // its clip's nearest one, and new pictures reach the screen again.
    void recoverFromLostVideo();
    // The server's tone plays into the sound server's sink.
    void receiveAudio();
    // The statistics and the health log's rows carry real figures of our decoders, renderer,
    // jitter buffer and display, a decoder name and a round-trip time (the microphone is off).
    void checkStatistics();
    // A button pressed on a virtual SDL controller reaches the server as the gamepad packet.
    void pressButtonOnVirtualPad();
    // A mouse on the X server: a click captures the pointer, motion far past the screen's edge
    // keeps arriving, every button and the wheel reach the server as their mouse packets with
    // sub-millisecond timestamps, and Ctrl+Alt and the overlay give the pointer back.
    void playWithMouse();
    // The same on Qt's Wayland platform, under a compositor whose output is a window at the
    // corner of the X server DISPLAY names (its XTest events reach the compositor as a real
    // mouse's): a click locks the pointer, the compositor's relative motion reaches the server as
    // mouse moves, and Ctrl+Alt gives the pointer back.
    void playWithMouseOnWayland();
    // With all four slots taken a fifth pad waits; once a slot is free it is attached when the
    // user comes back to the app (its window gets the focus again), not before. With the menu
    // shown and input held, the pad drives the menu instead of the game.
    void attachAFifthPadWhenTheAppComesBack();
    // Leaving: the controller disconnects and the orchestrator stops the session it owns.
    void leave();

    [[nodiscard]] FakeGFNService &service() { return *m_service; }
    [[nodiscard]] const std::optional<SessionInfo> &session() const { return m_session; }
    [[nodiscard]] QList<std::optional<qint64>> observedQueuePositions() const { return m_queuePositions; }
    [[nodiscard]] QList<qint64> observedStatuses() const { return m_statuses; }
    [[nodiscard]] AuthManager &auth() { return *m_auth; }
    [[nodiscard]] CloudMatchClient &cloudMatch() { return *m_cloudMatch; }
    [[nodiscard]] GFNStreamController *controller() { return m_controller.get(); }
    // The stream's window, made by connectStream; layers of the stream screen go over it.
    [[nodiscard]] StreamWindow *streamWindow() { return m_window.get(); }
    [[nodiscard]] QString serviceToken() const;
    [[nodiscard]] const StageLimits &limits() const { return m_limits; }
    // The stream controller's services as the app builds them, pointed at the fake.
    [[nodiscard]] GFNStreamControllerEnvironment streamEnvironment();
    // Measured by receiveVideo.
    [[nodiscard]] double framesPerSecond() const { return m_framesPerSecond; }
    // Pictures the video surface has taken so far, and the colour of the test pattern's fixed
    // band on screen now (its average over a patch in the band's middle).
    [[nodiscard]] long long shownPictures() const;
    [[nodiscard]] QColor bandColour() const;

private:
    [[nodiscard]] std::shared_ptr<HTTPTransport> trustedTransport() const;
    // The codec the fake streams, at the rate it sends.
    [[nodiscard]] StreamSettings streamSettings() const;

    std::unique_ptr<FakeGFNService> m_service;
    StageLimits m_limits;
    QTemporaryDir m_configFolder;
    GFNAuthConfiguration m_authConfiguration;
    CloudMatchConfiguration m_sessionConfiguration;
    MESConfiguration m_membershipConfiguration;
    QList<QSslCertificate> m_trust;
    std::shared_ptr<AppPersistenceStore> m_store;
    std::unique_ptr<AuthManager> m_auth;
    std::shared_ptr<CloudMatchClient> m_cloudMatch;
    std::unique_ptr<SessionOrchestrator> m_orchestrator;
    std::optional<SessionInfo> m_session;
    QList<std::optional<qint64>> m_queuePositions;
    QList<qint64> m_statuses;

    std::unique_ptr<StreamWindow> m_window;
    std::unique_ptr<test::VirtualSDLPad> m_pad;
    std::vector<std::unique_ptr<test::VirtualSDLPad>> m_morePads;
    bool m_sdlStarted = false;
    std::unique_ptr<GFNStreamController> m_controller;
    double m_framesPerSecond = 0;
};

} // namespace veltrana::e2e
