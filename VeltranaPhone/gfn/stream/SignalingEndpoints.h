#pragma once

#include "VeltranaPhone/core/MonotonicScheduler.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>

#include <optional>

namespace veltrana {

// The addresses to try, in the resolver's order and without repeats, the signaling host last
// unless the limit is reached first.
[[nodiscard]] QStringList orderedEndpointCandidates(const QStringList &resolvedAddresses,
                                                    const QString &signalingHost, qint64 limit);

// The WebSocket URL for a session: the path gains "sign_in" and the query is replaced by the
// four registration items. Nothing when the signaling URL does not parse or has no host.
[[nodiscard]] std::optional<QUrl> signalingSocketUrl(const QString &signalingUrl,
                                                     const QString &peerName,
                                                     const QString &sessionId);

// Waits until the attempt's own slot, `index` staggers after the race start, so a replacement
// started early still keeps the spacing. Start and wait are on `clock`, a monotonic one: a change
// of the wall clock during the race would otherwise start a late candidate at once or hold it
// back for as long as the clock was set back.
QCoro::Task<void> waitForRaceSlot(MonotonicScheduler clock, double raceStartSeconds,
                                  std::chrono::milliseconds stagger, qint64 index,
                                  CancellationToken token);

// Numeric addresses of a host name from the system resolver, run off the calling thread; empty
// when resolution fails.
QCoro::Task<QStringList> resolveSignalingHost(QString hostname);

} // namespace veltrana
