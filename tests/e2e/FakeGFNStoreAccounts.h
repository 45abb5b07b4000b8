#pragma once

#include "tests/e2e/FakeHTTPSServer.h"

#include <QDateTime>
#include <QSettings>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>

namespace veltrana::e2e {

struct FakeStoreAccountOptions
{
    // Token polls answered "authorization_pending" before a Steam link goes through.
    int pendingPolls = 2;
    // The device authorisation's lifetime and poll interval, in seconds.
    double deviceCodeLifetime = 600;
    double pollInterval = 1;
    // Device codes stay pending for good (so the client's own expiry shows).
    bool neverApprove = false;
    // Snapshots (user-account reads) after a sync trigger before the newer sync shows.
    int snapshotsUntilSynced = 2;
    // The start of linking answers with a body over the client's 64 KiB cap.
    bool oversizedLinkReplies = false;
    // Token polls answer HTTP 400 with this OAuth error ("access_denied", "expired_token").
    QString pollError;
    // The start of linking answers 429 with "Retry-After: 1".
    bool rateLimitLinking = false;
    // Polls report the link done, yet the account list never shows it.
    bool linkSilently = false;
    // Unlinks are answered 204 and change nothing.
    bool ignoreUnlinks = false;
};

// The store-accounts side of the fake service: the apps GraphQL endpoint's two persisted
// queries (store definitions and the user's linked stores), the sync trigger, and the device-code
// linking and unlinking of store accounts. Steam links after a few pending polls; the Epic Games
// Store first answers "slow_down"; Ubisoft Connect starts linked and syncs after a few snapshots.
class FakeGFNStoreAccounts
{
public:
    // Checks the "Authorization" header of a request for a token the service issued.
    using Authoriser = std::function<bool(const HTTPSRequest &, const QByteArray &scheme)>;

    static constexpr const char *staticAppDataHash = "1a2b3c4d5e6f708192a3b4c5d6e7f8091a2b3c4d5e6f708192a3b4c5d6e7f809";
    static constexpr const char *userAccountHash = "9f8e7d6c5b4a39281706f5e4d3c2b1a09f8e7d6c5b4a39281706f5e4d3c2b1a0";
    static constexpr const char *clientId = "vt-app";

    struct Link
    {
        QString displayName;
        qint64 syncedGames = 0;
        QString syncState = QStringLiteral("SYNC_SUCCESS");
        QDateTime syncDate;
        int snapshotsUntilSynced = -1; // counting down after a trigger
    };

    FakeGFNStoreAccounts(FakeStoreAccountOptions options, Authoriser authorised);

    void route(FakeHTTPSServer &server);
    // The [LibrarySync] and [StoreLinking] groups of the client configuration.
    void writeConfiguration(QSettings &settings, const QString &baseURL) const;

    [[nodiscard]] FakeStoreAccountOptions &options() { return m_options; }
    [[nodiscard]] const std::map<QString, Link> &links() const { return m_links; }
    [[nodiscard]] int tokenPolls() const { return m_tokenPolls; }
    [[nodiscard]] const QStringList &syncTriggers() const { return m_syncTriggers; }

private:
    struct DeviceCode
    {
        QString store;
        int polls = 0;
    };

    [[nodiscard]] HTTPSResponse graphQL(const HTTPSRequest &request);
    [[nodiscard]] HTTPSResponse startLinking(const HTTPSRequest &request);
    [[nodiscard]] HTTPSResponse pollToken(const HTTPSRequest &request);
    [[nodiscard]] HTTPSResponse unlink(const HTTPSRequest &request);
    [[nodiscard]] HTTPSResponse triggerSync(const HTTPSRequest &request);
    [[nodiscard]] QJsonObject userAccount();

    FakeStoreAccountOptions m_options;
    Authoriser m_authorised;
    std::map<QString, Link> m_links;
    std::map<QString, DeviceCode> m_deviceCodes;
    int m_issuedCodes = 0;
    int m_tokenPolls = 0;
    QStringList m_syncTriggers;
};

} // namespace veltrana::e2e
