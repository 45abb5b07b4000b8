#pragma once

#include "VeltranaPhone/gfn/library/GFNLibrarySyncClient.h"
#include "VeltranaPhone/gfn/library/StoreConnectionClient.h"
#include "VeltranaPhone/net/HTTPTransport.h"

#include <memory>

namespace veltrana {

// Links and unlinks store accounts at the account-linking service by the device authorization
// grant, and hands on the library-sync client's store list. Keeps no state; main thread.
class GFNStoreConnectionClient final : public StoreConnectionClient
{
public:
    static constexpr qint64 maximumReplyBytes = 65536;

    GFNStoreConnectionClient(std::shared_ptr<HTTPTransport> transport, StoreConnectionContract contract,
                             std::shared_ptr<GFNLibrarySyncClient> libraryClient);

    QCoro::Task<QList<StoreConnection>> fetchStoreConnections(QString accessToken, QString userId,
                                                              CancellationToken token = {}) override;
    QCoro::Task<StoreDeviceAuthorization> startLinking(QString storeCode, QString accessToken,
                                                       CancellationToken token = {}) override;
    QCoro::Task<StoreTokenPollResult> pollLinkingToken(QString deviceCode, CancellationToken token = {}) override;
    QCoro::Task<void> unlink(QString storeCode, QString accessToken, CancellationToken token = {}) override;

    // An https page on an allowed domain, port 443 at most, without credentials, fragment or
    // token-like query items; none otherwise.
    [[nodiscard]] std::optional<QUrl> validatedVerificationURL(const QString &text) const;
    // Trimmed and upper-cased; StoreConnectionError schema when empty or over 128 bytes.
    [[nodiscard]] static QString normalizedStoreCode(const QString &code);
    static void validate(const HTTPResponse &response);

private:
    [[nodiscard]] HTTPRequest buildRequest(const QString &path, const QByteArray &method, const QByteArray &body,
                                           const std::optional<QString> &accessToken) const;
    QCoro::Task<HTTPResult> send(HTTPRequest request, bool ambiguous, CancellationToken token);

    std::shared_ptr<HTTPTransport> m_transport;
    StoreConnectionContract m_contract;
    std::shared_ptr<GFNLibrarySyncClient> m_libraryClient;
};

} // namespace veltrana
