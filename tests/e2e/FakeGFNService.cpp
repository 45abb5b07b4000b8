/*
 * Plays the remote side of a whole play over loopback-style servers: sign-in, account, catalog,
 * session queue and signaling. A client reads the written configuration, gets tokens from the
 * login routes, then creates a session and polls it until the reply carries the signaling address.
 * The routes share their state through the service object: issueTokens fills the token sets that
 * authorised checks, and the session map is read by the session routes and by the signaling
 * server's admission callback. The HTTPS server has to exist before anything that registers routes
 * on it or asks for its port.
 */
#include "tests/e2e/FakeGFNService.h"

#include "tests/e2e/FakeGFNAdverts.h"
#include "tests/e2e/FakeGFNNetworkTest.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>

#include <algorithm>

namespace veltrana::e2e {

namespace {

// Given out as "sub" by /userinfo and demanded back as "sub" by the client_token grant, so both
// have to use this one value.
const QString fakeUserId = QStringLiteral("fake-user-1");
// The written configuration, the discovery reply and the check in /device/authorize have to agree
// on this value, or sign-in ends in invalid_request.
const QString idpId = QStringLiteral("fake-nvidia-idp");
const QString partnerIdpId = QStringLiteral("fake-partner-idp");
constexpr qint64 readyStatus = 2;

HTTPSResponse json(int status, const QJsonObject &object)
{
    return {status, QJsonDocument(object).toJson(QJsonDocument::Compact)};
}

// OAuth errors share HTTP 400, even authorization_pending, so a client has to read the error
// string to tell "keep polling" from a real refusal.
HTTPSResponse oauthError(const QString &error)
{
    return json(400, {{QStringLiteral("error"), error}});
}

// The code tells the outcomes apart: 1 for success, and in the session routes 2 for a creation
// without request data, 3 for an unknown or ended session, 4 for a missing or unknown token.
QJsonObject requestStatus(int code = 1)
{
    return {{QStringLiteral("statusCode"), code}, {QStringLiteral("statusDescription"), QStringLiteral("SUCCESS_STATUS")}};
}

// An unsigned token in JWT form whose claims name no user, so the client asks the user-info
// endpoint who signed in.
QString tokenWithoutUser(const QString &id)
{
    // JWT parts are base64url without padding. Ordinary base64 could put '+', '/' or '=' into the
    // token, which the format does not allow.
    const auto part = [](const QJsonObject &object) {
        return QString::fromLatin1(QJsonDocument(object).toJson(QJsonDocument::Compact).toBase64(
            QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    };
    // The id goes into "jti", so tokens issued under different numbers differ as strings and can
    // be looked up as set entries.
    return part({{QStringLiteral("alg"), QStringLiteral("none")}}) + QLatin1Char('.')
        + part({{QStringLiteral("jti"), id}}) + QStringLiteral(".c2ln");
}

} // namespace

// Builds the servers first, then the helpers that register on them. The callbacks handed out here
// capture this object, so it has to stay at its address for as long as the servers can call them.
FakeGFNService::FakeGFNService(FakeGFNServiceOptions options) : m_options(std::move(options))
{
    const QSslConfiguration tls = m_authority.serverConfiguration();
    try {
        // The asked-for port is only a preference: if it cannot be had, the server takes whichever
        // port is free. Code that needs the port therefore asks m_https for it and does not read
        // m_options.httpsPort.
        m_https = std::make_unique<FakeHTTPSServer>(tls, m_options.address, m_options.httpsPort);
    } catch (const std::runtime_error &) {
        // Port 0 already meant any free port, so a second try would be the same attempt again; the
        // failure goes to the caller.
        if (m_options.httpsPort == 0)
            throw;
        m_https = std::make_unique<FakeHTTPSServer>(tls, m_options.address, 0);
    }
    m_signaling = std::make_unique<FakeSignalingServer>(tls, m_options.address, m_options.signalingPort);
    m_signaling->setVideo(m_options.videoCodec, m_options.video);
    // Input protocol version 3, as a current server announces it.
    if (!m_options.withholdInputHandshake)
        m_signaling->setInputHandshake({0x0e, 0x02, 0x03, 0x00});
    m_signaling->setWithholdOffer(m_options.withholdOffer);
    m_signaling->setIgnoreAnswer(m_options.ignoreAnswer);
    m_signaling->setWithholdVideo(m_options.withholdVideo);
    m_signaling->setEventLog(m_options.signalingLog);
    // Admits a signaling connection only for a session that exists, has not been ended and has
    // been polled at least four times. With three queue places, the fourth poll is the first one
    // that sessionReply answers as ready.
    m_signaling->setSessionAccepted([this](const QString &sessionId) {
        if (m_options.refuseSignaling)
            return false;
        const auto session = m_sessions.find(sessionId);
        return session != m_sessions.end() && !session->second.deleted && session->second.polls >= 4;
    });
    // The base URL is passed as a function, so it is worked out when needed. The session handlers
    // call into m_roads, so it is set before routeSessions registers them.
    m_roads = std::make_unique<FakeGFNSessionRoads>(*m_https, m_options.roads, [this] { return baseURL(); },
                                                    m_options.address.toString());
    routeLogin();
    routeSessions();
    routeAccount();
    // The catalog checks its requests through authorised, so it accepts the same service tokens as
    // the session routes and its refusals add to the same counter.
    m_catalog = std::make_unique<FakeGFNCatalog>(
        m_options.catalog, [this] { return baseURL(); },
        [this](const HTTPSRequest &request) { return authorised(request, "GFNJWT"); });
    m_catalog->route(*m_https);
    // The account-linking service takes the same service token, sent as "Bearer".
    m_storeAccounts = std::make_unique<FakeGFNStoreAccounts>(
        m_options.storeAccounts, [this](const HTTPSRequest &request, const QByteArray &scheme) {
            // This does not go through authorised, because there "Bearer" means access tokens
            // only. Here the scheme is whatever the caller passes and the lookup is always in the
            // service tokens, so an ID token or a granted token passes as well.
            const QByteArray header = request.header("Authorization");
            const QByteArray prefix = scheme + ' ';
            const bool known = header.startsWith(prefix) && m_serviceTokens.contains(QString::fromUtf8(header.mid(prefix.size())));
            // Refusals are counted as in authorised, so m_unauthorised covers this service too.
            if (!known)
                ++m_unauthorised;
            return known;
        });
    m_storeAccounts->route(*m_https);
    routeAdverts(*m_https);
    routeNetworkTest(*m_https);
}

FakeGFNService::~FakeGFNService() = default;

// Writes the settings that point a client at this instance. The URLs and ports are those of the
// running server, so a file written for one instance does not fit another that got a different
// port.
void FakeGFNService::writeAuthConfiguration(const QString &path) const
{
    QSettings settings(path, QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("GFNAuth"));
    settings.setValue(QStringLiteral("serviceDiscoveryURL"), baseURL() + QStringLiteral("/v1/serviceUrls"));
    // baseURL() has no slash at its end, since paths starting with one are appended to it. This
    // setting and defaultStreamingServiceUrl are written with the slash, the CloudMatch and
    // Catalog hosts without.
    settings.setValue(QStringLiteral("loginServiceBaseURL"), baseURL() + QStringLiteral("/"));
    settings.setValue(QStringLiteral("primaryClientID"), m_options.primaryClientID);
    settings.setValue(QStringLiteral("secondaryClientID"), m_options.secondaryClientID);
    settings.setValue(QStringLiteral("loginOrigin"), QStringLiteral("https://login.fake.test"));
    settings.setValue(QStringLiteral("nvidiaIdpId"), idpId);
    settings.setValue(QStringLiteral("defaultStreamingServiceUrl"), baseURL() + QStringLiteral("/"));
    // The servers' TLS setup comes from the fake's own authority, so a client needs this file to
    // accept their certificates.
    settings.setValue(QStringLiteral("trustedCertificatesFile"), caCertificatePath());
    settings.endGroup();
    settings.beginGroup(QStringLiteral("CloudMatch"));
    settings.setValue(QStringLiteral("defaultBaseURL"), baseURL());
    settings.setValue(QStringLiteral("serviceDomain"), m_options.address.toString());
    settings.setValue(QStringLiteral("webClientOrigin"), QStringLiteral("https://play.fake.test"));
    // The session's own server is this one, on whatever port it could take.
    settings.setValue(QStringLiteral("sessionServerPort"), m_https->port());
    settings.endGroup();
    settings.beginGroup(QStringLiteral("Catalog"));
    settings.setValue(QStringLiteral("graphQLEndpoint"), graphQLEndpoint());
    settings.setValue(QStringLiteral("publicListHost"), baseURL());
    // Artwork URLs on the service's own host are sized the image CDN's way.
    settings.setValue(QStringLiteral("imageCDNHost"), m_options.address.toString());
    settings.setValue(QStringLiteral("appMetadataQueryHash"), QString::fromLatin1(FakeGFNCatalog::metadataQueryHash));
    settings.endGroup();
    settings.beginGroup(QStringLiteral("MES"));
    // Host and port are separate settings here, but they lead to the same HTTPS server, where
    // routeAccount answers /v4/subscriptions.
    settings.setValue(QStringLiteral("membershipHost"), membershipHost());
    settings.setValue(QStringLiteral("membershipPort"), m_https->port());
    settings.setValue(QStringLiteral("webClientId"), QStringLiteral("00000000-0000-4000-8000-00000000e2e0"));
    settings.setValue(QStringLiteral("webClientOrigin"), QStringLiteral("https://play.fake.test"));
    settings.endGroup();
    // Called with no group open. Inside a group, QSettings would put that group's name before the
    // keys written here and before the full key below.
    m_storeAccounts->writeConfiguration(settings, baseURL());
    // The install-to-play page's QR code leads to the fake's own account page.
    settings.setValue(QStringLiteral("InstallToPlay/accountURL"), baseURL() + QStringLiteral("/account/storage"));
    // Writes the file out at this point, so that a client started afterwards finds all the
    // settings in it.
    settings.sync();
}

// Issues a set of tokens that share one number: if the counter moves to 5, they are fake-access-5,
// the ID token made from fake-id-5 and, when asked for, fake-refresh-5. Only tokens recorded in
// the sets here are later recognised.
QJsonObject FakeGFNService::issueTokens(bool withRefresh)
{
    const QString n = QString::number(++m_issued);
    const QString access = QStringLiteral("fake-access-") + n;
    const QString id = tokenWithoutUser(QStringLiteral("fake-id-") + n);
    m_accessTokens.insert(access);
    // Both the ID token and the access token count as service tokens, so a client may send either
    // one with the "GFNJWT" scheme. Only the access token is good for "Bearer" in authorised.
    m_serviceTokens.insert(id);
    m_serviceTokens.insert(access);
    // The lifetime is only reported to the client: authorised looks a token up without checking
    // its age.
    QJsonObject tokens{{QStringLiteral("access_token"), access},
                       {QStringLiteral("id_token"), id},
                       {QStringLiteral("token_type"), QStringLiteral("Bearer")},
                       {QStringLiteral("expires_in"), 3600}};
    if (withRefresh) {
        const QString refresh = QStringLiteral("fake-refresh-") + n;
        m_refreshTokens.insert(refresh);
        tokens.insert(QStringLiteral("refresh_token"), refresh);
    }
    return tokens;
}

// Makes a service token without any sign-in. It passes the "GFNJWT" checks but not the "Bearer"
// ones of /userinfo and /client_token, as it is not added to the access tokens. The counter is
// shared with issueTokens, and the prefix keeps the names apart.
QString FakeGFNService::grantServiceToken()
{
    const QString token = QStringLiteral("fake-granted-") + QString::number(++m_issued);
    m_serviceTokens.insert(token);
    return token;
}

// Looks the token up in the set that belongs to the scheme: access tokens for "Bearer", service
// tokens for any other. Each refusal raises m_unauthorised, so a handler should call this once per
// request or the count no longer matches the refused requests.
bool FakeGFNService::authorised(const HTTPSRequest &request, const QByteArray &scheme)
{
    const QByteArray header = request.header("Authorization");
    const QByteArray prefix = scheme + ' ';
    // A missing header or a different scheme leaves the token empty, which matches no issued
    // token, so it is refused and counted like an unknown one.
    const QString token = header.startsWith(prefix) ? QString::fromUtf8(header.mid(prefix.size())) : QString();
    const bool known = scheme == "Bearer" ? m_accessTokens.contains(token) : m_serviceTokens.contains(token);
    if (!known)
        ++m_unauthorised;
    return known;
}

// Serves the sign-in in the order a client goes through it: discovery, device code, token polling,
// then the client token and the user's details. Discovery needs no token, since the client has
// none yet.
void FakeGFNService::routeLogin()
{
    m_https->route("/v1/serviceUrls", [this](const HTTPSRequest &) {
        const QJsonObject endpoint{{QStringLiteral("idpId"), idpId},
                                   {QStringLiteral("loginProviderCode"), QStringLiteral("NVIDIA")},
                                   {QStringLiteral("loginProviderDisplayName"), QStringLiteral("NVIDIA")},
                                   {QStringLiteral("streamingServiceUrl"), baseURL() + QStringLiteral("/")},
                                   {QStringLiteral("loginProviderPriority"), 0}};
        QJsonArray endpoints{endpoint};
        // The partner's streaming URL names localhost where the first provider's comes from
        // baseURL(). It uses the same port, so a client's choice of provider shows in the host it
        // calls.
        if (m_options.partnerProvider)
            endpoints.append(QJsonObject{{QStringLiteral("idpId"), partnerIdpId},
                                         {QStringLiteral("loginProviderCode"), QStringLiteral("PARTNER")},
                                         {QStringLiteral("loginProviderDisplayName"), QStringLiteral("Partner")},
                                         {QStringLiteral("streamingServiceUrl"),
                                          QStringLiteral("https://localhost:%1/").arg(m_https->port())},
                                         {QStringLiteral("loginProviderPriority"), 1}});
        return json(200, {{QStringLiteral("gfnServiceInfo"),
                           QJsonObject{{QStringLiteral("defaultProvider"), QStringLiteral("NVIDIA")},
                                       {QStringLiteral("gfnServiceEndpoints"), endpoints}}}});
    });
    m_https->route("/device/authorize", [this](const HTTPSRequest &request) {
        if (request.method != "POST" || request.formValue(QStringLiteral("client_id")) != m_options.primaryClientID)
            return oauthError(QStringLiteral("invalid_client"));
        const QString idp = request.formValue(QStringLiteral("idp_id"));
        // The partner's id is accepted only while discovery also offers it; otherwise it is
        // refused like an unknown provider.
        if ((idp != idpId && !(m_options.partnerProvider && idp == partnerIdpId))
            || request.formValue(QStringLiteral("device_id")).isEmpty())
            return oauthError(QStringLiteral("invalid_request"));
        const QString code = QStringLiteral("fake-device-code-") + QString::number(m_deviceCodes.size() + 1);
        // The value counts the polls made with this code so far, which /token compares with
        // pendingPolls.
        m_deviceCodes[code] = 0;
        return json(200, {{QStringLiteral("device_code"), code},
                          {QStringLiteral("user_code"), QStringLiteral("FAKE-CODE")},
                          {QStringLiteral("verification_uri"), baseURL() + QStringLiteral("/activate")},
                          {QStringLiteral("verification_uri_complete"), baseURL() + QStringLiteral("/activate?code=FAKE-CODE")},
                          {QStringLiteral("expires_in"), 300},
                          {QStringLiteral("interval"), m_options.pollIntervalSeconds}});
    });
    // Method and client are checked before the grant type. Either of the two client IDs may use
    // any of the three grants.
    m_https->route("/token", [this](const HTTPSRequest &request) {
        const QString grant = request.formValue(QStringLiteral("grant_type"));
        const QString client = request.formValue(QStringLiteral("client_id"));
        if (request.method != "POST" || (client != m_options.primaryClientID && client != m_options.secondaryClientID))
            return oauthError(QStringLiteral("invalid_client"));
        if (grant == QLatin1String("urn:ietf:params:oauth:grant-type:device_code")) {
            ++m_deviceTokenPolls;
            const auto device = m_deviceCodes.find(request.formValue(QStringLiteral("device_code")));
            if (device == m_deviceCodes.end())
                return oauthError(QStringLiteral("invalid_grant"));
            // The count is compared before it is raised: with pendingPolls 2, the first two polls
            // see 0 and 1 and are told to wait, and the third sees 2 and gets its tokens. With
            // neverApprove the count is not touched at all.
            if (m_options.neverApprove || device->second++ < m_options.pendingPolls)
                return oauthError(QStringLiteral("authorization_pending"));
            // A device code can be redeemed once; polling with it again gets invalid_grant.
            m_deviceCodes.erase(device);
            return json(200, issueTokens(true));
        }
        if (grant == QLatin1String("urn:ietf:params:oauth:grant-type:client_token")) {
            if (!m_clientTokens.contains(request.formValue(QStringLiteral("client_token")))
                || request.formValue(QStringLiteral("sub")) != fakeUserId)
                return oauthError(QStringLiteral("invalid_grant"));
            // This grant returns no refresh token, and the client token stays valid for further
            // use.
            return json(200, issueTokens(false));
        }
        if (grant == QLatin1String("refresh_token")) {
            if (!m_refreshTokens.contains(request.formValue(QStringLiteral("refresh_token"))))
                return oauthError(QStringLiteral("invalid_grant"));
            // The used refresh token is not withdrawn, so it keeps working next to the new one
            // returned here.
            return json(200, issueTokens(true));
        }
        return oauthError(QStringLiteral("unsupported_grant_type"));
    });
    m_https->route("/client_token", [this](const HTTPSRequest &request) {
        // Needs the access token: the ID token is a service token only and gets a 401 here.
        if (!authorised(request, "Bearer"))
            return json(401, {{QStringLiteral("error"), QStringLiteral("invalid_token")}});
        const QString token = QStringLiteral("fake-client-token-") + QString::number(m_clientTokens.size() + 1);
        m_clientTokens.insert(token);
        return json(200, {{QStringLiteral("client_token"), token}, {QStringLiteral("expires_in"), 600}});
    });
    m_https->route("/userinfo", [this](const HTTPSRequest &request) {
        if (!authorised(request, "Bearer"))
            return json(401, {{QStringLiteral("error"), QStringLiteral("invalid_token")}});
        // Counted after the check, so refused requests show up in m_unauthorised and not here.
        ++m_userInfoRequests;
        return json(200, {{QStringLiteral("sub"), fakeUserId},
                          {QStringLiteral("preferred_username"), QStringLiteral("Fake Player")},
                          {QStringLiteral("email"), QStringLiteral("player@fake.test")}});
    });
}

// Builds the reply for the session's current poll count. With three places, polls 0, 1 and 2 give
// places 3, 2 and 1, poll 3 gives the seat set-up and poll 4 onwards gives ready. The count is
// raised by the caller; this method only records the place it reported, which is why it takes the
// session itself and not a copy.
HTTPSResponse FakeGFNService::sessionReply(Session &session)
{
    // Created at place 3 (by default); each poll moves one step: 2, 1, the seat being set up, ready.
    QJsonObject body{{QStringLiteral("sessionId"), session.id}, {QStringLiteral("status"), 1}};
    // At least one place, so the reply to a creation is always a queued one, even with queuePlaces
    // set to 0.
    const int places = std::max(1, m_options.queuePlaces);
    // A stalled queue answers each poll as if it were the first, so the place stays at its
    // starting number.
    const int step = m_options.queueStalls ? 0 : session.polls;
    if (step < places) {
        const qint64 place = places - step;
        body.insert(QStringLiteral("queuePosition"), place);
        // The estimate shrinks with the place: 6000 at place 3, 4000 at place 2, 2000 at place 1.
        body.insert(QStringLiteral("seatSetupInfo"),
                    QJsonObject{{QStringLiteral("queuePosition"), place}, {QStringLiteral("seatSetupStep"), 1},
                                {QStringLiteral("seatSetupEta"), 2000 * place}});
        // One entry for each queued reply, including the one to the creation, so a stalled queue
        // records the same place again and again.
        session.reportedQueuePositions.append(place);
        m_roads->addQueueAdvert(body, session.id);
    } else if (step == places) {
        // Step 2, the game being prepared: any step past 3 reads as a previous session's
        // clean-up, which a first play never has.
        body.insert(QStringLiteral("seatSetupInfo"),
                    QJsonObject{{QStringLiteral("seatSetupStep"), 2},
                                {QStringLiteral("seatSetupEta"), 1000}});
    } else {
        // Only this last stage names an address to connect to; earlier replies keep the client
        // polling.
        const QString address = m_options.address.toString();
        body.insert(QStringLiteral("status"), readyStatus);
        body.insert(QStringLiteral("gpuType"), QStringLiteral("FAKE-GPU"));
        body.insert(QStringLiteral("connectionInfo"),
                    QJsonArray{QJsonObject{{QStringLiteral("usage"), 14},
                                           {QStringLiteral("ip"), address},
                                           {QStringLiteral("port"), m_signaling->port()},
                                           {QStringLiteral("resourcePath"), signalingURL()}}});
        // Carries an address without a port. The port reaches the client through sessionServerPort
        // in the written configuration.
        body.insert(QStringLiteral("sessionControlInfo"), QJsonObject{{QStringLiteral("ip"), address}});
        body.insert(QStringLiteral("iceServerConfiguration"), QJsonObject{{QStringLiteral("iceServers"), QJsonArray{}}});
        body.insert(QStringLiteral("monitorSettings"), QJsonArray{QJsonObject{{QStringLiteral("sdrHdrMode"), 0}}});
    }
    return json(200, {{QStringLiteral("requestStatus"), requestStatus()}, {QStringLiteral("session"), body}});
}

// The log callback is optional; without one, events are dropped.
void FakeGFNService::logSession(const QString &event) const
{
    if (m_options.sessionLog)
        m_options.sessionLog(event);
}

// Registers two routes: the bare path creates and lists sessions, and the one ending in a slash
// serves a single session whose id follows it.
void FakeGFNService::routeSessions()
{
    const auto unauthorised = [] {
        return json(401, {{QStringLiteral("requestStatus"), requestStatus(4)}});
    };
    m_https->route("/v2/session", [this, unauthorised](const HTTPSRequest &request) {
        if (!authorised(request, "GFNJWT"))
            return unauthorised();
        if (request.method == "POST") {
            // A body that is not JSON, or lacks this object, comes out as an empty object and is
            // refused with 400 below.
            const QJsonObject data = QJsonDocument::fromJson(request.body).object().value(QLatin1String("sessionRequestData")).toObject();
            if (data.isEmpty())
                return json(400, {{QStringLiteral("requestStatus"), requestStatus(2)}});
            // Ended sessions stay in the map with a flag, so they have to be left out here. The
            // count is taken before the new session is added.
            const auto running = std::count_if(m_sessions.begin(), m_sessions.end(), [](const auto &entry) { return !entry.second.deleted; });
            // A refusal returns before anything is stored, so it uses up no session number.
            if (auto refusal = m_roads->refuseCreation(int(running))) {
                logSession(QStringLiteral("refused a session for app %1: the account runs one")
                               .arg(data.value(QLatin1String("appId")).toVariant().toString()));
                return *refusal;
            }
            Session session;
            // The map's size gives a fresh number because ended sessions are flagged and not
            // erased. addRunningSession numbers its sessions the same way, so the two do not
            // clash.
            session.id = QStringLiteral("fake-session-") + QString::number(m_sessions.size() + 1);
            // Going through a variant accepts the id as a JSON number or as a string: 100 and
            // "100" both become "100".
            session.appId = data.value(QLatin1String("appId")).toVariant().toString();
            // Drops "GFNJWT " from the header, six letters and a space. The check above has
            // already made sure that the header starts with it.
            session.token = QString::fromUtf8(request.header("Authorization").mid(7));
            // The reference is to the entry in the map, so the queue place that sessionReply
            // records for the creation is kept; on the local copy it would be lost.
            auto &stored = m_sessions[session.id] = session;
            // The audio channels asked for, which the app reads from its audio output.
            logSession(QStringLiteral("created %1 for app %2 with audio mode %3")
                           .arg(session.id, session.appId)
                           .arg(data.value(QLatin1String("audioMode")).toInt()));
            return sessionReply(stored);
        }
        // Any method other than POST gets the list. Listing does not count as a poll, so it moves
        // no session forward.
        QJsonArray list;
        for (const auto &[id, session] : m_sessions) {
            if (session.deleted)
                continue;
            QJsonObject entry{{QStringLiteral("sessionId"), id},
                              {QStringLiteral("status"), session.polls >= 4 ? readyStatus : 1},
                              {QStringLiteral("sessionRequestData"), QJsonObject{{QStringLiteral("appId"), session.appId}}}};
            // Only sessions listed as ready go through this; one from addRunningSession starts at
            // 0 polls and is listed without an address.
            if (session.polls >= 4)
                m_roads->addListedAddress(entry);
            list.append(entry);
        }
        return json(200, {{QStringLiteral("requestStatus"), requestStatus()}, {QStringLiteral("sessions"), list}});
    });
    m_https->route("/v2/session/", [this, unauthorised](const HTTPSRequest &request) {
        if (!authorised(request, "GFNJWT"))
            return unauthorised();
        const QString id = QString::fromUtf8(request.path.mid(QByteArray("/v2/session/").size()));
        const auto found = m_sessions.find(id);
        // An ended session is answered like one that never existed, so a second DELETE gets a 404.
        if (found == m_sessions.end() || found->second.deleted)
            return json(404, {{QStringLiteral("requestStatus"), requestStatus(3)}});
        if (request.method == "DELETE") {
            // The entry is kept: erasing it would shrink the map and let a later session get an id
            // already in use. The flag also makes the signaling callback turn the session away.
            found->second.deleted = true;
            logSession(QStringLiteral("ended %1").arg(id));
            return json(200, {{QStringLiteral("requestStatus"), requestStatus()}});
        }
        // Comes before the count below, so a request answered here does not move the session
        // through the queue.
        if (auto report = m_roads->answerSessionUpdate(request, id))
            return *report;
        // Raised before the reply is built: the creation was answered at 0 polls, so the first
        // poll already shows the next step.
        ++found->second.polls;
        return sessionReply(found->second);
    });
}

void FakeGFNService::routeAccount()
{
    // Answers without a token. The regions are listed by name in "gfn-regions", and each name is
    // in turn the key of an entry holding its URL, so "Loopback" has to be spelled the same in
    // both.
    m_https->route("/v2/serverInfo", [this](const HTTPSRequest &) {
        QJsonObject status = requestStatus();
        status.insert(QStringLiteral("serverId"), QStringLiteral("FAKE-LOOP-01"));
        return json(200, {{QStringLiteral("requestStatus"), status},
                          {QStringLiteral("vpcId"), QStringLiteral("FAKE-LOOP-01")},
                          {QStringLiteral("metaData"),
                           QJsonArray{QJsonObject{{QStringLiteral("key"), QStringLiteral("gfn-regions")},
                                                  {QStringLiteral("value"), QStringLiteral("Loopback")}},
                                      QJsonObject{{QStringLiteral("key"), QStringLiteral("Loopback")},
                                                  {QStringLiteral("value"), baseURL()}},
                                      QJsonObject{{QStringLiteral("key"), QStringLiteral("local-region")},
                                                  {QStringLiteral("value"), QStringLiteral("Loopback")}}}}});
    });
    m_https->route("/v4/subscriptions", [this](const HTTPSRequest &request) {
        if (!authorised(request, "GFNJWT"))
            return json(401, {});
        QJsonArray resolutions{QJsonObject{{QStringLiteral("widthInPixels"), 1920},
                                           {QStringLiteral("heightInPixels"), 1080},
                                           {QStringLiteral("framesPerSecond"), 60}}};
        QJsonObject subscription{{QStringLiteral("membershipTier"), QStringLiteral("PERFORMANCE")},
                                 {QStringLiteral("type"), QStringLiteral("SUBSCRIPTION")},
                                 {QStringLiteral("subType"), QStringLiteral("UNLIMITED")}};
        // Tests whether a number of minutes is set, not whether it is above zero, so a plan with 0
        // minutes left still takes this branch.
        if (m_options.playMinutesLeft) {
            // A plan with play time counted out: its minutes, and the higher tier's resolution
            // listed as one it is not entitled to.
            subscription.insert(QStringLiteral("subType"), QStringLiteral("TIME_LIMITED"));
            subscription.insert(QStringLiteral("remainingTimeInMinutes"), *m_options.playMinutesLeft);
            subscription.insert(QStringLiteral("totalTimeInMinutes"), m_options.playMinutesInPeriod);
            // The entry is marked as not entitled, while the 1920 by 1080 one carries no such
            // field, so a client has to read a missing field as entitled to offer that one.
            resolutions.append(QJsonObject{{QStringLiteral("widthInPixels"), 3840},
                                           {QStringLiteral("heightInPixels"), 2160},
                                           {QStringLiteral("framesPerSecond"), 120},
                                           {QStringLiteral("isEntitled"), false}});
        }
        subscription.insert(QStringLiteral("features"), QJsonObject{{QStringLiteral("resolutions"), resolutions}});
        // The reply is an array at the top level, which json() cannot build since it takes an
        // object.
        return HTTPSResponse{200, QJsonDocument(QJsonArray{subscription}).toJson(QJsonDocument::Compact)};
    });
}

} // namespace veltrana::e2e
