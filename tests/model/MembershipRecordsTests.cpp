/*
 * Decodes membership records, then uses them to answer questions: which tier a member has, how
 * much cloud storage is free, and whether a game may be installed. The record tests pin both the
 * stored text and the key that a failed decode names. Storage figures feed validateInstallToPlay,
 * which is driven through a fixture holding one game, one membership and the storage last
 * returned. The countdown and timer-message tests at the end share no state with the rest.
 */
#include "VeltranaPhone/core/Errors.h"
#include "VeltranaPhone/core/Json.h"
#include "VeltranaPhone/core/JsonWriter.h"
#include "VeltranaPhone/localization/Localization.h"
#include "VeltranaPhone/model/GFNCloudStorage.h"
#include "VeltranaPhone/model/InstallToPlay.h"
#include "VeltranaPhone/model/SessionLengthLimit.h"
#include "VeltranaPhone/model/StreamTimeWarning.h"
#include "VeltranaPhone/model/SubscriptionInfo.h"

#include "tests/model/RecordDecodeTesting.h"

#include <gtest/gtest.h>

using namespace veltrana;

namespace {

// The storage fields are named GB, but free space is counted in units of 2^30 bytes. The qint64
// operand keeps the products in 64 bits.
constexpr qint64 GiB = qint64(1) << 30;

using decodetesting::parsedObject;

// An omitted status stays nullopt, which isAvailable() accepts. The region name is left unset, so
// a region test must fill it in.
GFNCloudStorage storage(GFNCloudStorage::Kind kind, std::optional<qint64> total, std::optional<qint64> used,
                        std::optional<QString> status = std::nullopt)
{
    GFNCloudStorage s;
    s.kind = kind;
    s.totalGB = total;
    s.usedGB = used;
    s.status = std::move(status);
    return s;
}

} // namespace

TEST(SubscriptionInfoJson, RoundTripsAndPinsTheStoredForm)
{
    SubscriptionInfo info;
    info.membershipTier = QStringLiteral("PERFORMANCE");
    info.isUnlimited = false;
    info.remainingMinutes = 1200;
    info.entitledResolutions = {EntitledResolution{2560, 1440, 120}};
    GFNCloudStorage cloud = storage(GFNCloudStorage::Kind::persistent, 100, 40, QStringLiteral("OK"));
    cloud.regionName = QStringLiteral("EU Central");
    info.cloudStorage = cloud;
    info.installToPlayAccess = true;

    // A round trip cannot notice a key renamed in both toJson and fromJson, which is why the exact
    // text is pinned next.
    EXPECT_EQ(SubscriptionInfo::fromJson(info.toJson()), info);
    // Keys come out in alphabetical order at each level, and the persistent kind is stored as
    // PERMANENT_STORAGE. totalMinutes was never set, so it has no key.
    EXPECT_EQ(QString::fromUtf8(json::writeJson(info.toJson()).value()),
              R"({"cloudStorage":{"kind":"PERMANENT_STORAGE","regionName":"EU Central","status":"OK",)"
              R"("totalGB":100,"usedGB":40},"entitledResolutions":[{"framesPerSecond":120,)"
              R"("heightInPixels":1440,"widthInPixels":2560}],"installToPlayAccess":true,)"
              R"("isUnlimited":false,"membershipTier":"PERFORMANCE","remainingMinutes":1200})");

    // For the optional fields null reads like a missing key, and writing the record back leaves
    // the key out instead of restoring the null.
    const SubscriptionInfo bare =
        SubscriptionInfo::fromJson(parsedObject(R"({"membershipTier":"FREE","isUnlimited":true,"entitledResolutions":[],)"
                                          R"("totalMinutes":null,"cloudStorage":null})"));
    EXPECT_FALSE(bare.totalMinutes);
    EXPECT_FALSE(bare.cloudStorage);
    EXPECT_EQ(QString::fromUtf8(json::writeJson(bare.toJson()).value()),
              R"({"entitledResolutions":[],"isUnlimited":true,"membershipTier":"FREE"})");
}

