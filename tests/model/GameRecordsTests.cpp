/*
 * Checks the game records in both directions: what toJson writes, what fromJson accepts and where
 * it refuses, and what the records derive for display. The builders stack up, fullGame on
 * minimalGame and steamVariant, and tests change single fields of them. Some fields live only in
 * memory and are lost by a store and load. After the JSON cases come text equality, the raw enum
 * texts, the availability record, and the path from free genre text to a key and then to a label,
 * with store names as the fallback.
 */
#include "VeltranaPhone/core/Errors.h"
#include "VeltranaPhone/core/Json.h"
#include "VeltranaPhone/core/JsonWriter.h"
#include "VeltranaPhone/localization/Localization.h"
#include "VeltranaPhone/model/GFNGameAvailability.h"
#include "VeltranaPhone/model/GameInfo.h"
#include "VeltranaPhone/model/GenreNames.h"
#include "VeltranaPhone/model/StoreDisplayName.h"

#include "tests/model/RecordDecodeTesting.h"

#include <gtest/gtest.h>

using namespace veltrana;

namespace {

using decodetesting::parsedObject;

QString compact(const QJsonObject &object)
{
    return QString::fromUtf8(json::writeJson(object).value());
}

GameVariant steamVariant()
{
    GameVariant v;
    v.id = QStringLiteral("v1");
    v.appStore = QStringLiteral("STEAM");
    v.isOwned = true;
    return v;
}

GameInfo minimalGame()
{
    GameInfo g;
    g.id = QStringLiteral("100");
    g.title = QStringLiteral("Orbital Drift");
    return g;
}

// Every field set, the live-only ones absent, so that it survives a store and load.
GameInfo fullGame()
{
    GameInfo g = minimalGame();
    g.longDescription = QStringLiteral("Long text");
    g.genres = QStringList{QStringLiteral("Action"), QStringLiteral("Role-Playing")};
    g.developer = QStringLiteral("Dev");
    g.publisher = QStringLiteral("Pub");
    g.contentRating = QStringLiteral("PEGI 12");
    g.boxArtUrl = QStringLiteral("https://img.example/box.png");
    g.heroBannerUrl = QStringLiteral("https://img.example/banner.png");
    g.heroImageUrl = QStringLiteral("https://img.example/hero.png");
    g.supportedFeatures = QList<GameFeature>{GameFeature::reflex, GameFeature::rtx};
    g.screenshots = QStringList{QStringLiteral("https://img.example/1.png")};
    g.isInLibrary = true;
    GameVariant v = steamVariant();
    v.appId = QStringLiteral("570");
    v.supportedControls = QStringList{QStringLiteral("gamepad")};
    v.subscriptions = QList<GameSubscription>{GameSubscription::ubisoftClassic, GameSubscription::xboxGamePass};
    // 21474836480, beyond 32 bits; cut to 32 bits it would read back as 0.
    v.minimumSizeInBytes = qint64(5) << 32;
    v.cloudSaveSupported = false;
    v.storeUrl = QStringLiteral("https://store.example/570");
    // The second variant has no optional fields, so one record carries both set and absent ones
    // through the round trip.
    g.variants = {v, steamVariant()};
    g.supportedControls = QStringList{};
    g.playType = GamePlayType::installToPlay;
    return g;
}

} // namespace

TEST(GameInfoJson, FullRecordRoundTripsAndKeepsEmptyListsDistinctFromAbsent)
{
    const GameInfo game = fullGame();
    const GameInfo decoded = GameInfo::fromJson(game.toJson());
    EXPECT_EQ(decoded, game);
    // Checked apart from the equality above, so the test does not rest on operator== telling an
    // empty list from an absent one.
    ASSERT_TRUE(decoded.supportedControls.has_value());
    EXPECT_TRUE(decoded.supportedControls->isEmpty());
    EXPECT_EQ(decoded.variants.at(0).minimumSizeInBytes, qint64(5) << 32);
}

