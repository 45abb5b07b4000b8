/*
 * Exercises the credential vault and the client that fills it. The fixture tests call the vault
 * directly on a virtual clock: storing a set of credentials yields an account, and that account
 * plus a relying party is later exchanged for a credential, either at once or after a background
 * enrichment delivers it. The last two tests drive the whole authorisation, one against a local
 * HTTPS service and one against a fake transport, and then look in the vault. Order matters,
 * because the vault numbers stored authorisations, keeps the two newest, and judges expiry against
 * a clock the tests move by hand.
 */
#include "VeltranaPhone/xbox/auth/XboxLiveAccountAuthorizationClient.h"

#include "tests/support/FakeHTTPTransport.h"
#include "tests/support/TaskTesting.h"
#include "tests/xbox/auth/XboxAuthTestSupport.h"

#include <gtest/gtest.h>
#include <QJsonArray>
#include <QJsonObject>

namespace veltrana::xbox {
namespace {

using veltrana::testing::FakeHTTPTransport;
using veltrana::testing::runSync;
using veltrana::testing::Started;
using Kind = XboxLiveAuthorizationError::Kind;

// Credentials are looked up by these values. They also travel in the RelyingParty field of the
// XSTS request, where the handler of the HTTPS test picks its reply by them; the requests
// themselves go to the configured endpoints.
const XboxLiveRelyingParty game{QStringLiteral("http://gssv.example/")};
const XboxLiveRelyingParty store{QStringLiteral("http://store.example/")};
const XboxLiveRelyingParty other{QStringLiteral("http://other.example/")};

// gtest builds a new fixture for every test, so each one starts with an empty vault whose first
// stored authorisation gets sequence 1. The sequence numbers asserted below count from there.
class VaultTest : public ::testing::Test
{
protected:
    // The default hash is the same for each call, so credentials made without one belong to the
    // same user and may be stored together. Expiry is relative to the virtual time of the call, so
    // a credential made after the clock advanced lasts correspondingly longer.
    XboxXSTSCredential credential(XboxLiveRelyingParty party, qint64 secondsLeft = 3600,
                                  QString hash = QStringLiteral("hash"), std::optional<QString> gamertag = std::nullopt)
    {
        return XboxXSTSCredential{QStringLiteral("token-") + party.identifier, hash, party,
                                  m_clock.now().addSecs(secondsLeft), gamertag};
    }
    // Turns a refusal into a value that can be compared whole, with nullopt meaning the store
    // succeeded. Leaving `required` out is not the same as passing an empty set: the first is
    // accepted, the second is refused.
    std::optional<XboxLiveAuthorizationError> storing(const QList<XboxXSTSCredential> &credentials,
                                                      std::optional<QSet<XboxLiveRelyingParty>> required = std::nullopt,
                                                      QSet<XboxLiveRelyingParty> optional = {},
                                                      XboxCredentialEnrichment enrichment = {},
                                                      QString identifier = QStringLiteral("auth"))
    {
        try {
            (void)m_vault->storeAuthorization(identifier, credentials, required, optional, std::move(enrichment));
        } catch (const XboxLiveAuthorizationError &error) {
            return error;
        }
        return std::nullopt;
    }
    // Runs the lookup to its end and reduces a refusal to its kind. Nullopt means a credential was
    // handed out.
    std::optional<Kind> credentialFailure(const XboxCloudAuthorizedAccount &account, const XboxLiveRelyingParty &party)
    {
        try {
            (void)runSync(m_vault->credential(account, party));
        } catch (const XboxLiveAuthorizationError &error) {
            return error.kind();
        }
        return std::nullopt;
    }