TEST(SubscriptionInfoJson, StrictFieldsFailTheRecord)
{
    // The path names the deepest key at fault, with an index inside arrays. Optional fields are
    // strict too: remainingMinutes given as "5" fails the record instead of reading as absent.
    // CLOUD is refused as a kind but UNKNOWN is accepted, and the last row relies on that to reach
    // totalGB.
    const struct
    {
        const char *json;
        const char *path;
    } cases[] = {
        {R"({"isUnlimited":true,"entitledResolutions":[]})", "membershipTier"},
        {R"({"membershipTier":"X","isUnlimited":"yes","entitledResolutions":[]})", "isUnlimited"},
        {R"({"membershipTier":"X","isUnlimited":true})", "entitledResolutions"},
        {R"({"membershipTier":"X","isUnlimited":true,"entitledResolutions":[{"widthInPixels":1,"heightInPixels":1}]})",
         "entitledResolutions[0].framesPerSecond"},
        {R"({"membershipTier":"X","isUnlimited":true,"entitledResolutions":[],"remainingMinutes":"5"})",
         "remainingMinutes"},
        {R"({"membershipTier":"X","isUnlimited":true,"entitledResolutions":[],"cloudStorage":{"kind":"CLOUD"}})",
         "cloudStorage.kind"},
        {R"({"membershipTier":"X","isUnlimited":true,"entitledResolutions":[],"cloudStorage":{"status":"OK"}})",
         "cloudStorage.kind"},
        {R"({"membershipTier":"X","isUnlimited":true,"entitledResolutions":[],"cloudStorage":{"kind":"UNKNOWN","totalGB":"1"}})",
         "cloudStorage.totalGB"},
    };
    for (const auto &c : cases)
        decodetesting::expectDecodeFailsAt<SubscriptionInfo>(c.json, c.path);
}

TEST(MembershipTiers, KindAndSessionLimitClassifyTheUpperCasedTier)
{
    // Tiers are matched by a word inside the text, whatever its case. ULTIMATE FREE TRIAL holds
    // two such words and must come out paid with 28800, not free with 3600. The two functions
    // differ on Founders, which has a limit of 21600 but no paid or free answer.
    const struct
    {
        std::optional<QString> tier;
        std::optional<bool> paid;
        std::optional<qint64> limit;
    } cases[] = {
        {QStringLiteral("gfn ultimate (monthly)"), true, 28800},
        {QStringLiteral("Performance"), true, 21600},
        {QStringLiteral("PRIORITY"), true, 21600},
        {QStringLiteral("Founders"), std::nullopt, 21600},
        {QStringLiteral("free"), false, 3600},
        {QStringLiteral("ULTIMATE FREE TRIAL"), true, 28800},
        {QStringLiteral(""), std::nullopt, std::nullopt},
        {QStringLiteral("BASIC"), std::nullopt, std::nullopt},
    };
    // The failure text dereferences c.tier, so each row needs one; the absent tier is checked
    // after the loop.
    for (const auto &c : cases) {
        SubscriptionInfo info;
        info.membershipTier = c.tier.value_or(QString());
        EXPECT_EQ(info.membershipKind(), c.paid) << c.tier->toStdString();
        EXPECT_EQ(sessionLengthLimit(c.tier), c.limit) << c.tier->toStdString();
    }
    EXPECT_FALSE(sessionLengthLimit(std::nullopt));
}

