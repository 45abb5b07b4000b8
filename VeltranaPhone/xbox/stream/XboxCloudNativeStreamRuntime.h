#pragma once

#include "VeltranaPhone/model/XboxCloudStreamSettings.h"
#include "VeltranaPhone/xbox/stream/XboxCloudInputDriver.h"
#include "VeltranaPhone/xbox/stream/XboxCloudStreamLifecycleError.h"
#include "VeltranaPhone/xbox/stream/XboxCloudWebRTCTransport.h"

#include <QObject>

#include <functional>
#include <memory>

namespace veltrana::xbox {

// The media half of one stream as the controller sees it.
class XboxCloudStreamRuntime
{
public:
    virtual ~XboxCloudStreamRuntime() = default;
    [[nodiscard]] virtual std::shared_ptr<rtc::RemoteVideoTrack> videoTrack() const = 0;
    [[nodiscard]] virtual XboxCloudWebRTCConnectionState state() const = 0;
    [[nodiscard]] virtual bool microphoneEnabled() const = 0;
    virtual void setMenuToggleHandler(std::function<void()> handler) = 0;
    // Tears the media down and leaves the transport idle; waits for the input worker's reset.
    virtual void stop() = 0;
};

// Joins the stream's transport and input driver. Its reads follow the transport, whose change
// signals tell a view when to read again. Main thread.
class XboxCloudNativeStreamRuntime final : public XboxCloudStreamRuntime
{
public:
    XboxCloudNativeStreamRuntime(std::unique_ptr<XboxCloudWebRTCTransport> transport,
                                 std::unique_ptr<XboxCloudInputDriver> inputDriver, bool microphoneRequested,
                                 XboxCloudDiagnosticsConfiguration diagnostics,
                                 XboxCloudMediaReadinessPolicy readinessPolicy, SleepFunction sleep);

    [[nodiscard]] std::shared_ptr<rtc::RemoteVideoTrack> videoTrack() const override { return m_transport->videoTrack(); }
    [[nodiscard]] XboxCloudWebRTCConnectionState state() const override { return m_transport->state(); }
    [[nodiscard]] bool microphoneEnabled() const override { return m_transport->microphoneEnabled(); }
    void setMenuToggleHandler(std::function<void()> handler) override;
    void stop() override;

    // Connects the stream's media: the transport's attempt (with the microphone when the
    // settings ask for it), the input driver on the transport's channels, then a wait for
    // `connected` of at most `maximumChecks` looks `interval` apart. Throws
    // XboxCloudStreamLifecycleError: invalidPolicy, mediaConnectionFailed with the text the
    // user is shown, mediaReadinessTimedOut; CancellationError when stopped meanwhile.
    QCoro::Task<> connect(rtc::PeerConnectionFactory &factory, rtc::PeerConnectionConfiguration configuration,
                          XboxCloudSignalingContext context, XboxCloudSDPConfiguration offered, CancellationToken cancel = {});

    [[nodiscard]] XboxCloudWebRTCTransport &transport() const { return *m_transport; }
    [[nodiscard]] XboxCloudInputDriver &inputDriver() const { return *m_inputDriver; }
    [[nodiscard]] bool microphoneRequested() const { return m_microphoneRequested; }
    [[nodiscard]] const XboxCloudDiagnosticsConfiguration &diagnostics() const { return m_diagnostics; }
    [[nodiscard]] const XboxCloudMediaReadinessPolicy &readinessPolicy() const { return m_readinessPolicy; }
    [[nodiscard]] const SleepFunction &sleep() const { return m_sleep; }

private:
    const std::unique_ptr<XboxCloudWebRTCTransport> m_transport;
    const std::unique_ptr<XboxCloudInputDriver> m_inputDriver;
    const bool m_microphoneRequested;
    const XboxCloudDiagnosticsConfiguration m_diagnostics;
    const XboxCloudMediaReadinessPolicy m_readinessPolicy;
    const SleepFunction m_sleep;
};

} // namespace veltrana::xbox
