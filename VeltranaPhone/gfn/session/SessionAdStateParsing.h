#pragma once

#include "VeltranaPhone/model/SessionAdRecords.h"

#include <QByteArray>
#include <QJsonObject>

#include <optional>

// The queue-advert state of a session reply. The keys changed between service generations, so
// the state is read from the raw body with fallbacks rather than through the typed reply.
namespace veltrana {

// The actions the queue-advert report sends.
enum class AdAction { start = 1, pause = 2, resume = 3, finish = 4, cancel = 5 };
[[nodiscard]] std::optional<AdAction> adActionFromRawValue(qint64 rawValue);

namespace cloudmatch {

// None for a body without a session, or when no advert is required, none is listed and the queue
// is not paused: a grace period or message alone is no state.
[[nodiscard]] std::optional<SessionAdState> parseAdState(const QByteArray &body);

// 0 for "mp4deinterlaced720p", 1 for "webm", 2 for "hlsadaptive", 3 otherwise (contained, any case).
[[nodiscard]] int adMediaProfileRank(const std::optional<QString> &profile);

[[nodiscard]] SessionAdInfo parseSessionAd(const QJsonObject &entry, qsizetype index);

} // namespace cloudmatch
} // namespace veltrana