TEST(GameInfoJson, StoredFormWritesRequiredKeysAndLeavesAbsentOnesOut)
{
    // Empty screenshots and variants and a false isInLibrary are still written; an absent optional
    // field leaves no key, not a null.
    EXPECT_EQ(compact(minimalGame().toJson()),
              R"({"id":"100","isInLibrary":false,"screenshots":[],"title":"Orbital Drift","variants":[]})");
    EXPECT_EQ(compact(steamVariant().toJson()), R"({"appStore":"STEAM","id":"v1","isOwned":true})");

    // The enum texts differ in style: features are lower case, while play type and subscriptions
    // are upper case with underscores.
    GameVariant v = steamVariant();
    v.subscriptions = QList<GameSubscription>{GameSubscription::xboxGamePass};
    GameInfo g = minimalGame();
    g.supportedFeatures = QList<GameFeature>{GameFeature::hdr};
    g.playType = GamePlayType::readyToPlay;
    g.variants = {v};
    EXPECT_EQ(compact(g.toJson()),
              R"({"id":"100","isInLibrary":false,"playType":"READY_TO_PLAY","screenshots":[],)"
              R"("supportedFeatures":["hdr"],"title":"Orbital Drift","variants":[{"appStore":"STEAM",)"
              R"("id":"v1","isOwned":true,"subscriptions":["XBOX_GAME_PASS"]}]})");
}

TEST(GameInfoJson, LiveOnlyFieldsAreNotStored)
{
    // Sets fields on both the game and its variant that a store and load drops. Equality does look
    // at them, so the decoded record differs from the one stored.
    GameInfo game = minimalGame();
    game.playabilityState = QStringLiteral("PLAYABLE");
    game.minimumMembershipTierLabel = QStringLiteral("Performance");
    GameVariant variant = steamVariant();
    variant.isInstalled = true;
    variant.playStatus = QStringLiteral("NOT_PLAYABLE");
    variant.libraryStatus = QStringLiteral("PLATFORM_SYNC");
    variant.availability = GFNGameAvailability{QStringLiteral("AVAILABLE"), std::nullopt};
    game.variants = {variant};

    const GameInfo decoded = GameInfo::fromJson(game.toJson());
    EXPECT_NE(decoded, game);
    EXPECT_FALSE(decoded.playabilityState);
    EXPECT_FALSE(decoded.minimumMembershipTierLabel);
    const GameVariant &back = decoded.variants.at(0);
    EXPECT_FALSE(back.isInstalled);
    EXPECT_FALSE(back.playStatus);
    EXPECT_FALSE(back.libraryStatus);
    EXPECT_FALSE(back.availability);
    EXPECT_NE(back, variant);
}

TEST(GameInfoJson, TolerantFieldsDecodeAsStated)
{
    // Each departure has its own outcome: the unknown subscription is dropped and the others keep
    // their order, the unknown play type becomes unknown, null genres are absent, and missing
    // screenshots and isOwned become an empty list and false.
    const GameInfo g = GameInfo::fromJson(parsedObject(
        R"({"id":"1","title":"T","isInLibrary":false,"variants":[{"id":"v","appStore":"EPIC_GAMES_STORE",)"
        R"("subscriptions":["UBISOFT_PREMIUM","SOMETHING_NEW","XBOX_GAME_PASS"]},)"
        R"({"id":"w","appStore":"GOG","subscriptions":[]}],"playType":"STREAM_ONLY","genres":null})"));
    EXPECT_TRUE(g.screenshots.isEmpty());
    EXPECT_EQ(g.playType, GamePlayType::unknown);
    EXPECT_FALSE(g.genres);
    EXPECT_FALSE(g.variants.at(0).isOwned);
    EXPECT_EQ(g.variants.at(0).subscriptions,
              (QList<GameSubscription>{GameSubscription::ubisoftPremium, GameSubscription::xboxGamePass}));
    ASSERT_TRUE(g.variants.at(1).subscriptions);
    EXPECT_TRUE(g.variants.at(1).subscriptions->isEmpty());

    // Null means no play type at all, which is not the same as unknown.
    EXPECT_FALSE(GameInfo::fromJson(parsedObject(R"({"id":"1","title":"T","isInLibrary":false,"variants":[],"playType":null})"))
                     .playType);
    // Written back, the empty screenshots list is there.
    EXPECT_TRUE(g.toJson().value(u"screenshots").isArray());
}