TEST(GFNCloudStorageSpace, AvailabilityAndFreeBytes)
{
    using K = GFNCloudStorage::Kind;
    // K is the storage kind inside this test, while the file-level K declared further down is the
    // error kind.
    EXPECT_TRUE(storage(K::persistent, 1, 0).isAvailable());
    EXPECT_TRUE(storage(K::singleSession, 1, 0, QStringLiteral("OK")).isAvailable());
    // Status is compared exactly, so lower-case "ok" does not count.
    EXPECT_FALSE(storage(K::persistent, 1, 0, QStringLiteral("ok")).isAvailable());
    EXPECT_FALSE(storage(K::persistent, 1, 0, QStringLiteral("PROVISIONING")).isAvailable());
    EXPECT_FALSE(storage(K::unknown, 1, 0, QStringLiteral("OK")).isAvailable());

    // Persistent storage subtracts used from total and stops at zero: 100 - 40 gives 60 GiB, 100 -
    // 120 gives 0. A missing or negative figure gives nullopt, which must stay distinct from 0
    // because the space check lets an unknown amount through. Single-session storage ignores
    // usage, so 50 with 60 used is still 50 GiB. At the limit, (2^33 - 1) * 2^30 is 2^63 - 2^30
    // and fits in qint64, while 2^33 * 2^30 is 2^63 and does not.
    const struct
    {
        GFNCloudStorage storage;
        std::optional<qint64> bytes;
    } cases[] = {
        {storage(K::persistent, 100, 40), 60 * GiB},
        {storage(K::persistent, 100, 100), 0},
        {storage(K::persistent, 100, 120), 0},
        {storage(K::persistent, 100, std::nullopt), std::nullopt},
        {storage(K::persistent, -1, 0), std::nullopt},
        {storage(K::persistent, 100, -1), std::nullopt},
        {storage(K::singleSession, 50, 60), 50 * GiB},
        {storage(K::singleSession, 50, std::nullopt), 50 * GiB},
        {storage(K::singleSession, std::nullopt, 0), std::nullopt},
        {storage(K::unknown, 50, 0), std::nullopt},
        // The largest amount whose bytes still fit, and the first that does not.
        {storage(K::singleSession, (qint64(1) << 33) - 1, 0), ((qint64(1) << 33) - 1) * GiB},
        {storage(K::singleSession, qint64(1) << 33, 0), std::nullopt},
        {storage(K::persistent, qint64(1) << 40, 0), std::nullopt},
    };
    // -99 marks an absent figure in the failure text, since -1 is a real value in some rows.
    for (const auto &c : cases)
        EXPECT_EQ(c.storage.availableBytes(), c.bytes)
            << rawValue(c.storage.kind).toStdString() << " " << c.storage.totalGB.value_or(-99) << "/"
            << c.storage.usedGB.value_or(-99);
}

TEST(GFNCloudStorageRegion, MatchesTrimmedNameIgnoringCaseForPersistentStorageOnly)
{
    // The last two names are equal once case is ignored but carry different addresses, so a match
    // at index 1 shows that the first in list order wins.
    const QList<GFNRegion> regions{{QStringLiteral("US West"), QStringLiteral("https://usw.example")},
                                   {QStringLiteral("eu central"), QStringLiteral("https://euc.example")},
                                   {QStringLiteral("EU Central"), QStringLiteral("https://second.example")}};
    GFNCloudStorage s = storage(GFNCloudStorage::Kind::persistent, 1, 0);
    s.regionName = QStringLiteral("  EU CENTRAL\n");
    EXPECT_EQ(s.matchingRegion(regions), regions.at(1));

    s.regionName = QStringLiteral("Asia");
    EXPECT_FALSE(s.matchingRegion(regions));
    // A name that is blank after trimming means no region; without that rule it would match the
    // nameless region below.
    s.regionName = QStringLiteral("   ");
    EXPECT_FALSE(s.matchingRegion({{QString(), QStringLiteral("https://blank.example")}}));
    s.regionName.reset();
    EXPECT_FALSE(s.matchingRegion(regions));

    // This name does match the first region, so only the kind can be the reason for the refusal.
    s.kind = GFNCloudStorage::Kind::singleSession;
    s.regionName = QStringLiteral("US West");
    EXPECT_FALSE(s.matchingRegion(regions));
}

