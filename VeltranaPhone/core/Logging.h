#pragma once

#include <QLoggingCategory>
#include <QString>

namespace veltrana {

// One category per component under "com.brenhallow.Veltrana2"; enable one with
// QT_LOGGING_RULES="com.brenhallow.Veltrana2.Auth.debug=true". Messages keep their bracketed tag
// ("[Auth] ...").
Q_DECLARE_LOGGING_CATEGORY(lcAuth)
Q_DECLARE_LOGGING_CATEGORY(lcCloudMatch)
Q_DECLARE_LOGGING_CATEGORY(lcGames)
Q_DECLARE_LOGGING_CATEGORY(lcServerInfo)
Q_DECLARE_LOGGING_CATEGORY(lcSessionOrchestrator)
Q_DECLARE_LOGGING_CATEGORY(lcSignaling)
Q_DECLARE_LOGGING_CATEGORY(lcGFNStream)
Q_DECLARE_LOGGING_CATEGORY(lcVideoColor)
Q_DECLARE_LOGGING_CATEGORY(lcAudioSync)
Q_DECLARE_LOGGING_CATEGORY(lcInput)
Q_DECLARE_LOGGING_CATEGORY(lcHaptics)
Q_DECLARE_LOGGING_CATEGORY(lcAudioDevice)
Q_DECLARE_LOGGING_CATEGORY(lcCloudAudioSession)
Q_DECLARE_LOGGING_CATEGORY(lcH265Decoder)
Q_DECLARE_LOGGING_CATEGORY(lcAV1Decoder)
Q_DECLARE_LOGGING_CATEGORY(lcStreamHealth)
Q_DECLARE_LOGGING_CATEGORY(lcStream)
Q_DECLARE_LOGGING_CATEGORY(lcVideo)
Q_DECLARE_LOGGING_CATEGORY(lcVideoPipeline)
Q_DECLARE_LOGGING_CATEGORY(lcXboxSession)
Q_DECLARE_LOGGING_CATEGORY(lcXboxSignaling)
Q_DECLARE_LOGGING_CATEGORY(lcXboxWebRTC)
Q_DECLARE_LOGGING_CATEGORY(lcXboxRTCEventLog)
Q_DECLARE_LOGGING_CATEGORY(lcXboxCatalogCache)
Q_DECLARE_LOGGING_CATEGORY(lcAppData)

namespace logging {

inline constexpr const char *subsystem = "com.brenhallow.Veltrana2";

// Values marked private (user names, zones, identifiers) print "<private>" unless the debug
// setting is on: VELTRANA_LOG_PRIVATE=1 in the environment, or setPrivateValuesVisible(true).
[[nodiscard]] bool privateValuesVisible();
void setPrivateValuesVisible(bool visible);

[[nodiscard]] QString privateValue(const QString &value);
[[nodiscard]] QString privateValue(qint64 value);

// Secrets (tokens, codes, session paths, keys) never print, whatever the setting.
[[nodiscard]] inline QString redacted() { return QStringLiteral("<redacted>"); }

} // namespace logging
} // namespace veltrana