TEST(GameInfoJson, StrictFieldsFailTheWholeRecord)
{
    // path is where the failure is expected, with array indexes from 0: of rtx and dlss the second
    // entry fails, hence supportedFeatures[1]. For play type and subscriptions it is the wrong
    // type that fails: unknown text is tolerated there, a number is not. Features have no such
    // leniency.
    const struct
    {
        const char *name;
        const char *json;
        const char *path;
    } cases[] = {
        {"missing id", R"({"title":"T","isInLibrary":false,"variants":[]})", "id"},
        {"numeric title", R"({"id":"1","title":7,"isInLibrary":false,"variants":[]})", "title"},
        {"missing isInLibrary", R"({"id":"1","title":"T","variants":[]})", "isInLibrary"},
        {"missing variants", R"({"id":"1","title":"T","isInLibrary":false})", "variants"},
        {"numeric developer", R"({"id":"1","title":"T","isInLibrary":false,"variants":[],"developer":3})", "developer"},
        {"unknown feature",
         R"({"id":"1","title":"T","isInLibrary":false,"variants":[],"supportedFeatures":["rtx","dlss"]})",
         "supportedFeatures[1]"},
        {"numeric play type", R"({"id":"1","title":"T","isInLibrary":false,"variants":[],"playType":1})", "playType"},
        {"bad variant", R"({"id":"1","title":"T","isInLibrary":false,"variants":[{"id":"v"}]})",
         "variants[0].appStore"},
        {"numeric subscription",
         R"({"id":"1","title":"T","isInLibrary":false,"variants":[{"id":"v","appStore":"S","subscriptions":[1]}]})",
         "variants[0].subscriptions[0]"},
        {"fractional size",
         R"({"id":"1","title":"T","isInLibrary":false,"variants":[{"id":"v","appStore":"S","minimumSizeInBytes":1.5}]})",
         "variants[0].minimumSizeInBytes"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        decodetesting::expectDecodeFailsAt<GameInfo>(c.json, c.path);
    }
}

TEST(GameInfoEquality, TextsCompareByCanonicalEquivalence)
{
    // One title holds the accented e as a single code point, the other as a plain e followed by
    // the combining accent U+0301. They differ code unit by code unit, so a plain string
    // comparison would call them unequal.
    GameInfo precomposed = minimalGame();
    precomposed.title = QStringLiteral("Pok\u00E9 Rally");
    GameInfo decomposed = minimalGame();
    decomposed.title = QStringLiteral("Poke\u0301 Rally");
    EXPECT_EQ(precomposed, decomposed);

    decomposed.title = QStringLiteral("Poke Rally");
    EXPECT_NE(precomposed, decomposed);

    GameVariant a = steamVariant();
    GameVariant b = steamVariant();
    // Plain QString comparison treats null and empty as equal, so presence has to be compared on
    // its own.
    b.storeUrl = QStringLiteral("");
    EXPECT_NE(a, b) << "absent and empty differ";
}

TEST(GameEnums, RawTextsReadStrictlyExceptPlayType)
{
    // fromRawValue is case-sensitive and gives an empty result for other text;
    // gamePlayTypeFromText is case-sensitive too, but gives unknown.
    EXPECT_EQ(fromRawValue<GameFeature>(u"rtx"), GameFeature::rtx);
    EXPECT_FALSE(fromRawValue<GameFeature>(u"RTX"));
    EXPECT_EQ(fromRawValue<GameSubscription>(u"UBISOFT_CLASSIC"), GameSubscription::ubisoftClassic);
    EXPECT_FALSE(fromRawValue<GameSubscription>(u"ubisoft_classic"));
    EXPECT_EQ(gamePlayTypeFromText(QStringLiteral("INSTALL_TO_PLAY")), GamePlayType::installToPlay);
    EXPECT_EQ(gamePlayTypeFromText(QStringLiteral("ready_to_play")), GamePlayType::unknown);
    EXPECT_EQ(allCases<GameFeature>(), (std::array{GameFeature::rtx, GameFeature::hdr, GameFeature::reflex}));
}

TEST(GFNGameAvailabilityJson, DecodesOptionalFieldsAndRefusesWrongTypes)
{
    const GFNGameAvailability full = GFNGameAvailability::fromJson(
        parsedObject(R"({"status":"MAINTENANCE","stateDetails":{"subType":"PLANNED","endTime":"2026-01-02T03:04:05Z"}})"));
    EXPECT_EQ(full.status, QStringLiteral("MAINTENANCE"));
    ASSERT_TRUE(full.stateDetails);
    EXPECT_EQ(full.stateDetails->endTime, QStringLiteral("2026-01-02T03:04:05Z"));

    // A null stateDetails and a missing status are both read as absent, leaving a default record.
    const GFNGameAvailability empty = GFNGameAvailability::fromJson(parsedObject(R"({"stateDetails":null})"));
    EXPECT_EQ(empty, GFNGameAvailability{});

    // A wrong type fails at either level; the nested one is not reduced to an absent stateDetails.
    EXPECT_THROW((void)GFNGameAvailability::fromJson(parsedObject(R"({"status":1})")), JSONDecodeError);
    EXPECT_THROW((void)GFNGameAvailability::fromJson(parsedObject(R"({"stateDetails":"soon"})")), JSONDecodeError);
    EXPECT_THROW((void)GFNGameAvailability::fromJson(parsedObject(R"({"stateDetails":{"endTime":5}})")),
                 JSONDecodeError);
}

TEST(GenreKeys, FreeTextBecomesUpperCaseWordsJoinedByUnderscores)
{
    // A run of characters that are not part of a word becomes one underscore, with none at the
    // ends: the text with Action and Adventure between dashes and a slash gives ACTION_ADVENTURE.
    // Text with no word in it gives an empty key.
    const struct
    {
        QString text;
        QString key;
    } cases[] = {
        {QStringLiteral("First-person shooter"), QStringLiteral("FIRST_PERSON_SHOOTER")},
        {QStringLiteral("Role-Playing"), QStringLiteral("ROLE_PLAYING")},
        {QStringLiteral("  Free To Play\n"), QStringLiteral("FREE_TO_PLAY")},
        {QStringLiteral("--Action!!  / Adventure--"), QStringLiteral("ACTION_ADVENTURE")},
        {QStringLiteral("4X strategy"), QStringLiteral("4X_STRATEGY")},
        {QStringLiteral("stra\u00DFe"), QStringLiteral("STRASSE")}, // full upper-casing
        {QStringLiteral("Ge\u0301nero"), QStringLiteral("GE\u0301NERO")}, // a combining accent stays in its word
        {QStringLiteral(" - / "), QString()},
        {QString(), QString()},
    };
    for (const auto &c : cases)
        EXPECT_EQ(genreKey(c.text), c.key) << c.text.toStdString();
}

TEST(GenreLabels, KnownKeysAreLocalisedAndOthersCapitalised)
{
    // The label is found through the normalised key: first person shooter becomes
    // FIRST_PERSON_SHOOTER, which has the text genre_first_person_shooter. The two longer
    // multiplayer names share genre_mmo.
    EXPECT_EQ(localizedGenreName(QStringLiteral("first person shooter")),
              localizedString(QStringLiteral("genre_first_person_shooter")));
    EXPECT_EQ(localizedGenreName(QStringLiteral("Massively Multiplayer")), localizedString(QStringLiteral("genre_mmo")));
    EXPECT_EQ(localizedGenreName(QStringLiteral("MASSIVELY_MULTIPLAYER_ONLINE")),
              localizedString(QStringLiteral("genre_mmo")));
    // MMO itself is not a known key, so it takes the fallback: each word gets a capital first
    // letter and the rest in lower case, which also turns 4X into 4x.
    EXPECT_EQ(localizedGenreName(QStringLiteral("MMO")), QStringLiteral("Mmo"));
    EXPECT_EQ(localizedGenreName(QStringLiteral("open world")), QStringLiteral("Open World"));
    EXPECT_EQ(localizedGenreName(QStringLiteral("4X STRATEGY")), QStringLiteral("4x Strategy"));
    EXPECT_EQ(localizedGenreName(QStringLiteral("!!")), QString());
}

TEST(GameInfoGenres, NormalisedKeysAreUniqueSortedAndDisplayFallsBackToStores)
{
    GameInfo game = minimalGame();
    // Three spellings of action share one key, and the blank entry has none and is dropped, so
    // five texts leave two keys. The labels follow the order of the keys.
    game.genres = QStringList{QStringLiteral("Strategy"), QStringLiteral("Action"), QStringLiteral("action "),
                              QStringLiteral("ACTION"), QStringLiteral("   ")};
    EXPECT_EQ(game.normalizedGenres(), (QStringList{QStringLiteral("ACTION"), QStringLiteral("STRATEGY")}));
    EXPECT_EQ(game.displayGenres(), (QStringList{localizedString(QStringLiteral("genre_action")),
                                                 localizedString(QStringLiteral("genre_strategy"))}));

    // Sorted by code point: a key beyond U+FFFF sorts after a fullwidth letter, which
    // UTF-16 code-unit order would put the other way round.
    game.genres = QStringList{QString::fromUcs4(U"\U0001D400"), QStringLiteral("\uFF21")};
    // The mathematical letter starts with the surrogate 0xD835 in UTF-16, below 0xFF21, while its
    // code point 0x1D400 is above it.
    EXPECT_EQ(game.normalizedGenres(), (QStringList{QStringLiteral("\uFF21"), QString::fromUcs4(U"\U0001D400")}));

    // The list is present but yields no key, which is enough for the stores to take over. They
    // come in variant order with repeats kept, unlike genres.
    game.genres = QStringList{QStringLiteral("-"), QStringLiteral("")};
    GameVariant epic = steamVariant();
    epic.appStore = QStringLiteral("EPIC_GAMES_STORE");
    game.variants = {steamVariant(), epic, steamVariant()};
    EXPECT_TRUE(game.normalizedGenres().isEmpty());
    EXPECT_EQ(game.displayGenres(),
              (QStringList{QStringLiteral("Steam"), QStringLiteral("Epic Games"), QStringLiteral("Steam")}));

    game.genres.reset();
    game.variants.clear();
    EXPECT_TRUE(game.displayGenres().isEmpty());
}

TEST(StoreDisplayNames, KnownCodesHaveBrandNamesOthersAreCapitalised)
{
    // Several codes can share one name, as the three for Ubisoft Connect do. A code without a
    // brand name is split at underscores and each word capitalised, so ROCKSTAR_LAUNCHER becomes
    // Rockstar Launcher; the empty code stays empty.
    const struct
    {
        const char *code;
        const char *name;
    } cases[] = {
        {"STEAM", "Steam"},         {"EPIC_GAMES_STORE", "Epic Games"}, {"GOG", "GOG"},
        {"EA_APP", "EA App"},       {"UBISOFT", "Ubisoft Connect"},     {"UPLAY", "Ubisoft Connect"},
        {"UBISOFT_CONNECT", "Ubisoft Connect"}, {"MICROSOFT", "Xbox"},  {"BATTLENET", "Battle.net"},
        {"ROCKSTAR_LAUNCHER", "Rockstar Launcher"}, {"steam", "Steam"}, {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(storeDisplayName(QString::fromUtf8(c.code)), QString::fromUtf8(c.name)) << c.code;
}
