/*
 * Checks what the store hands back after values are saved, damaged, reset or written for the wrong
 * account. Values go in through m_store, as the application writes them, or straight into
 * m_preferences, to plant content the store would not produce. They are then read back as one
 * GamesSnapshot or by a dedicated load, with runSync finishing each asynchronous call before the
 * next line. In the snapshot tests an unreadable value counts as absent yet stays stored, while
 * writes carrying an outdated generation or lease are dropped.
 */
#include "StoreFixture.h"

#include "VeltranaPhone/model/SubscriptionInfo.h"
#include "VeltranaPhone/storage/AccountScope.h"
#include "VeltranaPhone/storage/StoredRecordChecks.h"

#include <QJsonArray>

using namespace veltrana;
using veltrana::testing::runSync;

namespace {

// Has to contain a lower-case letter, because a later test uses scope.toUpper() as the scope of a
// different account.
const QString scope = accountScopeIdentifier(QStringLiteral("idp-1"), QStringLiteral("user-1"));

// The scope is pasted into the JSON unescaped, so it must not contain quotes or backslashes.
QByteArray libraryFile(const QString &accountScope)
{
    return QStringLiteral(R"({"schemaVersion":2,"accountScope":"%1","games":[{"id":"g1","title":"Game","isInLibrary":true,"variants":[{"id":"v","appStore":"STEAM","isOwned":true}]}]})")
        .arg(accountScope)
        .toUtf8();
}

// Leaves out ownershipCacheGeneration, which has a value even when nothing was stored. EXPECT
// rather than ASSERT lets one run report each field that came back unexpectedly.
void expectNothingRestored(const GamesSnapshot &snapshot)
{
    EXPECT_TRUE(snapshot.favoriteIds.isEmpty());
    EXPECT_TRUE(snapshot.preferredStoreIds.isEmpty());
    EXPECT_TRUE(snapshot.recentlyPlayedIds.isEmpty());
    EXPECT_EQ(snapshot.streamSettings, std::nullopt);
    EXPECT_EQ(snapshot.lastSession, std::nullopt);
    EXPECT_TRUE(snapshot.libraryGames.isEmpty());
    EXPECT_EQ(snapshot.subscription, std::nullopt);
    EXPECT_EQ(snapshot.vpcId, std::nullopt);
}

class PreferencesPersistence : public veltrana::testing::StoreFixture
{
protected:
    void setBytes(const QString &key, const QByteArray &bytes) { m_preferences->setBytes(key, bytes); }
    [[nodiscard]] bool has(const QString &key) const { return m_preferences->allKeys().contains(key); }
};

} // namespace

TEST_F(PreferencesPersistence, AnEmptyDatabaseGivesAnEmptySnapshotWithTheCurrentGeneration)
{
    // After this single clear the snapshot must report generation 1 while its data stays empty.
    runSync(m_store->clearGFNCaches(CloudGamingProvider::riRodavNow));
    const GamesSnapshot snapshot = runSync(m_store->loadGamesSnapshot(scope));
    expectNothingRestored(snapshot);
    EXPECT_EQ(snapshot.ownershipCacheGeneration, 1u);
}

