#pragma once

#include "tests/e2e/FakeGFNCatalog.h"
#include "tests/e2e/FakeGFNSessionRoads.h"
#include "tests/e2e/FakeGFNStoreAccounts.h"
#include "tests/e2e/FakeHTTPSServer.h"
#include "tests/e2e/FakeSignalingServer.h"
#include "tests/e2e/TestCertificateAuthority.h"

#include <QHostAddress>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace veltrana::e2e {

struct FakeGFNServiceOptions
{
    QHostAddress address = QHostAddress::LocalHost;
    // 0 takes any free port; the written client configuration names it for every endpoint,
    // those the service names by host or address alone (membership, a session's server) too.
    quint16 httpsPort = 0;
    quint16 signalingPort = 0;
    // Device-code polls answered "authorization_pending" before the user counts as approved.
    int pendingPolls = 2;
    // The poll interval the device authorisation asks for.
    int pollIntervalSeconds = 1;
    QString videoCodec = QStringLiteral("H264");
    FakeVideoOptions video; // small and quick unless a caller asks for FakeVideoOptions::realistic()
    // Identifiers the login endpoints accept; the client's configuration must name them.
    QString primaryClientID = QStringLiteral("fake-primary-client");
    QString secondaryClientID = QStringLiteral("fake-secondary-client");

    // Broken stages, for proving that a client stage fails in time instead of hanging.
    bool neverApprove = false; // the device code stays pending
    bool queueStalls = false; // the session stays third in the queue
    // The place a new session starts at; each poll moves it one on.
    int queuePlaces = 3;
    bool refuseSignaling = false; // the WebSocket upgrade is answered 403
    bool withholdOffer = false; // the client registers and is never offered the stream
    bool ignoreAnswer = false; // the answer never reaches the server peer, so ICE cannot connect
    bool withholdInputHandshake = false; // the input channel stays silent
    bool withholdVideo = false; // the server peer's video packets never leave it
    // Discovery also names a partner's identity provider ("PARTNER"), whose streaming service is
    // this same server under the host name "localhost": outside the configured service domain.
    bool partnerProvider = false;
    // The membership's play time left in its period, out of its total; none: an unlimited plan.
    std::optional<int> playMinutesLeft;
    int playMinutesInPeriod = 6000;
    // Told each session created, refused and ended, as it happens; the fake's own main prints it.
    std::function<void(const QString &)> sessionLog;
    // Each client's stream starting and its signaling connection going.
    std::function<void(const QString &)> signalingLog;

    FakeCatalogOptions catalog;
    FakeSessionRoadOptions roads;
    FakeStoreAccountOptions storeAccounts;
};

// The GFN service on one loopback address: the NVIDIA login (provider discovery, device
// authorisation, token grants, client token, user info), the session service (create; poll
// through queue places 3, 2, 1, seat set-up and ready; list; delete), membership and server
// information over HTTPS, and the signaling server with its WebRTC server peer over WSS. Every
// certificate comes from a CA made for this run. Main thread.
class FakeGFNService : public QObject
{
public:
    struct Session
    {
        QString id;
        QString appId;
        QString token;
        int polls = 0;
        bool deleted = false;
        QList<qint64> reportedQueuePositions;
    };

    explicit FakeGFNService(FakeGFNServiceOptions options = {});
    ~FakeGFNService() override;

    [[nodiscard]] QString baseURL() const { return m_https->baseURL(); }
    [[nodiscard]] quint16 httpsPort() const { return m_https->port(); }
    [[nodiscard]] QString signalingURL() const { return m_signaling->signalingURL(); }
    [[nodiscard]] QString caCertificatePath() const { return m_authority.caCertificatePath(); }
    [[nodiscard]] const QList<QSslCertificate> &trustStore() const { return m_authority.trustStore(); }
    [[nodiscard]] const FakeGFNServiceOptions &options() const { return m_options; }

    // The client's configuration for this service ("gfn-auth.ini": the sign-in in [GFNAuth] with
    // the test CA to trust, the session service in [CloudMatch], the catalog in [Catalog],
    // membership in [MES]).
    void writeAuthConfiguration(const QString &path) const;
    // Host name for membership requests ("<address>", on the HTTPS port).
    [[nodiscard]] QString membershipHost() const { return m_options.address.toString(); }

    [[nodiscard]] const QList<HTTPSRequest> &requests() const { return m_https->requests(); }
    [[nodiscard]] int deviceTokenPolls() const { return m_deviceTokenPolls; }
    [[nodiscard]] int userInfoRequests() const { return m_userInfoRequests; }
    [[nodiscard]] const std::map<QString, Session> &sessions() const { return m_sessions; }
    [[nodiscard]] FakeSignalingServer &signaling() { return *m_signaling; }
    // Requests refused for a missing or unknown token.
    [[nodiscard]] int unauthorisedRequests() const { return m_unauthorised; }

    // The catalog: browse, search, game details, ownership, metadata, public list and artwork.
    [[nodiscard]] FakeGFNCatalog &catalog() { return *m_catalog; }
    // Session-limit refusals, queue adverts and their reports.
    [[nodiscard]] FakeGFNSessionRoads &roads() { return *m_roads; }
    // Store definitions, linked store accounts, library syncs and the device-code store linking.
    [[nodiscard]] FakeGFNStoreAccounts &storeAccounts() { return *m_storeAccounts; }
    [[nodiscard]] QString graphQLEndpoint() const { return baseURL() + QStringLiteral("/graphql"); }
    // A token the service accepts as "GFNJWT", for tests of one client that skip the sign-in.
    [[nodiscard]] QString grantServiceToken();
    // A session of the account already running in the cloud, as if another device had started
    // it: listed from the start and ended by a DELETE. Returns its id (FakeGFNRunningSessions.cpp).
    QString addRunningSession(const QString &appId);

private:
    void routeLogin();
    void routeSessions();
    void logSession(const QString &event) const;
    void routeAccount();
    [[nodiscard]] QJsonObject issueTokens(bool withRefresh);
    [[nodiscard]] bool authorised(const HTTPSRequest &request, const QByteArray &scheme);
    [[nodiscard]] HTTPSResponse sessionReply(Session &session);

    FakeGFNServiceOptions m_options;
    TestCertificateAuthority m_authority;
    std::unique_ptr<FakeHTTPSServer> m_https;
    std::unique_ptr<FakeSignalingServer> m_signaling;
    std::unique_ptr<FakeGFNCatalog> m_catalog;
    std::unique_ptr<FakeGFNSessionRoads> m_roads;
    std::unique_ptr<FakeGFNStoreAccounts> m_storeAccounts;
    QSet<QString> m_accessTokens;
    QSet<QString> m_serviceTokens;
    QSet<QString> m_clientTokens;
    QSet<QString> m_refreshTokens;
    std::map<QString, int> m_deviceCodes; // device code → polls so far
    int m_issued = 0;
    int m_deviceTokenPolls = 0;
    int m_userInfoRequests = 0;
    int m_unauthorised = 0;
    std::map<QString, Session> m_sessions;
};

} // namespace veltrana::e2e
