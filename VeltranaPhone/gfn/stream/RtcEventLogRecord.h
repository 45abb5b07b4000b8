#pragma once

#include "VeltranaPhone/rtc/StatsReport.h"

#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <string>
#include <string_view>

namespace veltrana {

// The event log's line format: one compact JSON object per line, without its line end, {"event": ..., "t": <Unix ms>,
// ...fields}. Whatever reaches a line has passed the credential filter below, so a log handed to
// support never carries an ICE password, a DTLS fingerprint or certificate, or a token.
[[nodiscard]] std::string rtcEventLogLine(std::int64_t unixMs, const QString &event, QJsonObject fields = {});

// A layer event with its free-text detail, credentials cut out of the detail.
[[nodiscard]] std::string rtcEventLogEventLine(std::int64_t unixMs, const QString &event, const QString &detail);

// A statistics report as one "stats" record: objects by identifier with their type, timestamp
// and values. Certificate objects and credential-named values are left out.
[[nodiscard]] std::string rtcEventLogStatsLine(std::int64_t unixMs, const rtc::StatsReport &report);

// Value names that carry credentials ("icePassword", "fingerprint", "token", "credential",
// "apiKey", "signature", "cookie", ...).
[[nodiscard]] bool isCredentialName(std::string_view name);
// The text with SDP credential attributes (ice-pwd, fingerprint), bearer tokens, cookie headers
// and token, key, signature and JWT values (headers, query parameters, JSON) replaced by "<redacted>".
[[nodiscard]] QString withoutCredentials(QString text);

} // namespace veltrana