// Starts from a game and membership that pass: 10 GiB needed, 60 GiB free, status OK. GoogleTest
// builds a new fixture for each TEST_F, so one test's edits cannot reach another, but within a
// test they pile up until undone.
class InstallToPlayValidation : public ::testing::Test
{
protected:
    InstallToPlayValidation()
    {
        m_game.id = QStringLiteral("g");
        m_game.title = QStringLiteral("Game");
        m_game.playType = GamePlayType::installToPlay;
        m_game.playabilityState = QStringLiteral("PLAYABLE");
        GameVariant variant;
        variant.id = QStringLiteral("steam-1");
        variant.appStore = QStringLiteral("STEAM");
        variant.minimumSizeInBytes = 10 * GiB;
        m_game.variants = {variant};
        m_membership.membershipTier = QStringLiteral("ULTIMATE");
        m_membership.cloudStorage = storage(GFNCloudStorage::Kind::persistent, 100, 40, QStringLiteral("OK"));
    }

    GameVariant &variant() { return m_game.variants[0]; }

    // The kind it failed with, or nullopt when it passed.
    std::optional<GFNInstallToPlayError::Kind> failure(const QString &variantId = QStringLiteral("steam-1"))
    {
        // m_result is assigned only when validation returns, so after a failure it still holds
        // what an earlier call left there. Read it only when this method gave nullopt.
        try {
            m_result = validateInstallToPlay(m_game, variantId, m_membership);
            return std::nullopt;
        } catch (const GFNInstallToPlayError &error) {
            return error.kind();
        }
    }

    GameInfo m_game;
    SubscriptionInfo m_membership;
    std::optional<GFNCloudStorage> m_result;
};

using K = GFNInstallToPlayError::Kind;

TEST_F(InstallToPlayValidation, EnoughFreeSpacePassesWithTheStorage)
{
    EXPECT_EQ(failure(), std::nullopt);
    EXPECT_EQ(m_result, m_membership.cloudStorage);
}

TEST_F(InstallToPlayValidation, ReadyToPlayNeedsNothing)
{
    // What an install-to-play game is checked for is missing or refused here, down to the variant
    // id. The play type alone must end validation first, and the pass then comes with no storage.
    m_game.playType = GamePlayType::readyToPlay;
    m_game.playabilityState.reset();
    m_membership.cloudStorage.reset();
    m_membership.installToPlayAccess = false;
    EXPECT_EQ(failure(QStringLiteral("no-such-variant")), std::nullopt);
    EXPECT_FALSE(m_result);
}

TEST_F(InstallToPlayValidation, StatusAndAccessChecksComeBeforeStorage)
{
    m_membership.cloudStorage.reset(); // would fail later; each case must fail earlier

    m_game.playType = GamePlayType::unknown;
    EXPECT_EQ(failure(), K::statusFailed);
    m_game.playType.reset();
    EXPECT_EQ(failure(), K::statusFailed);
    m_game.playType = GamePlayType::installToPlay;

    // An absent or UNKNOWN state is statusFailed, whose text says to try again; a definite refusal
    // such as the region one is unavailable.
    m_game.playabilityState.reset();
    EXPECT_EQ(failure(), K::statusFailed);
    m_game.playabilityState = QStringLiteral("UNKNOWN");
    EXPECT_EQ(failure(), K::statusFailed);
    m_game.playabilityState = QStringLiteral("UNPLAYABLE_DUE_TO_REGION");
    EXPECT_EQ(failure(), K::unavailable);

    m_game.playabilityState = QStringLiteral("PLAYABLE");
    m_membership.installToPlayAccess = false;
    EXPECT_EQ(failure(), K::unavailable);
    // Only an explicit false blocks access. The cases below get past that check with the flag
    // unset.
    m_membership.installToPlayAccess.reset();

    EXPECT_EQ(failure(QStringLiteral("epic-1")), K::statusFailed) << "unknown variant";

    // playStatus alone decides between these two results: once it is PLAYABLE, validation gets as
    // far as the missing storage.
    variant().libraryStatus = QStringLiteral("PLATFORM_SYNC");
    variant().playStatus = QStringLiteral("NOT_PLAYABLE");
    EXPECT_EQ(failure(), K::unavailable);
    variant().playStatus = QStringLiteral("PLAYABLE");
    EXPECT_EQ(failure(), K::storageUnavailable);

    // This state passes the playability check despite its UNPLAYABLE prefix. The storage is then
    // refused for its unknown kind, although its status is OK and its figures leave room.
    m_game.playabilityState = QStringLiteral("UNPLAYABLE_DUE_TO_TIME_CAPPED_LIMIT");
    m_membership.installToPlayAccess = true;
    m_membership.cloudStorage = storage(GFNCloudStorage::Kind::unknown, 100, 0, QStringLiteral("OK"));
    EXPECT_EQ(failure(), K::storageUnavailable);
}