TEST_F(PreferencesPersistence, SavedValuesComeBackInTheSnapshot)
{
    // Favourites load as a set, so the repeated "a" collapses and three stored entries come back
    // as two.
    m_store->save(QJsonArray{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("a")}, QStringLiteral("gfn.favoriteIds"));
    m_store->save(QJsonObject{{QStringLiteral("g1"), QStringLiteral("v2")}}, QStringLiteral("gfn.preferredStores"));
    // Recently played loads as a list and must keep its stored order; sorting would give y, z.
    m_store->save(QJsonArray{QStringLiteral("z"), QStringLiteral("y")}, QStringLiteral("gfn.recentlyPlayed"));
    m_store->save(QJsonObject{{QStringLiteral("resolution"), QStringLiteral("1920x1080")}}, QStringLiteral("gfn.streamSettings"));
    // The whole object is compared after the reload, fraction of createdAt included. 787000000.25
    // is exact as a double, so plain equality works.
    const QJsonObject last{{QStringLiteral("sessionId"), QStringLiteral("s")}, {QStringLiteral("serverIp"), QStringLiteral("10.0.0.1")},
                           {QStringLiteral("appId"), QStringLiteral("100")}, {QStringLiteral("base"), QStringLiteral("https://x")},
                           {QStringLiteral("createdAt"), 787000000.25}};
    m_store->saveLastSession(last);
    SubscriptionInfo membership;
    membership.membershipTier = QStringLiteral("ULTIMATE");
    m_store->saveScopedValue(membership.toJson(), QStringLiteral("gfn.cache.subscription.v1"), scope);
    m_store->saveScopedValue(QStringLiteral("NP-AMS-01"), QStringLiteral("gfn.cache.vpcId"), scope);
    writeCacheFile(QStringLiteral("gfn.library.v2.") + scope + QStringLiteral(".json"), libraryFile(scope));
    // Has to come before the rebuild, so that the new store finds the values in the files.
    m_preferences->sync();
    rebuildStore(); // a new launch: everything comes from the files

    const GamesSnapshot snapshot = runSync(m_store->loadGamesSnapshot(scope));
    EXPECT_EQ(snapshot.favoriteIds, (QSet<QString>{QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_EQ(snapshot.preferredStoreIds.value(QStringLiteral("g1")), QStringLiteral("v2"));
    EXPECT_EQ(snapshot.recentlyPlayedIds, (QStringList{QStringLiteral("z"), QStringLiteral("y")}));
    EXPECT_EQ(snapshot.streamSettings->value(QStringLiteral("resolution")).toString(), QStringLiteral("1920x1080"));
    EXPECT_EQ(snapshot.lastSession, last);
    ASSERT_EQ(snapshot.libraryGames.size(), 1);
    EXPECT_TRUE(snapshot.libraryGames.at(0).toObject().value(QStringLiteral("isInLibrary")).toBool());
    ASSERT_TRUE(snapshot.subscription);
    EXPECT_EQ(SubscriptionInfo::fromJson(*snapshot.subscription), membership);
    EXPECT_EQ(snapshot.vpcId, QStringLiteral("NP-AMS-01"));

    m_store->saveLastSession(std::nullopt);
    EXPECT_FALSE(has(QStringLiteral("gfn.lastSession")));
}

TEST_F(PreferencesPersistence, DamagedOrForeignValuesReadAsAbsentAndStayStored)
{
    // Each entry breaks differently: an object instead of a list, a number as a store id, a list
    // cut off in the middle, text that is not JSON, and a session with one of the five fields the
    // round trip above saves.
    setBytes(QStringLiteral("gfn.favoriteIds"), R"({"a":1})");
    setBytes(QStringLiteral("gfn.preferredStores"), R"({"g1":5})");
    setBytes(QStringLiteral("gfn.recentlyPlayed"), "[\"a\",");
    setBytes(QStringLiteral("gfn.streamSettings"), "{not json");
    setBytes(QStringLiteral("gfn.lastSession"), R"({"sessionId":"s"})");
    // The upper-case scope is still well formed, so the key is written; the load ignores it
    // because scopes are compared case-sensitively.
    m_store->saveScopedValue(QStringLiteral("vpc"), QStringLiteral("gfn.cache.vpcId"), scope.toUpper());
    m_preferences->setText(QStringLiteral("gfn.cache.subscription.v1"), QStringLiteral("text, not bytes"));

    expectNothingRestored(runSync(m_store->loadGamesSnapshot(scope)));
    for (const char *key : {"gfn.favoriteIds", "gfn.preferredStores", "gfn.recentlyPlayed", "gfn.streamSettings",
                            "gfn.lastSession", "gfn.cache.vpcId", "gfn.cache.subscription.v1"})
        EXPECT_TRUE(has(QString::fromLatin1(key))) << key;
}

TEST_F(PreferencesPersistence, StreamSettingsThatTheRecordCannotDecodeReadAsAbsent)
{
    // One fault per entry, so each shows that a single bad field voids the record. The last is
    // valid JSON but no object.
    const char *undecodable[] = {
        R"({"codec":"h264"})", // raw values are case-sensitive
        R"({"fps":"sixty"})",
        R"({"defaultRemoteInputMode":"joystick"})",
        R"({"preferredZoneUrl":5})",
        R"([])",
    };
    for (const char *stored : undecodable) {
        setBytes(QStringLiteral("gfn.streamSettings"), stored);
        EXPECT_EQ(runSync(m_store->loadGamesSnapshot(scope)).streamSettings, std::nullopt) << stored;
        EXPECT_TRUE(has(QStringLiteral("gfn.streamSettings")));
    }
    // The keys that never fail, and no keys at all, still decode.
    for (const char *stored : {R"({"statsMode":3,"chromaFormat":7,"serverRoutingMode":true})", "{}"}) {
        setBytes(QStringLiteral("gfn.streamSettings"), stored);
        EXPECT_NE(runSync(m_store->loadGamesSnapshot(scope)).streamSettings, std::nullopt) << stored;
    }
}

TEST_F(PreferencesPersistence, InvalidScopesTouchNoFileYetTheEarlierKeysGo)
{
    const QString library = QStringLiteral("gfn.library.v1.json");
    for (const std::optional<QString> &invalid :
         {std::optional<QString>(), std::optional<QString>(QString()), std::optional<QString>(QStringLiteral("a.b")),
          std::optional<QString>(QStringLiteral("a b")), std::optional<QString>(QStringLiteral("ü"))}) {
        SCOPED_TRACE(invalid.value_or(QStringLiteral("<none>")).toStdString());
        // Planted again on each pass, because the load deletes the earlier keys and the next scope
        // must find them present.
        writeCacheFile(library, "legacy");
        for (const char *key : {"gfn.cache.libraryGames.v2", "gfn.cache.mainGames", "gfn.cache.libraryGames"})
            setBytes(QString::fromLatin1(key), "[]");
        // Stored under the valid scope, so the missing vpcId below is due to the scope given to
        // the load.
        m_store->saveScopedValue(QStringLiteral("vpc"), QStringLiteral("gfn.cache.vpcId"), scope);

        const GamesSnapshot snapshot = runSync(m_store->loadGamesSnapshot(invalid));
        EXPECT_TRUE(snapshot.libraryGames.isEmpty());
        EXPECT_EQ(snapshot.vpcId, std::nullopt);
        EXPECT_TRUE(cacheFileNames().contains(library)); // legacy removal did not run
        for (const char *key : {"gfn.cache.libraryGames.v2", "gfn.cache.mainGames", "gfn.cache.libraryGames"})
            EXPECT_FALSE(has(QString::fromLatin1(key))) << key;
    }
    // A valid scope does run the legacy removal.
    (void)runSync(m_store->loadGamesSnapshot(scope));
    EXPECT_FALSE(cacheFileNames().contains(library));
}

TEST_F(PreferencesPersistence, ScopedWritesWithAnInvalidScopeRemoveTheKey)
{
    m_store->saveScopedValue(QStringLiteral("vpc"), QStringLiteral("gfn.cache.vpcId"), scope);
    EXPECT_EQ(m_preferences->bytes(QStringLiteral("gfn.cache.vpcId")),
              QStringLiteral(R"({"accountScope":"%1","value":"vpc"})").arg(scope).toUtf8());
    // The earlier valid value must go too; if it stayed, a load for the first scope would still
    // return it after this later write.
    m_store->saveScopedValue(QStringLiteral("vpc"), QStringLiteral("gfn.cache.vpcId"), QString());
    EXPECT_FALSE(has(QStringLiteral("gfn.cache.vpcId")));
}

TEST_F(PreferencesPersistence, ProviderSelectionKeepsTheNewestGeneration)
{
    EXPECT_FALSE(runSync(m_store->hasStoredProviderSelection()));
    // Generation 5 is stored first, so the save with 4 that arrives after it is ignored and the
    // Xbox choice stands.
    runSync(m_store->saveProviderSelection(CloudGamingProvider::xboxCloudGaming, 5));
    runSync(m_store->saveProviderSelection(CloudGamingProvider::riRodavNow, 4));
    EXPECT_EQ(m_preferences->text(QStringLiteral("veltrana.provider.selected.v1")), QStringLiteral("xbox-cloud-gaming"));
    // An equal generation is accepted, so 5 may replace 5.
    runSync(m_store->saveProviderSelection(CloudGamingProvider::riRodavNow, 5));
    EXPECT_EQ(runSync(m_store->loadProviderSelection()), CloudGamingProvider::riRodavNow);

    // Choosing no provider is a choice of its own, stored as a marker text. It loads as nullopt,
    // just like an empty store; hasStoredProviderSelection tells them apart, false at the top and
    // true here.
    runSync(m_store->saveProviderSelection(std::nullopt, 6));
    EXPECT_EQ(m_preferences->text(QStringLiteral("veltrana.provider.selected.v1")), QStringLiteral("veltrana-service-chooser"));
    EXPECT_EQ(runSync(m_store->loadProviderSelection()), std::nullopt);
    EXPECT_TRUE(runSync(m_store->hasStoredProviderSelection()));

    m_preferences->setText(QStringLiteral("veltrana.provider.selected.v1"), QStringLiteral("RiRodav-Now"));
    EXPECT_EQ(runSync(m_store->loadProviderSelection()), std::nullopt);
}

TEST_F(PreferencesPersistence, XboxStreamSettingsFallBackToTheDefaults)
{
    EXPECT_EQ(m_store->loadXboxStreamSettings(), XboxCloudStreamSettings());

    XboxCloudStreamSettings custom;
    custom.displayResolution = XboxCloudDisplayResolution::fullHD;
    custom.controllerDeadzone = 0.3;
    m_store->save(custom.toJson(), QStringLiteral("xbox.streamSettings.v1"));
    EXPECT_EQ(m_store->loadXboxStreamSettings(), custom);

    QJsonObject broken = custom.toJson();
    // One field of the wrong type discards the whole record: fullHD and 0.3 are still well formed
    // but are not merged into the defaults.
    broken.insert(QStringLiteral("rumbleEnabled"), QStringLiteral("yes"));
    m_store->save(broken, QStringLiteral("xbox.streamSettings.v1"));
    EXPECT_EQ(m_store->loadXboxStreamSettings(), XboxCloudStreamSettings());
}

TEST_F(PreferencesPersistence, ResetsRemoveExactlyTheirServicesKeys)
{
    const QStringList gfnKeys{QStringLiteral("gfn.streamSettings"), QStringLiteral("gfn.favoriteIds"),
                              QStringLiteral("gfn.stableDeviceId"), QStringLiteral("gfn.zoneLatencyCache")};
    // The activity keys share a prefix and differ in their last part, so the reset must match them
    // by prefix.
    const QStringList xboxKeys{QStringLiteral("xbox.streamSettings.v1"), QStringLiteral("xbox.sdkInstallID.v1"),
                               QStringLiteral("veltrana.catalog.activity.v1.xbox-cloud-gaming.abc"),
                               QStringLiteral("veltrana.catalog.activity.v1.xbox-cloud-gaming.def")};
    // Near misses for a loose prefix match: gfnX.other starts with "gfn" but not with "gfn.", and
    // xbox.streamSettings.v2 shows that "xbox." alone does not mark a key for removal.
    const QStringList kept{QStringLiteral("veltrana.provider.selected.v1"), QStringLiteral("xbox.streamSettings.v2"),
                           QStringLiteral("gfnX.other")};
    // All keys get the same value, so only the key name can decide what is deleted.
    for (const QString &key : gfnKeys + xboxKeys + kept)
        setBytes(key, "1");

    (void)runSync(m_store->resetProviderData(CloudGamingProvider::xboxCloudGaming));
    for (const QString &key : xboxKeys)
        EXPECT_FALSE(has(key)) << key.toStdString();
    for (const QString &key : gfnKeys + kept)
        EXPECT_TRUE(has(key)) << key.toStdString();

    (void)runSync(m_store->resetProviderData(CloudGamingProvider::riRodavNow));
    for (const QString &key : gfnKeys)
        EXPECT_FALSE(has(key)) << key.toStdString();
    for (const QString &key : kept)
        EXPECT_TRUE(has(key)) << key.toStdString();
}

TEST_F(PreferencesPersistence, CatalogActivityWritesFromBeforeAnXboxResetAreDropped)
{
    const QString activityScope = QStringLiteral("xbox-account-1");
    CloudCatalogActivityLease lease = runSync(m_store->loadCatalogActivity(activityScope));
    EXPECT_EQ(lease.snapshot, CloudCatalogActivitySnapshot());
    lease.snapshot.favoriteIDs = {QStringLiteral("t1")};
    lease.snapshot.recentlyPlayedIDs = {QStringLiteral("t2"), QStringLiteral("t1")};
    EXPECT_TRUE(runSync(m_store->saveCatalogActivity(lease, activityScope)));
    // The whole lease is compared, not just the snapshot: an ordinary save leaves it current for
    // further saves.
    EXPECT_EQ(runSync(m_store->loadCatalogActivity(activityScope)), lease);

    (void)runSync(m_store->resetProviderData(CloudGamingProvider::xboxCloudGaming));
    // The same lease and scope succeeded above; only the reset lies between. False tells the
    // caller that the write was dropped.
    EXPECT_FALSE(runSync(m_store->saveCatalogActivity(lease, activityScope)));
    EXPECT_EQ(runSync(m_store->loadCatalogActivity(activityScope)).snapshot, CloudCatalogActivitySnapshot());
    EXPECT_FALSE(runSync(m_store->saveCatalogActivity(CloudCatalogActivityLease{{}, 1}, QStringLiteral("a.b"))));
}