    // Must stay declared before the vault, whose time callback reads it through `this`: members
    // are built in order and destroyed in reverse, so the clock outlives the vault's hold on it
    // here.
    VirtualClock m_clock;
    std::shared_ptr<XboxLiveCredentialVault> m_vault =
        std::make_shared<XboxLiveCredentialVault>([this] { return m_clock.now(); });
};

TEST_F(VaultTest, RefusesAnythingThatIsNotOneAccountAndStaysUnchanged)
{
    const auto invalid = std::optional(XboxLiveAuthorizationError(Kind::invalidPayload));
    // Delivers nothing. It is here so that the combinations below can be refused for how the
    // arguments fit together, not for what an enrichment returns.
    const XboxCredentialEnrichment enrichment = [](CancellationToken) -> QCoro::Task<QList<XboxXSTSCredential>> { co_return {}; };
    // The identifier is trimmed before it is judged, so blanks alone count as empty.
    EXPECT_EQ(storing({credential(game)}, std::nullopt, {}, {}, QStringLiteral("   ")), invalid);
    EXPECT_EQ(storing({credential(game)}, std::nullopt, {}, {}, QString(257, u'a')), invalid);
    EXPECT_EQ(storing({}), invalid);
    // Exactly 30 s left is not enough; 30.5 s is.
    EXPECT_EQ(storing({credential(game, 30)}), invalid);
    // This one succeeds and so takes sequence 1, which is why the check at the end expects 2. It
    // has to be cleared straight after, or the count of 0 further down would not hold.
    EXPECT_EQ(storing({{QStringLiteral("t"), QStringLiteral("h"), game, m_clock.now().addMSecs(30500), {}}}), std::nullopt);
    m_vault->invalidateAll();
    // Two credentials for one party are refused even though they are identical.
    EXPECT_EQ(storing({credential(game), credential(game)}), invalid);
    // Different user hashes mean different users, and one authorisation stands for a single user.
    EXPECT_EQ(storing({credential(game), credential(store, 3600, QStringLiteral("other-hash"))}), invalid);
    // Each required party must already have its credential; here the one for the store is absent.
    EXPECT_EQ(storing({credential(game)}, QSet{game, store}), invalid);
    EXPECT_EQ(storing({credential(game)}, QSet<XboxLiveRelyingParty>{}), invalid);
    // Nine distinct optional parties are too many for one authorisation. The enrichment is
    // supplied, so its absence cannot be the reason for the refusal.
    QSet<XboxLiveRelyingParty> nine;
    for (int i = 0; i < 9; ++i)
        nine.insert({QStringLiteral("http://p%1.example/").arg(i)});
    EXPECT_EQ(storing({credential(game)}, std::nullopt, nine, enrichment), invalid);
    // The store credential is already supplied while its party is also listed as optional, and a
    // party cannot be both held and still awaited.
    EXPECT_EQ(storing({credential(game), credential(store)}, QSet{game}, QSet{store}, enrichment), invalid);
    // Optional parties and an enrichment come as a pair: this call has an enrichment with nothing
    // to fetch, the next has a party with nothing to fetch it.
    EXPECT_EQ(storing({credential(game)}, std::nullopt, {}, enrichment), invalid);
    EXPECT_EQ(storing({credential(game)}, std::nullopt, QSet{store}), invalid);
    EXPECT_EQ(m_vault->authorizationCount(), 0);
    // Nothing refused used a sequence number.
    (void)m_vault->storeAuthorization(QStringLiteral("first"), {credential(game)}, std::nullopt, {}, {});
    EXPECT_EQ(m_vault->sequenceOf(QStringLiteral("first")), 2u);
}

TEST_F(VaultTest, MakesTheAccountHandsOutCredentialsAndKeepsTheTwoNewest)
{
    // The two credentials differ in lifetime and only the second carries a gamertag, so the checks
    // below show which of them each account field comes from.
    const auto account = m_vault->storeAuthorization(
        QStringLiteral("  auth-1 \n"),
        {credential(game, 3600), credential(other, 1800, QStringLiteral("hash"), QStringLiteral("Tag"))}, std::nullopt,
        {}, {});
    EXPECT_EQ(account.authorizationIdentifier, QStringLiteral("auth-1"));
    // The account lasts as long as its shortest credential: 1800 s, not 3600 s.
    EXPECT_EQ(account.expiresAt, m_clock.now().addSecs(1800));
    EXPECT_EQ(account.displayName, QStringLiteral("Tag"));
    EXPECT_EQ(account.activityScopeIdentifier, makeActivityScopeIdentifier(QStringLiteral("hash")));
    EXPECT_EQ(runSync(m_vault->credential(account, game)).relyingParty, game);
    // The account is known but holds nothing for this party and has no enrichment to wait for,
    // which is a different failure from an unknown account.
    EXPECT_EQ(credentialFailure(account, store), Kind::credentialUnavailable);

    const auto second = m_vault->storeAuthorization(QStringLiteral("auth-2"), {credential(game)}, std::nullopt, {}, {});
    EXPECT_EQ(second.displayName, std::nullopt);
    (void)m_vault->storeAuthorization(QStringLiteral("auth-3"), {credential(game)}, std::nullopt, {}, {});
    // The third store pushes out the oldest entry, auth-1. Its account value still exists in this
    // test but opens nothing any more.
    EXPECT_EQ(m_vault->authorizationCount(), 2);
    EXPECT_EQ(credentialFailure(account, game), Kind::accountNotAuthorized);
    // Storing again under a name replaces it with a newer sequence.
    (void)m_vault->storeAuthorization(QStringLiteral("auth-2"), {credential(game)}, std::nullopt, {}, {});
    EXPECT_EQ(m_vault->sequenceOf(QStringLiteral("auth-2")), 4u);

    // The expiry carried by the account value counts by itself: the vault's own credential still
    // has an hour left, yet this altered copy is refused.
    auto expired = second;
    expired.expiresAt = m_clock.now();
    EXPECT_EQ(credentialFailure(expired, game), Kind::credentialExpired);
    // Moves to 3570 s, leaving exactly 30 s of the 3600 s. That is already too little, the same
    // margin that applies when storing.
    m_clock.advance(std::chrono::seconds(3600 - 30));
    EXPECT_EQ(credentialFailure(second, game), Kind::credentialExpired);

    m_vault->invalidateAll();
    // With 30 s left this account was refused as expired a moment ago; once its entry is gone the
    // failure is that the account is not authorised.
    EXPECT_EQ(credentialFailure(second, game), Kind::accountNotAuthorized);
    const auto later = m_vault->storeAuthorization(QStringLiteral("auth-4"), {credential(game)}, std::nullopt, {}, {});
    // Stores so far were auth-1, auth-2, auth-3, auth-2 again and this one, hence 5. Clearing the
    // vault does not restart the numbering, so a number is not reused for a later authorisation.
    EXPECT_EQ(m_vault->sequenceOf(QStringLiteral("auth-4")), 5u);
    m_vault->invalidateAll();
    EXPECT_EQ(credentialFailure(later, game), Kind::accountNotAuthorized);
}

TEST_F(VaultTest, OptionalPartiesArriveByEnrichmentThatWaitersJoin)
{
    // Stands in for the network: the enrichment stays suspended on it until the test sets the
    // value, so the moment of delivery is under the test's control.
    AsyncResult<QList<XboxXSTSCredential>> delivery;
    int enrichments = 0;
    const XboxCredentialEnrichment enrichment = [&](CancellationToken) -> QCoro::Task<QList<XboxXSTSCredential>> {
        ++enrichments;
        co_return co_await delivery;
    };
    const auto account = m_vault->storeAuthorization(QStringLiteral("auth"), {credential(game)}, QSet{game},
                                                     QSet{store, other}, enrichment);
    // The store call returns while the enrichment is still open, so an account is usable for its
    // required parties without waiting.
    EXPECT_TRUE(m_vault->hasPendingEnrichment(QStringLiteral("auth")));
    Started<XboxXSTSCredential> waiting(m_vault->credential(account, store));
    Started<XboxXSTSCredential> missing(m_vault->credential(account, other));
    // Gives both lookups a chance to run as far as they can, so that finding one unfinished shows
    // it is waiting and not merely unstarted.
    veltrana::testing::drainEvents();
    EXPECT_FALSE(waiting.isDone());

    // A credential of another user, or for a party already held, is not merged.
    delivery.setValue({credential(store), credential(other, 3600, QStringLiteral("stranger")), credential(game, 7200)});
    veltrana::testing::drainEvents();
    ASSERT_TRUE(waiting.isDone() && missing.isDone());
    EXPECT_EQ(waiting.value().relyingParty, store);
    // The stranger's credential was the only one offered for this party, so the lookup that waited
    // for it has to end in an error naming that party.
    try {
        missing.rethrow();
        ADD_FAILURE() << "a stranger's credential was merged";
    } catch (const XboxLiveAuthorizationError &error) {
        EXPECT_EQ(error, XboxLiveAuthorizationError::credentialUnavailable(other));
        EXPECT_EQ(error.text(), QStringLiteral("No Xbox credential is available for http://other.example/."));
    }
    // Still the original hour: the 7200 s credential delivered for the same party did not replace
    // it.
    EXPECT_EQ(runSync(m_vault->credential(account, game)).expiresAt, m_clock.now().addSecs(3600));
    EXPECT_FALSE(m_vault->hasPendingEnrichment(QStringLiteral("auth")));
    // Two lookups waited, but they shared a single run.
    EXPECT_EQ(enrichments, 1);
}

TEST_F(VaultTest, AReplacedAuthorizationsLateEnrichmentChangesNothing)
{
    AsyncResult<QList<XboxXSTSCredential>> first;
    bool firstCancelled = false;
    const XboxCredentialEnrichment slow = [&](CancellationToken token) -> QCoro::Task<QList<XboxXSTSCredential>> {
        // Cancellation is read after the wait, so it shows the token's state at delivery, by which
        // time the authorisation has been replaced.
        auto result = co_await first;
        firstCancelled = token.isCancelled();
        co_return result;
    };
    const auto account = m_vault->storeAuthorization(QStringLiteral("auth"), {credential(game)}, QSet{game}, QSet{store}, slow);
    Started<XboxXSTSCredential> waiting(m_vault->credential(account, store));
    // Reuses the identifier while the first enrichment is still suspended. The new entry has no
    // optional parties, so a store credential found under it later could only have leaked from the
    // old run.
    const auto replaced = m_vault->storeAuthorization(QStringLiteral("auth"), {credential(game)}, std::nullopt, {}, {});
    first.setValue({credential(store)});
    veltrana::testing::drainEvents();
    EXPECT_TRUE(firstCancelled);
    ASSERT_TRUE(waiting.isDone());
    // A lookup begun on the old authorisation fails although the credential it wanted did arrive.
    EXPECT_THROW(waiting.rethrow(), XboxLiveAuthorizationError);
    EXPECT_EQ(credentialFailure(replaced, store), Kind::credentialUnavailable);
}

// The whole authorisation over real HTTPS: user token, XSTS for the required party, the store
// party by enrichment, and a failing optional party that does not fail the account.
TEST(XboxLiveAccountAuthorization, AuthorizesOverHTTPSAndEnrichesInTheBackground)
{
    testing::LocalHTTPSService service;
    VirtualClock clock;
    const QString expiry = testing::xboxDate(clock.now().addSecs(3600));
    // User token and XSTS replies have the same shape, so one builder serves both. The user hash
    // is fixed because an XSTS reply must name the same user as the user token.
    const auto reply = [&](const char *token) {
        return e2e::HTTPSResponse{
            200, testing::jsonBody({{"NotAfter", expiry},
                                    {"Token", token},
                                    {"DisplayClaims", QJsonObject{{"xui", QJsonArray{QJsonObject{{"uhs", "uh"}}}}}}})};
    };
    service.server().route("/user", [&](const e2e::HTTPSRequest &) { return reply("user"); });
    service.server().route("/xsts", [&](const e2e::HTTPSRequest &request) {
        const QString party = QJsonDocument::fromJson(request.body).object().value("RelyingParty").toString();
        if (party == other.identifier)
            return e2e::HTTPSResponse{403, R"({"XErr":2148916238})"};
        return reply(party == game.identifier ? "game-xsts" : "store-xsts");
    });
    const XboxLiveAuthorizationConfiguration configuration(service.url(QStringLiteral("/user")),
                                                           service.url(QStringLiteral("/xsts")),
                                                           {QStringLiteral("http://auth.example")}, QStringLiteral("1"),
                                                           QStringLiteral("RETAIL"));
    auto vault = std::make_shared<XboxLiveCredentialVault>([&] { return clock.now(); });
    // Gives each authorisation its own identifier, AUTH-1 and then AUTH-2, as the comparison of
    // the two accounts below needs.
    int identifiers = 0;
    XboxLiveAccountAuthorizationClient client(
        vault, XboxLiveTokenClient(configuration, service.transport(), [&] { return clock.now(); }), {game},
        {store, other}, [&] { return clock.now(); }, [&] { return QStringLiteral("AUTH-%1").arg(++identifiers); });

    MicrosoftOAuthToken token;
    token.accessToken = QStringLiteral("ms-access");
    token.expiresAt = clock.now().addSecs(3600);
    const auto account = runSync(client.authorizeAccount(token));
    EXPECT_EQ(account.authorizationIdentifier, QStringLiteral("AUTH-1"));
    EXPECT_EQ(account.displayName, std::nullopt);
    EXPECT_EQ(runSync(vault->credential(account, game)).token, QStringLiteral("game-xsts"));
    // Waits for the enrichment if it is still running, so no separate synchronisation is needed.
    EXPECT_EQ(runSync(vault->credential(account, store)).token, QStringLiteral("store-xsts"));
    EXPECT_THROW((void)runSync(vault->credential(account, other)), XboxLiveAuthorizationError);

    const auto again = runSync(client.authorizeAccount(token));
    EXPECT_NE(again.authorizationIdentifier, account.authorizationIdentifier);
    // The scope derives from the user hash, which is the same in both runs, while the identifier
    // is new each time.
    EXPECT_EQ(again.activityScopeIdentifier, account.activityScopeIdentifier);
    // Its enrichment too, which would otherwise still be on the wire when the service goes.
    EXPECT_EQ(runSync(vault->credential(again, store)).token, QStringLiteral("store-xsts"));
    EXPECT_FALSE(vault->hasPendingEnrichment(again.authorizationIdentifier));
}

TEST(XboxLiveAccountAuthorization, FailuresStoreNothing)
{
    VirtualClock clock;
    auto transport = std::make_shared<FakeHTTPTransport>();
    const XboxLiveAuthorizationConfiguration configuration(QUrl(QStringLiteral("https://u.example/a")),
                                                           QUrl(QStringLiteral("https://x.example/a")),
                                                           {QStringLiteral("http://auth.example")}, QStringLiteral("1"),
                                                           QStringLiteral("RETAIL"));
    auto vault = std::make_shared<XboxLiveCredentialVault>([&] { return clock.now(); });
    // Both parties are required here and none is optional, so a failure for either one fails the
    // whole call.
    XboxLiveAccountAuthorizationClient client(vault, XboxLiveTokenClient(configuration, transport, [&] { return clock.now(); }),
                                              {game, other}, {}, [&] { return clock.now(); },
                                              [] { return QStringLiteral("id"); });
    const auto failure = [&](MicrosoftOAuthToken token) -> std::optional<XboxLiveAuthorizationError> {
        try {
            (void)runSync(client.authorizeAccount(std::move(token)));
        } catch (const XboxLiveAuthorizationError &error) {
            return error;
        }
        return std::nullopt;
    };
    MicrosoftOAuthToken token;
    token.accessToken = QStringLiteral("  ");
    token.expiresAt = clock.now().addSecs(60);
    EXPECT_EQ(failure(token)->kind(), Kind::invalidMicrosoftToken);
    token.accessToken = QStringLiteral("a");
    token.expiresAt = clock.now();
    EXPECT_EQ(failure(token)->kind(), Kind::microsoftTokenExpired);
    // Both refusals happened before any request. A token that expires exactly now already counts
    // as expired.
    EXPECT_TRUE(transport->sent().isEmpty());

    token.expiresAt = clock.now().addSecs(60);
    const QByteArray user = testing::jsonBody({{"NotAfter", testing::xboxDate(clock.now().addSecs(600))},
                                               {"Token", "u"},
                                               {"DisplayClaims", QJsonObject{{"xui", QJsonArray{QJsonObject{{"uhs", "h"}}}}}}});
    // Replies are queued for three requests: the user token, one XSTS credential, and the other
    // XSTS credential, which gets the 500. The first body can serve twice because the hash
    // matches.
    transport->enqueue(200, user);
    transport->enqueue(200, user);
    transport->enqueue(500, "{}");
    EXPECT_EQ(*failure(token), XboxLiveAuthorizationError::service(500, std::nullopt));
    // One required credential was obtained, but nothing is stored until the full set is there.
    EXPECT_EQ(vault->authorizationCount(), 0);
}

} // namespace
} // namespace veltrana::xbox
