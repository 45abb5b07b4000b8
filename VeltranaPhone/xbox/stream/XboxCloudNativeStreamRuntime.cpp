#include "VeltranaPhone/xbox/stream/XboxCloudNativeStreamRuntime.h"

namespace veltrana::xbox {

XboxCloudNativeStreamRuntime::XboxCloudNativeStreamRuntime(std::unique_ptr<XboxCloudWebRTCTransport> transport,
                                                           std::unique_ptr<XboxCloudInputDriver> inputDriver,
                                                           bool microphoneRequested,
                                                           XboxCloudDiagnosticsConfiguration diagnostics,
                                                           XboxCloudMediaReadinessPolicy readinessPolicy, SleepFunction sleep)
    : m_transport(std::move(transport)), m_inputDriver(std::move(inputDriver)), m_microphoneRequested(microphoneRequested),
      m_diagnostics(diagnostics), m_readinessPolicy(readinessPolicy), m_sleep(std::move(sleep))
{
}

void XboxCloudNativeStreamRuntime::setMenuToggleHandler(std::function<void()> handler)
{
    m_inputDriver->setMenuToggleHandler(std::move(handler));
}

void XboxCloudNativeStreamRuntime::stop()
{
    // Input first, so no pad keeps sending into channels that are about to close.
    m_inputDriver->detach();
    m_transport->stop();
}

} // namespace veltrana::xbox