TEST_F(InstallToPlayValidation, SpaceCheck)
{
    using SK = GFNCloudStorage::Kind;
    // storageFull needs a positive minimum, a known free amount and a variant not marked
    // installed; otherwise the game passes. The edge is exact: 20 - 10 leaves 10 GiB, so 10 GiB
    // passes and one byte more fails. A status other than OK skips the comparison, yet the storage
    // is still returned.
    const struct
    {
        const char *name;
        GFNCloudStorage storage;
        std::optional<qint64> minimumSize;
        std::optional<bool> installed;
        std::optional<K> failure;
    } cases[] = {
        {"full persistent, 1 byte needed", storage(SK::persistent, 100, 100), 1, std::nullopt, K::storageFull},
        {"full persistent, no minimum", storage(SK::persistent, 100, 100), std::nullopt, std::nullopt, std::nullopt},
        {"zero minimum", storage(SK::persistent, 100, 100), 0, std::nullopt, std::nullopt},
        {"already installed", storage(SK::persistent, 100, 100), 10 * GiB, true, std::nullopt},
        {"exactly enough", storage(SK::persistent, 20, 10), 10 * GiB, std::nullopt, std::nullopt},
        {"one byte short", storage(SK::persistent, 20, 10), 10 * GiB + 1, false, K::storageFull},
        {"status not OK skips the check", storage(SK::persistent, 100, 100, QStringLiteral("MAINTENANCE")), 10 * GiB,
         std::nullopt, std::nullopt},
        {"unknown free space", storage(SK::persistent, 100, std::nullopt), 10 * GiB, std::nullopt, std::nullopt},
        {"single session ignores used", storage(SK::singleSession, 50, 60), 50 * GiB, std::nullopt, std::nullopt},
    };
    for (const auto &c : cases) {
        // Each row overwrites all three inputs, unset ones included, so nothing carries over from
        // the row before.
        m_membership.cloudStorage = c.storage;
        variant().minimumSizeInBytes = c.minimumSize;
        variant().isInstalled = c.installed;
        EXPECT_EQ(failure(), c.failure) << c.name;
        if (!c.failure) {
            EXPECT_EQ(m_result, c.storage) << c.name;
        }
    }
}

TEST(GFNInstallToPlayErrors, CarryTheLocalisedTextAndAFixedEnglishOne)
{
    const struct
    {
        K kind;
        const char *key;
        const char *english;
    } cases[] = {
        {K::statusFailed, "install_to_play_status_failed", "Could not refresh Install-to-Play status. Try again."},
        {K::unavailable, "install_to_play_unavailable",
         "Install-to-Play is not available for this account or game. Check your NVIDIA account."},
        {K::storageUnavailable, "install_to_play_storage_unavailable",
         "Cloud storage is unavailable. Check storage in Settings, then try again."},
        {K::storageFull, "install_to_play_storage_full",
         "Not enough cloud storage for this game. Manage storage in Settings, then try again."},
    };
    // The localised text is looked up by key, so the check holds in whichever language is active,
    // while what() is compared with fixed English.
    for (const auto &c : cases) {
        const GFNInstallToPlayError error(c.kind);
        EXPECT_EQ(GFNInstallToPlayError::textKey(c.kind), QString::fromUtf8(c.key));
        EXPECT_EQ(error.errorDescription(), localizedString(QString::fromUtf8(c.key)));
        EXPECT_STREQ(error.what(), c.english);
    }
}

