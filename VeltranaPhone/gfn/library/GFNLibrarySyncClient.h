#pragma once

#include "VeltranaPhone/gfn/library/LibrarySyncClient.h"
#include "VeltranaPhone/gfn/library/LibrarySyncReplies.h"
#include "VeltranaPhone/net/HTTPTransport.h"

#include <QDateTime>

#include <functional>
#include <memory>

namespace veltrana {

// The client of the GFN services that know which game stores exist and which store accounts the
// user has linked: two persisted GraphQL queries (the store definitions and the user's account)
// merged into libraries, store connections and sync snapshots, and the sync trigger of the
// account-linking service. It keeps no state; calls may overlap. Main thread.
class GFNLibrarySyncClient final : public LibrarySyncClient
{
public:
    using LocaleCodeFunction = std::function<QString()>;
    using DateFunction = std::function<QDateTime()>;

    // GraphQL replies are read up to this size; past it the reply counts as unsupported.
    static constexpr qint64 maximumGraphQLReplyBytes = 2 * 1024 * 1024;
    // The trigger's body is never read; a larger one is refused rather than buffered.
    static constexpr qint64 maximumTriggerReplyBytes = 65536;

    GFNLibrarySyncClient(std::shared_ptr<HTTPTransport> transport, LibrarySyncContract contract,
                         LocaleCodeFunction localeCode, DateFunction currentDate);

    QCoro::Task<QList<ConnectedGameLibrary>> fetchConnectedLibraries(QString accessToken, QString userId,
                                                                     CancellationToken token = {}) override;
    QCoro::Task<void> triggerSync(QString providerCode, QString accessToken, CancellationToken token = {}) override;
    QCoro::Task<QList<ProviderSyncSnapshot>> fetchSyncSnapshots(QString accessToken, QString userId,
                                                                CancellationToken token = {}) override;
    QCoro::Task<QList<StoreConnection>> fetchStoreConnections(QString accessToken, QString userId,
                                                              CancellationToken token = {});

    QCoro::Task<QList<AppStoreDefinition>> fetchStaticAppData(QString accessToken, QString userId,
                                                              CancellationToken token = {});
    QCoro::Task<QList<StoreData>> fetchUserAccount(QString accessToken, QString userId, CancellationToken token = {});

    // The seconds of a Retry-After value: whole seconds, or an HTTP date less the current date
    // (0 when past). Anything else gives none.
    [[nodiscard]] std::optional<double> retryAfterSeconds(const std::optional<QString> &header) const;
    // Nothing for the expected status, else the mapped LibrarySyncError is thrown.
    void validate(const HTTPResponse &response, int expectedStatus) const;
    [[nodiscard]] static ProviderSyncSnapshot makeSyncSnapshot(const QString &code, const AccountLinkingData &linking);

    // The two persisted-query URLs, as sent.
    [[nodiscard]] QUrl staticAppDataURL(const QString &userId) const;
    [[nodiscard]] QUrl userAccountURL(const QString &userId) const;
    [[nodiscard]] const LibrarySyncContract &contract() const { return m_contract; }

private:
    QCoro::Task<QByteArray> send(HTTPRequest request, CancellationToken token);
    [[nodiscard]] HTTPRequest persistedQueryRequest(QUrl url, const QString &accessToken) const;
    struct Indexed;
    QCoro::Task<Indexed> fetchIndexed(QString accessToken, QString userId, CancellationToken token);

    std::shared_ptr<HTTPTransport> m_transport;
    LibrarySyncContract m_contract;
    LocaleCodeFunction m_localeCode;
    DateFunction m_currentDate;
};

} // namespace veltrana
