#pragma once

#include "VeltranaPhone/gfn/session/SessionCreateRequest.h"
#include "VeltranaPhone/model/RequestedColorConfiguration.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

// The JSON bodies of session creation and resume, described the way the service's desktop client
// describes itself. Pure functions of their arguments.
namespace veltrana::cloudmatch {

struct Resolution
{
    int width = 1920;
    int height = 1080;
    bool operator==(const Resolution &) const = default;
};

// "2560x1440"; a single piece serves both sizes; unreadable pieces fall back to 1920 and 1080.
[[nodiscard]] Resolution parseResolution(const QString &text);

// 2, 6 or 8; automatic follows the audio output (6 from six channels up, else 2).
[[nodiscard]] int audioChannelCount(AudioFormatPreference format, int maximumOutputChannels);

[[nodiscard]] RequestedColorConfiguration
requestedColorConfiguration(const SessionCreateRequest &request);

// Null unless the configuration is HDR.
[[nodiscard]] QJsonValue makeDisplayData(const RequestedColorConfiguration &configuration);
[[nodiscard]] QJsonValue makeHdrCapabilities(const RequestedColorConfiguration &configuration);

struct BodyContext
{
    QString deviceId;
    QString subSessionId;
    qint64 timezoneOffsetMilliseconds = 0;
    int maximumOutputChannels = 2;
};

// {"sessionRequestData": {…28 keys…}}.
[[nodiscard]] QJsonObject makeCreateBody(const SessionCreateRequest &request,
                                         const BodyContext &context);

// The "sessionRequestData" of a claim; "appId" only for a decimal 64-bit app identifier.
[[nodiscard]] QJsonObject makeResumeBody(const QString &appId, const StreamSettings &settings,
                                         const BodyContext &context, qint64 sdrHdrMode);

} // namespace veltrana::cloudmatch
