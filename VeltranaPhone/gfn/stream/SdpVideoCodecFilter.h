#pragma once

#include "VeltranaPhone/model/StreamSettingsEnums.h"

#include <QMap>
#include <QSet>
#include <QString>

// Rewrites of the video section: one codec in the answer, and H.265 held to what our decoders
// and the Main tier can take. Text these functions do not understand passes through unchanged.
namespace veltrana::sdp {

// Restricts the answer's video to one codec (automatic counts as H.265) and its retransmission
// payloads; falls back to H.264 when the answer has none of the requested codec.
[[nodiscard]] QString filterVideoCodec(const QString &sdp, VideoCodec codec, bool tenBitRequested);

[[nodiscard]] QString forceHevcMainTier(const QString &sdp);
[[nodiscard]] QString clampHevcLevels(const QString &sdp);

// profile-id → highest level-id: Main 6.1, Main 10 5.1.
[[nodiscard]] const QMap<int, int> &hevcLevelCeilings();

[[nodiscard]] QString clampHevcLevelInFmtpLine(const QString &line, const QSet<QString> &payloadTypes,
                                               const QMap<int, int> &ceilings);

} // namespace veltrana::sdp
