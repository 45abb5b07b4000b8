/*
 * Defines the program's logging categories and the switch that decides whether private values
 * appear in log text. The switch is one atomic flag shared by the whole process: the environment
 * sets its first value, setPrivateValuesVisible changes it, and privateValue reads it on each
 * call.
 */
#include "VeltranaPhone/core/Logging.h"

#include <atomic>

namespace veltrana {

// Adjacent literals join into one name, so the prefix must be a literal here and must match
// logging::subsystem. QtInfoMsg leaves debug messages off until a logging rule enables them.
#define VELTRANA_CATEGORY(symbol, component) \
    Q_LOGGING_CATEGORY(symbol, "com.brenhallow.Veltrana2." component, QtInfoMsg)

VELTRANA_CATEGORY(lcAuth, "Auth")
VELTRANA_CATEGORY(lcCloudMatch, "CloudMatch")
VELTRANA_CATEGORY(lcGames, "Games")
VELTRANA_CATEGORY(lcServerInfo, "ServerInfo")
VELTRANA_CATEGORY(lcSessionOrchestrator, "SessionOrchestrator")
VELTRANA_CATEGORY(lcSignaling, "Signaling")
VELTRANA_CATEGORY(lcGFNStream, "GFNStream")
VELTRANA_CATEGORY(lcVideoColor, "VideoColor")
VELTRANA_CATEGORY(lcAudioSync, "AudioSync")
VELTRANA_CATEGORY(lcInput, "Input")
VELTRANA_CATEGORY(lcHaptics, "Haptics")
VELTRANA_CATEGORY(lcAudioDevice, "AudioDevice")
VELTRANA_CATEGORY(lcCloudAudioSession, "CloudAudioSession")
VELTRANA_CATEGORY(lcH265Decoder, "H265Decoder")
VELTRANA_CATEGORY(lcAV1Decoder, "AV1Decoder")
VELTRANA_CATEGORY(lcStreamHealth, "StreamHealth")
VELTRANA_CATEGORY(lcStream, "Stream")
VELTRANA_CATEGORY(lcVideo, "Video")
VELTRANA_CATEGORY(lcVideoPipeline, "VideoPipeline")
VELTRANA_CATEGORY(lcXboxSession, "XboxSession")
VELTRANA_CATEGORY(lcXboxSignaling, "XboxSignaling")
VELTRANA_CATEGORY(lcXboxWebRTC, "XboxWebRTC")
VELTRANA_CATEGORY(lcXboxRTCEventLog, "XboxRTCEventLog")
VELTRANA_CATEGORY(lcXboxCatalogCache, "XboxCatalogCache")
VELTRANA_CATEGORY(lcAppData, "AppData")

#undef VELTRANA_CATEGORY

namespace logging {

namespace {
std::atomic<bool> &visibleFlag()
{
    // Built on first use, so it also works during static initialisation. The environment is read
    // only then; an unset or non-numeric variable counts as 0, which hides the values.
    static std::atomic<bool> flag{qEnvironmentVariableIntValue("VELTRANA_LOG_PRIVATE") == 1};
    return flag;
}
} // namespace

bool privateValuesVisible()
{
    // Relaxed order is enough because the flag guards no other data.
    return visibleFlag().load(std::memory_order_relaxed);
}

void setPrivateValuesVisible(bool visible)
{
    visibleFlag().store(visible, std::memory_order_relaxed);
}

QString privateValue(const QString &value)
{
    // Applied when the message text is built, so changing the switch does not affect strings
    // already made.
    return privateValuesVisible() ? value : QStringLiteral("<private>");
}

QString privateValue(qint64 value)
{
    return privateValue(QString::number(value));
}

} // namespace logging
} // namespace veltrana
