#pragma once

#include "VeltranaPhone/gfn/session/CloudMatchRequests.h"
#include "VeltranaPhone/gfn/session/SessionAdStateParsing.h"
#include "VeltranaPhone/gfn/session/SessionInfo.h"
#include "VeltranaPhone/net/HTTPTransport.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace veltrana {

// The report that a queue advert was started, paused, resumed or finished: one PUT of the
// session's resource with action 6. None when the session gives no address to send it to or its
// identifier would not stay one path segment ("/", "?", "#"), so a hostile identifier cannot
// point the token somewhere else on the server.
// `serverPort` is the HTTPS port of the session's own server where its address names none.
[[nodiscard]] std::optional<HTTPRequest> makeQueueAdReport(const SessionInfo &session, const QString &adId,
                                                           AdAction action, std::optional<qint64> watchedTimeMs,
                                                           const QDateTime &now,
                                                           const cloudmatch::HeaderMap &headers,
                                                           int serverPort = 443);

} // namespace veltrana