TEST(GFNSessionCountdownText, RoundsUpAndNeverSplitsHours)
{
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC);
    // Part seconds round up: 59200 ms becomes 60 s and shows 01:00, and even 1 ms shows 00:01, so
    // 00:00 appears only once time is up. Minutes are not folded into hours, so 28800000 ms is
    // 28800 s and shows 480:00. An end already past stays at 00:00.
    const struct
    {
        qint64 millisecondsLeft;
        const char *text;
    } cases[] = {
        {59'200, "01:00"}, {28'800'000, "480:00"}, {0, "00:00"},     {-5'000, "00:00"},
        {1, "00:01"},      {61'000, "01:01"},      {600'000'000, "10000:00"},
    };
    for (const auto &c : cases) {
        const GFNSessionCountdown countdown{now.addMSecs(c.millisecondsLeft)};
        EXPECT_EQ(countdown.remainingText(now), QString::fromUtf8(c.text)) << c.millisecondsLeft;
    }
    // Countdowns are equal when they end at the same instant, whatever UTC offset the end is
    // written with.
    EXPECT_EQ(GFNSessionCountdown{now}, GFNSessionCountdown{now.toOffsetFromUtc(3600)});
}

TEST(StreamTimeWarningParsing, MapsServiceCodesAndDropsEverythingElse)
{
    // Codes 1 and 2 both give 1, 4 gives 2 and 6 gives 3, while 0, 3 and 5 give no warning. The
    // code must be a whole JSON number, so 6.0 counts but 1.5, "1" and true do not. A bad
    // secondsLeft drops only the seconds and keeps the warning. Truncated text or an array at the
    // root gives nullopt, not an exception.
    const struct
    {
        const char *message;
        std::optional<StreamTimeWarning> warning;
    } cases[] = {
        {R"({"timerNotification":{"code":1,"secondsLeft":600}})", StreamTimeWarning{1, 600}},
        {R"({"timerNotification":{"code":2,"secondsLeft":300}})", StreamTimeWarning{1, 300}},
        {R"({"timerNotification":{"code":4,"secondsLeft":60}})", StreamTimeWarning{2, 60}},
        {R"({"timerNotification":{"code":6.0,"secondsLeft":0}})", StreamTimeWarning{3, 0}},
        {R"({"timerNotification":{"code":1,"secondsLeft":-5}})", StreamTimeWarning{1, std::nullopt}},
        {R"({"timerNotification":{"code":1,"secondsLeft":"60"}})", StreamTimeWarning{1, std::nullopt}},
        {R"({"timerNotification":{"code":1,"secondsLeft":1.5}})", StreamTimeWarning{1, std::nullopt}},
        {R"({"timerNotification":{"code":4}})", StreamTimeWarning{2, std::nullopt}},
        {R"({"timerNotification":{"code":3,"secondsLeft":60}})", std::nullopt},
        {R"({"timerNotification":{"code":5}})", std::nullopt},
        {R"({"timerNotification":{"code":0}})", std::nullopt},
        {R"({"timerNotification":{"code":"1"}})", std::nullopt},
        {R"({"timerNotification":{"code":1.5}})", std::nullopt},
        {R"({"timerNotification":{"code":true}})", std::nullopt},
        {R"({"timerNotification":{}})", std::nullopt},
        {R"({"timerNotification":[{"code":1}]})", std::nullopt},
        {R"({"other":{"code":1}})", std::nullopt},
        {R"([{"timerNotification":{"code":1}}])", std::nullopt},
        {R"({"timerNotification":{"code":1})", std::nullopt},
        {"not json", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(StreamTimeWarning::parse(QByteArray(c.message)), c.warning) << c.message;
}
