/*
 * Prepares what the connection race needs: the candidate list, the WebSocket URL, the wait for a
 * start slot and the host's addresses. Resolved addresses go through `orderedEndpointCandidates`
 * to become the race's candidates. The blocking lookup runs in a worker; the other functions work
 * on their arguments alone.
 */
#include "VeltranaPhone/gfn/stream/SignalingEndpoints.h"

#include "VeltranaPhone/core/Worker.h"

#include <QUrlQuery>

#include <netdb.h>
#include <sys/socket.h>

namespace veltrana {

QStringList orderedEndpointCandidates(const QStringList &resolvedAddresses,
                                      const QString &signalingHost, qint64 limit)
{
    QStringList candidates;
    // The loop tests the limit after appending, so without this a limit of 0 would still yield one
    // address.
    if (limit <= 0)
        return candidates;
    for (const QString &address : resolvedAddresses) {
        // The host is skipped here to keep its place at the end: A, B, A with host H gives A, B, H
        // under a limit of 8, and A, B under a limit of 2.
        if (address == signalingHost || candidates.contains(address))
            continue;
        candidates.append(address);
        if (candidates.size() >= limit)
            return candidates;
    }
    if (!candidates.contains(signalingHost))
        candidates.append(signalingHost);
    return candidates;
}

std::optional<QUrl> signalingSocketUrl(const QString &signalingUrl, const QString &peerName,
                                       const QString &sessionId)
{
    QUrl url(signalingUrl, QUrl::StrictMode);
    // Text without a host can still parse as a valid relative URL.
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
    QString path = url.path();
    // Path "/a" becomes "/a/sign_in", and an empty path "/sign_in".
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    url.setPath(path + QStringLiteral("sign_in"));
    QUrlQuery query;
    query.setQueryItems({{QStringLiteral("peer_id"), peerName},
                         {QStringLiteral("version"), QStringLiteral("2")},
                         {QStringLiteral("peer_role"), QStringLiteral("1")},
                         {QStringLiteral("pairing_id"), sessionId}});
    url.setQuery(query);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

QCoro::Task<void> waitForRaceSlot(MonotonicScheduler clock, double raceStartSeconds,
                                  std::chrono::milliseconds stagger, qint64 index,
                                  CancellationToken token)
{
    // A start at 100.0 s with a 250 ms stagger puts index 3 at 100.75 s; called at 100.2 s it
    // sleeps 0.55 s, called at 101 s not at all.
    const double slot = raceStartSeconds + double(index * stagger.count()) / 1000.0;
    const double remaining = slot - clock.now();
    if (remaining > 0)
        co_await clock.sleep(remaining, token);
}

QCoro::Task<QStringList> resolveSignalingHost(QString hostname)
{
    // Not a coroutine itself: g++ 12 frees the parameter twice in `co_return co_await`.
    return runInWorker([hostname = std::move(hostname)] {
        QStringList addresses;
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        // Without a socket type the lookup may list the same address once per type.
        hints.ai_socktype = SOCK_STREAM;
        addrinfo *result = nullptr;
        if (getaddrinfo(hostname.toUtf8().constData(), nullptr, &hints, &result) != 0)
            return addresses;
        for (addrinfo *entry = result; entry; entry = entry->ai_next) {
            char host[1025];
            // Numeric form, so no reverse lookup is made; an entry that cannot be formatted is
            // skipped.
            if (getnameinfo(entry->ai_addr, entry->ai_addrlen, host, sizeof host, nullptr, 0,
                            NI_NUMERICHOST)
                != 0)
                continue;
            const QString text = QString::fromLatin1(host);
            if (!addresses.contains(text))
                addresses.append(text);
        }
        // The list belongs to this function after a successful lookup, and the texts are copied by
        // now.
        freeaddrinfo(result);
        return addresses;
    });
}

} // namespace veltrana
