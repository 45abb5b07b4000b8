/*
 * Saves, loads, resets and migrates the GFN and Xbox sign-in data through AppPersistenceStore and
 * compares the results with what lies in the keychain. A write carries two numbers: the credential
 * generation, which must not be lower than the last accepted one, and the reset generation, which
 * must match the current one. A reset raises both, so a sign-in begun before it cannot bring a
 * removed credential back. Most tests use the fixture's scripted keychain; one holds saves open to
 * line up overlapping calls, and the last runs against a real Secret Service.
 */
#include "StoreFixture.h"

#include "VeltranaPhone/core/AsyncResult.h"
#include "VeltranaPhone/core/Json.h"
#include "VeltranaPhone/platform/SecretServiceKeychain.h"
#include "VeltranaPhone/storage/JSONEncodeError.h"
#include "VeltranaPhone/storage/KeychainError.h"
#include "VeltranaPhone/storage/XboxAuthError.h"

#include <QJsonArray>
#include <QUuid>

#include <limits>

using namespace veltrana;
using veltrana::testing::runSync;
using veltrana::testing::Started;
using veltrana::testing::thrownBy;

namespace {

// The marker tells sessions apart. The half second in the expiry would show up if a number were
// rounded on its way through the store.
QJsonObject gfnSession(const QString &marker)
{
    return {{QStringLiteral("user"), marker}, {QStringLiteral("expiresAt"), 800000000.5}};
}

// Builds a full session as sign-in code would hand it over. With std::nullopt the refresh token's
// key is absent, with an empty string it is there but empty, and saving refuses both. The access
// and id tokens are included so that tests can see them left out of the stored item.
QJsonObject xboxSession(const std::optional<QString> &refreshToken, const QString &tenant = QStringLiteral("consumers"))
{
    QJsonObject token{{QStringLiteral("accessToken"), QStringLiteral("access-secret")},
                      {QStringLiteral("tokenType"), QStringLiteral("Bearer")},
                      {QStringLiteral("scopes"), QJsonArray{QStringLiteral("XboxLive.signin")}},
                      {QStringLiteral("expiresAt"), 800000000.0},
                      {QStringLiteral("idToken"), QStringLiteral("id-token")}};
    if (refreshToken)
        token.insert(QStringLiteral("refreshToken"), *refreshToken);
    return {{QStringLiteral("tenant"), tenant},
            {QStringLiteral("clientID"), QStringLiteral("client-1")},
            {QStringLiteral("scopes"), QJsonArray{QStringLiteral("XboxLive.signin"), QStringLiteral("offline_access")}},
            {QStringLiteral("token"), token},
            {QStringLiteral("activityScopeIdentifier"), QStringLiteral("scope-1")}};
}

// A missing item and bytes that are not a JSON object both give an empty object, so a comparison
// with a real session fails in either case.
QJsonObject parsed(const std::optional<QByteArray> &bytes)
{
    return bytes ? QJsonDocument::fromJson(*bytes).object() : QJsonObject();
}

class CredentialPersistence : public veltrana::testing::StoreFixture
{
};

} // namespace

TEST_F(CredentialPersistence, GFNWritesFollowTheCredentialGeneration)
{
    const auto reset = m_store->authCredentialResetGeneration();
    runSync(m_store->saveAuthSession(gfnSession(QStringLiteral("a")), 5, reset));
    // An accepted write sets the store's number to its own, here from 0 to 5, and later writes are
    // measured against that.
    EXPECT_EQ(m_store->authCredentialGeneration(), 5u);
    runSync(m_store->saveAuthSession(gfnSession(QStringLiteral("b")), 5, reset)); // equal: written
    runSync(m_store->saveAuthSession(gfnSession(QStringLiteral("stale")), 4, reset)); // lower: dropped
    runSync(m_store->deleteAuthSession(4, reset)); // lower: dropped

    // The drops are silent: the save and the delete with 4 returned normally and left session b in
    // place.
    EXPECT_EQ(runSync(m_store->loadAuthSession()), gfnSession(QStringLiteral("b")));
    EXPECT_EQ(m_store->authCredentialGeneration(), 5u);

    // A delete follows the same rule as a save, and 6 is not below 5, so this one takes effect.
    runSync(m_store->deleteAuthSession(6, reset));
    EXPECT_EQ(gfnItem(), std::nullopt);
    // A missing item is an error for the caller and not an empty session, so it cannot be taken
    // for a sign-in.
    const auto error = thrownBy<KeychainError>([&] { (void)runSync(m_store->loadAuthSession()); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->status(), -25300);
}

TEST_F(CredentialPersistence, AResetDropsWritesPreparedBeforeIt)
{
    // Taken before the reset, as a sign-in already under way would hold it.
    const auto resetBefore = m_store->authCredentialResetGeneration();
    runSync(m_store->saveAuthSession(gfnSession(QStringLiteral("signed-in")), 3, resetBefore));

    const auto outcome = runSync(m_store->resetProviderData(CloudGamingProvider::riRodavNow));
    EXPECT_TRUE(outcome.credentialRemoved);
    // Raised by one, which makes every write still holding resetBefore out of date.
    EXPECT_EQ(m_store->authCredentialResetGeneration(), resetBefore + 1);

    // Stale reset generation, and (with the new one) the credential generation the reset raised.
    runSync(m_store->saveAuthSession(gfnSession(QStringLiteral("late")), 99, resetBefore));
    runSync(m_store->saveAuthSession(gfnSession(QStringLiteral("old generation")), 3, resetBefore + 1));
    // A high credential generation such as 99 does not make up for an old reset number, and the
    // right reset number does not help a 3.
    EXPECT_EQ(gfnItem(), std::nullopt);

    // 3 was dropped and 4 is accepted, so the reset raised the credential generation from 3 to 4.
    // A new sign-in has to start from there.
    runSync(m_store->saveAuthSession(gfnSession(QStringLiteral("new sign-in")), 4, resetBefore + 1));
    EXPECT_EQ(parsed(gfnItem()), gfnSession(QStringLiteral("new sign-in")));
}

TEST_F(CredentialPersistence, EncodingFailureChangesNothingAndStoreFailureKeepsTheOldItem)
{
    const auto reset = m_store->authCredentialResetGeneration();
    runSync(m_store->saveAuthSession(gfnSession(QStringLiteral("old")), 1, reset));

    // JSON has no form for NaN, so this session cannot be turned into bytes.
    QJsonObject unencodable{{QStringLiteral("expiresAt"), std::numeric_limits<double>::quiet_NaN()}};
    EXPECT_TRUE(thrownBy<JSONEncodeError>([&] { runSync(m_store->saveAuthSession(unencodable, 7, reset)); }));
    // Still 1 and not 7: encoding comes before the number is raised, so a session that cannot be
    // written does not block later saves.
    EXPECT_EQ(m_store->authCredentialGeneration(), 1u);

    // Only writes fail from here on, so the old item can still be read at the end.
    m_keychain->setWriteFailure(KeychainAccessError::Kind::failed);
    const auto error =
        thrownBy<KeychainError>([&] { runSync(m_store->saveAuthSession(gfnSession(QStringLiteral("new")), 8, reset)); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), KeychainError::Kind::saveFailed);
    // The number is already 8 although the keychain refused the write. A retry with 8 still
    // passes, because equal numbers are accepted, while older writes stay shut out.
    EXPECT_EQ(m_store->authCredentialGeneration(), 8u);
    // A failed replacement must not cost the user the credential they had.
    EXPECT_EQ(parsed(gfnItem()), gfnSession(QStringLiteral("old")));
}

TEST_F(CredentialPersistence, UnavailableSecureStorageIsReportedAndNothingIsKeptElsewhere)
{
    m_keychain->setFailure(KeychainAccessError::Kind::unavailable);
    const auto reset = m_store->authCredentialResetGeneration();
    const auto error =
        thrownBy<KeychainError>([&] { runSync(m_store->saveAuthSession(gfnSession(QStringLiteral("x")), 1, reset)); });
    ASSERT_TRUE(error);
    // Callers can tell a missing keychain service from a single failed write.
    EXPECT_TRUE(error->isUnavailable());
    // Brings the preferences file up to date, so the check reads what would really be on disk.
    m_preferences->sync();
    QFile ini(m_root.filePath(QStringLiteral("prefs.ini")));
    // A file that was never created passes too: open fails and the whole condition is false.
    EXPECT_FALSE(ini.open(QIODevice::ReadOnly) && ini.readAll().contains("x"));
    EXPECT_TRUE(cacheFileNames().isEmpty());
}

namespace {

// A secure store whose saves wait until the test lets them finish, to line up overlapping calls.
class GatedCredentialStore final : public SecureCredentialStore
{
public:
    // The exception leaves the coroutine through its task, so the caller meets it when awaiting,
    // as with a keychain that has no such item.
    QCoro::Task<QByteArray> load() override
    {
        if (!m_blob)
            throw KeychainError(KeychainError::Kind::loadFailed, KeychainAccessError::Kind::itemNotFound);
        co_return *m_blob;
    }
    // Nothing is noted before the gate opens, so m_saved lists only writes that went through. The
    // blob is taken by value because the coroutine has to keep it while it is suspended.
    QCoro::Task<> save(QByteArray blob) override
    {
        AsyncResult<void> gate = m_gate;
        co_await gate.wait();
        m_saved << blob;
        m_blob = blob;
    }
    // Not held by the gate: when a reset waits, it waits for its turn in the persistence store and
    // not in here.
    QCoro::Task<> remove() override
    {
        m_blob.reset();
        ++m_removals;
        co_return;
    }
    // Lets a waiting save run on. The test drains the event loop afterwards so that the resumed
    // work gets done.
    void open() { m_gate.setValue(); }

    AsyncResult<void> m_gate;
    std::optional<QByteArray> m_blob;
    QList<QByteArray> m_saved;
    int m_removals = 0;
};

} // namespace

TEST_F(CredentialPersistence, AResetDropsAWriteStillWaitingForItsTurn)
{
    // Kept here as well as in the parts, so that the test can open the gate and look at what was
    // saved.
    auto gated = std::make_shared<GatedCredentialStore>();
    AppPersistenceStoreParts parts;
    parts.preferences = m_preferences;
    parts.credentialStore = gated;
    parts.xboxCredentialStore = m_xboxStore;
    AppPersistenceStore store(std::move(parts));

    const auto reset = store.authCredentialResetGeneration();
    // Started begins each task without waiting for its end. The order of these three lines is the
    // order in which the calls take their turns.
    Started<void> first(store.saveAuthSession(gfnSession(QStringLiteral("first")), 1, reset));
    Started<void> second(store.saveAuthSession(gfnSession(QStringLiteral("second")), 2, reset));
    Started<ProviderDataReset> resetting(store.resetProviderData(CloudGamingProvider::riRodavNow));
    veltrana::testing::drainEvents();
    // The first save is held at the gate, and the reset has to wait behind it although removal
    // itself is not held.
    EXPECT_FALSE(first.isDone());
    EXPECT_FALSE(resetting.isDone());

    gated->open();
    veltrana::testing::drainEvents();
    // The dropped second save also finishes, without an error, so its caller is not left waiting.
    ASSERT_TRUE(first.isDone() && second.isDone() && resetting.isDone());
    // The first write was under way and lands; the second was prepared before the reset and is
    // dropped; the reset's removal comes last, so nothing survives the reset.
    ASSERT_EQ(gated->m_saved.size(), 1);
    EXPECT_EQ(QJsonDocument::fromJson(gated->m_saved.first()).object(), gfnSession(QStringLiteral("first")));
    // The first save did put a blob here, so an empty optional shows that the removal came after
    // it.
    EXPECT_EQ(gated->m_blob, std::nullopt);
    EXPECT_TRUE(resetting.value().credentialRemoved);
}

TEST_F(CredentialPersistence, XboxSavesOnlyTheRefreshTokenCredential)
{
    runSync(m_store->saveXboxAuthSession(xboxSession(QStringLiteral("refresh-1")), 2,
                                         m_store->xboxAuthCredentialResetGeneration()));
    const QJsonObject stored = parsed(xboxItem());
    // The whole object is compared, so an access token, id token, token type or expiry that
    // slipped into storage would fail here.
    EXPECT_EQ(stored,
              (QJsonObject{{QStringLiteral("schemaVersion"), 1},
                           {QStringLiteral("tenant"), QStringLiteral("consumers")},
                           {QStringLiteral("clientID"), QStringLiteral("client-1")},
                           {QStringLiteral("scopes"),
                            QJsonArray{QStringLiteral("XboxLive.signin"), QStringLiteral("offline_access")}},
                           {QStringLiteral("refreshToken"), QStringLiteral("refresh-1")},
                           {QStringLiteral("activityScopeIdentifier"), QStringLiteral("scope-1")}}));

    const QJsonObject loaded = runSync(m_store->loadXboxAuthSession());
    const QJsonObject token = loaded.value(QStringLiteral("token")).toObject();
    // The loaded session has the usual shape, but with an empty access token, since none was
    // stored.
    EXPECT_EQ(token.value(QStringLiteral("accessToken")).toString(), QString());
    EXPECT_EQ(token.value(QStringLiteral("refreshToken")).toString(), QStringLiteral("refresh-1"));
    // The stored item has no token type, so the load fills this in.
    EXPECT_EQ(token.value(QStringLiteral("tokenType")).toString(), QStringLiteral("Bearer"));
    EXPECT_FALSE(token.contains(QStringLiteral("idToken")));
    // The expiry lies before 1970, so the session counts as long expired and its empty access
    // token cannot pass for a current one.
    EXPECT_LT(json::dateFromReferenceSeconds(token.value(QStringLiteral("expiresAt")).toDouble()),
              QDateTime::fromSecsSinceEpoch(0, Qt::UTC));
    EXPECT_EQ(loaded.value(QStringLiteral("activityScopeIdentifier")).toString(), QStringLiteral("scope-1"));
}

TEST_F(CredentialPersistence, XboxSessionsThatCannotBeKeptAreRefusedBeforeAnythingChanges)
{
    // The current reset number is passed, so no case below can be turned away merely for being out
    // of date.
    const auto reset = m_store->xboxAuthCredentialResetGeneration();
    struct Case
    {
        const char *name;
        QJsonObject session;
        XboxAuthError::Kind expected;
    };
    // 131073 is 128 KiB plus one. The last row has exactly 131072 quotes and so passes that check,
    // but each becomes two bytes when escaped: 262144 bytes, or 256 KiB, before the other fields
    // are added. That is a storage problem and not a bad session, hence the other error kind.
    const std::vector<Case> cases{
        {"no refresh token", xboxSession(std::nullopt), XboxAuthError::Kind::sessionExpired},
        {"empty refresh token", xboxSession(QString()), XboxAuthError::Kind::sessionExpired},
        {"refresh token with a format character", xboxSession(QStringLiteral("r\u200Bt")),
         XboxAuthError::Kind::sessionExpired},
        {"refresh token over 128 KiB", xboxSession(QString(131073, u'r')), XboxAuthError::Kind::sessionExpired},
        {"control character", xboxSession(QStringLiteral("r"), QStringLiteral("con\nsumers")),
         XboxAuthError::Kind::sessionExpired},
        {"tenant too long", xboxSession(QStringLiteral("r"), QString(257, u'a')), XboxAuthError::Kind::sessionExpired},
        // Within every limit, but each quote is escaped on writing.
        {"over 256 KiB", xboxSession(QString(131072, u'"')), XboxAuthError::Kind::persistenceUnavailable},
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const auto error =
            thrownBy<XboxAuthError>([&] { runSync(m_store->saveXboxAuthSession(testCase.session, 9, reset)); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), testCase.expected);
        // Still 0 and not 9, so a refused session does not shut out a later valid one with a lower
        // number.
        EXPECT_EQ(m_store->xboxAuthCredentialGeneration(), 0u);
        EXPECT_EQ(xboxItem(), std::nullopt);
    }
}

TEST_F(CredentialPersistence, XboxLoadRefusesOversizedAndForeignCredentials)
{
    struct Case
    {
        const char *name;
        QByteArray blob;
        XboxAuthError::Kind expected;
    };
    // 262145 is 256 KiB plus one. The last row has the earlier session form, which is recognised,
    // but without a refresh token there is nothing to renew the session with, so it counts as
    // expired and not as damaged.
    const std::vector<Case> cases{
        {"over 256 KiB", QByteArray(262145, ' '), XboxAuthError::Kind::persistenceUnavailable},
        {"schema 2",
         R"({"schemaVersion":2,"tenant":"t","clientID":"c","scopes":[],"refreshToken":"r"})",
         XboxAuthError::Kind::persistenceUnavailable},
        {"session form without refresh token",
         R"({"tenant":"t","clientID":"c","scopes":[],"token":{"accessToken":"a","tokenType":"Bearer","scopes":[],"expiresAt":1}})",
         XboxAuthError::Kind::sessionExpired},
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Written straight into the keychain, because saving through the store would refuse or
        // rewrite such content.
        m_keychain->setItem(KeychainCredentialStore::applicationService, QStringLiteral("xbox-auth-session"), testCase.blob);
        const auto error = thrownBy<XboxAuthError>([&] { (void)runSync(m_store->loadXboxAuthSession()); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), testCase.expected);
        // The refused item stays as it was: loading reports it and leaves the removal to a reset.
        EXPECT_EQ(xboxItem(), testCase.blob);
    }
    m_keychain->setItem(KeychainCredentialStore::applicationService, QStringLiteral("xbox-auth-session"), "not json");
    // Content that is not JSON at all comes out as the decoder's own error and not as an
    // XboxAuthError.
    EXPECT_TRUE(thrownBy<JSONDecodeError>([&] { (void)runSync(m_store->loadXboxAuthSession()); }));
}

TEST_F(CredentialPersistence, XboxResetRemovesOnlyXboxDataAndReportsAFailedDeletion)
{
    runSync(m_store->saveAuthSession(gfnSession(QStringLiteral("gfn")), 1, 0));
    runSync(m_store->saveXboxAuthSession(xboxSession(QStringLiteral("r")), 1, 0));
    // Set only after both saves, so there are items that the reset tries and fails to delete.
    m_keychain->setFailure(KeychainAccessError::Kind::unavailable);

    const auto outcome = runSync(m_store->resetProviderData(CloudGamingProvider::xboxCloudGaming));
    EXPECT_EQ(outcome.provider, CloudGamingProvider::xboxCloudGaming);
    // A failed deletion comes back in the result and not as an exception, so the caller has to
    // look at this flag.
    EXPECT_FALSE(outcome.credentialRemoved);
    EXPECT_EQ(m_store->xboxAuthCredentialResetGeneration(), 1u);
    // The save set 1 and the reset made it 2 even though the item could not be deleted, so writes
    // from before the reset are dropped all the same.
    EXPECT_EQ(m_store->xboxAuthCredentialGeneration(), 2u);
    EXPECT_EQ(m_store->cloudCatalogActivityGeneration(), 1u);
    // The GFN numbers stay at 0: an Xbox reset must not make a GFN sign-in or ownership write out
    // of date.
    EXPECT_EQ(m_store->authCredentialResetGeneration(), 0u);
    EXPECT_EQ(m_store->ownershipCacheGeneration(), 0u);

    m_keychain->setFailure(std::nullopt);
    EXPECT_TRUE(gfnItem().has_value());
    EXPECT_TRUE(xboxItem().has_value());
    // A second reset finishes what the first could not, so a failed removal can simply be tried
    // again.
    EXPECT_TRUE(runSync(m_store->resetProviderData(CloudGamingProvider::xboxCloudGaming)).credentialRemoved);
    EXPECT_EQ(xboxItem(), std::nullopt);
    EXPECT_TRUE(gfnItem().has_value());
}

TEST_F(CredentialPersistence, XboxItemInTheEarlierSessionFormIsMigratedOnFirstLoad)
{
    // The earlier form is the whole session as JSON, access token included, where the current one
    // holds only the refresh credential.
    const QByteArray earlier = QJsonDocument(xboxSession(QStringLiteral("refresh-old"))).toJson(QJsonDocument::Compact);
    m_keychain->setItem(KeychainCredentialStore::applicationService, QStringLiteral("xbox-auth-session"), earlier);

    const QJsonObject loaded = runSync(m_store->loadXboxAuthSession());
    EXPECT_EQ(loaded.value(QStringLiteral("token")).toObject().value(QStringLiteral("refreshToken")).toString(),
              QStringLiteral("refresh-old"));
    // The earlier item did hold an access token, but the load does not pass it on, so both forms
    // give the same kind of session.
    EXPECT_EQ(loaded.value(QStringLiteral("token")).toObject().value(QStringLiteral("accessToken")).toString(), QString());

    // The load itself rewrote the item, with no save call in between.
    const QJsonObject rewritten = parsed(xboxItem());
    EXPECT_EQ(rewritten.value(QStringLiteral("schemaVersion")).toInt(), 1);
    EXPECT_EQ(rewritten.value(QStringLiteral("refreshToken")).toString(), QStringLiteral("refresh-old"));
    // The nested token object is gone, and with it the access and id tokens that the earlier form
    // kept.
    EXPECT_FALSE(rewritten.contains(QStringLiteral("token")));
    // This load reads the rewritten item and gives an equal session, so callers cannot tell
    // whether a migration took place.
    EXPECT_EQ(runSync(m_store->loadXboxAuthSession()), loaded);
}

// The same paths end to end on the desktop's Secret Service.
TEST(CredentialPersistenceOnSecretService, SessionsRoundTripAndMigrateInTheRealKeyring)
{
    // An unset and an empty variable both skip the test, so an ordinary run does not touch the
    // desktop's keyring.
    if (qEnvironmentVariableIsEmpty("VELTRANA_TEST_SERVICES"))
        GTEST_SKIP() << "needs the private Secret Service: run under scripts/test";
    QTemporaryDir root;
    // A fresh identifier for each run keeps its items apart from real credentials and from
    // leftovers of other runs.
    const QString service = QStringLiteral("com.brenhallow.Veltrana.test.") + QUuid::createUuid().toString(QUuid::Id128);
    auto keychain = std::make_shared<SecretServiceKeychain>(std::chrono::seconds(10));
    AppPersistenceStoreParts parts;
    parts.preferences = std::make_shared<SettingsPreferencesStore>(root.filePath(QStringLiteral("prefs.ini")));
    // Both credential stores share one keychain and one service name, so only the namespace keeps
    // the GFN and Xbox items apart.
    parts.credentialStore =
        std::make_shared<KeychainCredentialStore>(CloudCredentialNamespace::riRodavNow, keychain, service);
    parts.xboxCredentialStore =
        std::make_shared<KeychainCredentialStore>(CloudCredentialNamespace::xboxCloudGaming, keychain, service);
    AppPersistenceStore store(std::move(parts));

    // The store is new, so its reset generation is 0 and any credential generation from 0 up is
    // accepted.
    runSync(store.saveAuthSession(gfnSession(QStringLiteral("real")), 1, 0));
    EXPECT_EQ(runSync(store.loadAuthSession()), gfnSession(QStringLiteral("real")));

    // Put into the keyring directly in the earlier form, since the store itself writes only the
    // current one. The load that follows has to migrate it.
    runSync(keychain->write(service, QStringLiteral("xbox-auth-session"),
                            QJsonDocument(xboxSession(QStringLiteral("refresh-real"))).toJson()));
    (void)runSync(store.loadXboxAuthSession());
    const QJsonObject rewritten = QJsonDocument::fromJson(
        runSync(keychain->read(service, QStringLiteral("xbox-auth-session")))).object();
    // At the top level now and no longer inside a token object, which shows the migrated form
    // reached the real keyring.
    EXPECT_EQ(rewritten.value(QStringLiteral("refreshToken")).toString(), QStringLiteral("refresh-real"));

    // These resets test the removal and also clear the keyring of this run's items. A failed
    // EXPECT above does not stop the test, so they still run after one.
    EXPECT_TRUE(runSync(store.resetProviderData(CloudGamingProvider::riRodavNow)).credentialRemoved);
    EXPECT_TRUE(runSync(store.resetProviderData(CloudGamingProvider::xboxCloudGaming)).credentialRemoved);
    EXPECT_TRUE(thrownBy<KeychainError>([&] { (void)runSync(store.loadAuthSession()); }));
}
