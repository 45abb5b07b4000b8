/*
 * Pins down how catalog data from two sources becomes GameInfo values. Browse replies go through
 * item() and game(), which wrap one item's JSON in a whole reply, decode it and map it; entries of
 * the public list go through record extraction, value reading and parsePublicGame.
 * mergeCatalogGames then joins both results by identifier and normalized title. Many checks turn
 * on the difference between an absent value and an empty one, since that decides whether a
 * fallback applies.
 */
#include "VeltranaPhone/gfn/catalog/CatalogMapping.h"

#include <QJsonDocument>

#include "VeltranaPhone/core/Errors.h"

#include <QTimeZone>

#include <gtest/gtest.h>
#include <QJsonArray>
#include <QJsonObject>

namespace veltrana {
namespace {

// Image addresses on this host get a size suffix; those on other hosts pass through as they are.
const QString cdn = QStringLiteral("img.cdn.test");

BrowseResponse::App item(const QByteArray &json)
{
    // The text must be exactly one JSON object. Data, apps and items are read without a check
    // because the wrapper around it supplies all three.
    return BrowseResponse::decode(R"({"data":{"apps":{"items":[)" + json + "]}}}").data->apps->items->at(0);
}

GameInfo game(const QByteArray &json)
{
    // Throwing makes GoogleTest report a failure in the calling test, where reading an empty
    // optional would be undefined behaviour.
    const std::optional<GameInfo> mapped = makeGameInfo(item(json), cdn);
    if (!mapped)
        throw std::runtime_error("no game");
    return *mapped;
}

QStringList variantIds(const GameInfo &g)
{
    QStringList ids;
    for (const GameVariant &v : g.variants)
        ids.append(v.id);
    return ids;
}

QJsonObject object(const char *json)
{
    return QJsonDocument::fromJson(json).object();
}

QJsonValue value(const char *json)
{
    // QJsonDocument accepts just an object or an array at the top level, so a bare 5 or "x" has to
    // travel inside an array and be taken out again.
    return QJsonDocument::fromJson(QByteArray("[") + json + "]").array().at(0);
}

TEST(CatalogMapping, itemsWithoutIdentifierGiveNoGameAndTitleFallsBackToIt)
{
    EXPECT_FALSE(makeGameInfo(item(R"({"title":"No id"})"), cdn));
    EXPECT_EQ(game(R"({"id":77})").title, QStringLiteral("77"));
    // The identifier replaces a missing title, but an empty title is present and stays empty.
    EXPECT_EQ(game(R"({"id":77,"title":""})").title, QString());
}

TEST(CatalogMapping, preferredVariantComesFirst)
{
    struct Case
    {
        const char *name;
        const char *variants;
        QStringList order;
        bool inLibrary;
    };
    // A selected variant goes first even when another one is owned, and the library flag is true
    // if some variant is owned, not just the first. In the last case the variant without an
    // identifier is dropped, yet its IN_LIBRARY status still counts. B is at index 2 in the reply
    // and at index 1 after the drop, so a choice remembered by the old index would wrongly put C
    // first.
    const Case cases[] = {
        {"selected wins", R"([{"id":"A","gfn":{"library":{"status":"NOT_OWNED"}}},{"id":"B","gfn":{"library":{"selected":true}}}])",
         {"B", "A"}, false},
        {"library status, upper-cased", R"([{"id":"A","gfn":{"library":{"status":"not_owned"}}},{"id":"B","gfn":{"library":{"status":"platform_sync"}}}])",
         {"B", "A"}, true},
        {"selected but not owned", R"([{"id":"A","gfn":{"library":{"status":"MANUAL"}}},{"id":"B","gfn":{"library":{"selected":true,"status":"NOT_OWNED"}}}])",
         {"B", "A"}, true},
        {"none preferred keeps order", R"([{"id":"A"},{"id":"B"},{"id":"C"}])", {"A", "B", "C"}, false},
        {"variant without id does not shift the choice",
         R"([{"appStore":"X","gfn":{"library":{"status":"IN_LIBRARY"}}},{"id":"A"},{"id":"B","gfn":{"library":{"selected":true}}},{"id":"C"}])",
         {"B", "A", "C"}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const GameInfo g = game(QByteArray(R"({"id":"g","variants":)") + c.variants + "}");
        EXPECT_EQ(variantIds(g), c.order);
        EXPECT_EQ(g.isInLibrary, c.inLibrary);
    }
    // With no second variant to supply ownership, being selected alone doesn't put the game in the
    // library.
    const GameInfo selectedNotOwned = game(R"({"id":"g","variants":[{"id":"B","gfn":{"library":{"selected":true,"status":"NOT_OWNED"}}}]})");
    EXPECT_FALSE(selectedNotOwned.isInLibrary);
    EXPECT_FALSE(selectedNotOwned.variants.at(0).isOwned);
}

TEST(CatalogMapping, variantFieldsFollowTheReply)
{
    const GameInfo g = game(R"({"id":"g","variants":[
        {"id":"123","appStore":"STEAM","subscriptions":["XBOX_GAME_PASS","xbox_game_pass","UBISOFT_CLASSIC","OTHER","XBOX_GAME_PASS"],
         "minimumSizeInBytes":"2048","cloudSaveSupported":false,"storeUrl":"u","supportedControls":["GAMEPAD"],
         "gfn":{"status":"AVAILABLE","library":{"status":"manual","installed":true,"playStatus":"READY"}}},
        {"id":"abc-1","subscriptions":[]},
        {"id":"12a"}]})");
    const GameVariant &steam = g.variants.at(0);
    // The app identifier is the variant's own when it consists of digits: 123 qualifies, while
    // abc-1 and 12a below don't.
    EXPECT_EQ(steam.appId, QStringLiteral("123"));
    EXPECT_TRUE(steam.isOwned);
    // The status keeps the spelling of the reply, although ownership is decided without regard to
    // case.
    EXPECT_EQ(steam.libraryStatus, QStringLiteral("manual"));
    EXPECT_EQ(steam.isInstalled, true);
    EXPECT_EQ(steam.playStatus, QStringLiteral("READY"));
    EXPECT_EQ(steam.minimumSizeInBytes, 2048);
    EXPECT_EQ(steam.cloudSaveSupported, false);
    EXPECT_EQ(steam.storeUrl, QStringLiteral("u"));
    ASSERT_TRUE(steam.availability);
    EXPECT_EQ(steam.availability->status, QStringLiteral("AVAILABLE"));
    EXPECT_FALSE(steam.availability->stateDetails);
    // Names are matched exactly, so the lower-case xbox_game_pass and OTHER are left out. Repeats
    // aren't removed, which is why xboxGamePass appears twice.
    EXPECT_EQ(steam.subscriptions, (QList<GameSubscription>{GameSubscription::xboxGamePass, GameSubscription::ubisoftClassic,
                                                            GameSubscription::xboxGamePass}));
    const GameVariant &other = g.variants.at(1);
    EXPECT_EQ(other.appStore, QStringLiteral("unknown"));
    EXPECT_FALSE(other.appId);
    // An empty subscription list stays present and empty; the third variant has no such key and
    // its list is absent.
    EXPECT_EQ(other.subscriptions, QList<GameSubscription>());
    EXPECT_FALSE(other.availability);
    EXPECT_FALSE(other.isInstalled);
    EXPECT_FALSE(g.variants.at(2).appId);
    EXPECT_FALSE(g.variants.at(2).subscriptions);
}

TEST(CatalogMapping, featureFlags)
{
    struct Case
    {
        const char *name;
        const char *features;
        QList<GameFeature> expected;
    };
    // The expected lists are in the fixed order rtx, hdr, reflex, whatever the order of the flags
    // in the reply. HDR can come from a non-empty version list or from its own flag, and giving
    // both still adds it once.
    const Case cases[] = {
        {"value compared exactly", R"([{"key":"RTX_ENABLED","value":"TRUE"}])", {}},
        {"empty HDR versions", R"([{"key":"SUPPORTED_HDR_VERSION","values":[]}])", {}},
        {"hdr once", R"([{"key":"SUPPORTED_HDR_VERSION","values":["HDR10"]},{"key":"HDR_ENABLED","value":"true"}])",
         {GameFeature::hdr}},
        {"fixed order", R"([{"key":"REFLEX_ENABLED","value":"true"},{"key":"HDR_ENABLED","value":"true"},{"key":"RTX_ENABLED","value":"true"}])",
         {GameFeature::rtx, GameFeature::hdr, GameFeature::reflex}},
        {"key compared exactly", R"([{"key":"rtx_enabled","value":"true"},{"value":"true"}])", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(game(QByteArray(R"({"id":"g","variants":[{"id":"v","gfn":{"features":)") + c.features + "}}]}").supportedFeatures,
                  c.expected);
    }
    // Variants without an identifier still lend their features; a game without variants has none.
    EXPECT_EQ(game(R"({"id":"g","variants":[{"gfn":{"features":[{"key":"RTX_ENABLED","value":"true"}]}}]})").supportedFeatures,
              QList<GameFeature>{GameFeature::rtx});
    // The result is a present, empty list. Games from the public list leave the same field absent
    // instead.
    EXPECT_EQ(game(R"({"id":"g"})").supportedFeatures, QList<GameFeature>());
}

TEST(CatalogMapping, artworkIsSizedOnTheCDNOnly)
{
    const GameInfo heroOnly = game(R"({"id":"g","images":{"HERO_IMAGE":"https://img.cdn.test/h.jpg"}})");
    // With no TV banner the hero image serves as the banner too, at the banner width of 1920.
    EXPECT_EQ(heroOnly.heroBannerUrl, QStringLiteral("https://img.cdn.test/h.jpg;f=webp;w=1920"));
    EXPECT_EQ(heroOnly.heroImageUrl, heroOnly.heroBannerUrl);
    EXPECT_FALSE(heroOnly.boxArtUrl);

    const GameInfo all = game(R"({"id":"g","images":{"GAME_BOX_ART":"https://img.cdn.test/b.jpg","TV_BANNER":"https://other.test/t.jpg","HERO_IMAGE":""}})");
    EXPECT_EQ(all.boxArtUrl, QStringLiteral("https://img.cdn.test/b.jpg;f=webp;w=272"));
    // A TV banner is preferred to the hero image even when it is on another host, where it keeps
    // its address unsized.
    EXPECT_EQ(all.heroBannerUrl, QStringLiteral("https://other.test/t.jpg"));
    // An empty hero text is present, so it is chosen and gives no URL.
    EXPECT_FALSE(all.heroImageUrl);

    // The suffix is appended without looking for an earlier one, so sizing an address twice
    // doubles it. Callers should pass the unsized address.
    EXPECT_EQ(sizedImageURL(QStringLiteral("https://img.cdn.test/x;f=webp;w=1"), 640, cdn),
              QStringLiteral("https://img.cdn.test/x;f=webp;w=1;f=webp;w=640"));
    // The host is compared with its case, so the upper-case spelling isn't recognised as the CDN.
    EXPECT_EQ(sizedImageURL(QStringLiteral("https://IMG.CDN.TEST/x"), 640, cdn), QStringLiteral("https://IMG.CDN.TEST/x"));
    EXPECT_FALSE(sizedImageURL(QString(), 640, cdn));
    EXPECT_FALSE(sizedImageURL(std::nullopt, 640, cdn));
    EXPECT_EQ(sizedImageURL(QStringLiteral("https://a/x"), 640, QString()), QStringLiteral("https://a/x"));
}

TEST(CatalogMapping, smallTextHelpers)
{
    EXPECT_TRUE(isNumericIdentifier(QStringLiteral("0123")));
    EXPECT_TRUE(isNumericIdentifier(QString::fromUtf8("١٢٣"))); // Arabic-Indic digits
    EXPECT_FALSE(isNumericIdentifier(QStringLiteral("12-3")));
    EXPECT_FALSE(isNumericIdentifier(QString()));
    EXPECT_FALSE(isNumericIdentifier(std::nullopt));

    // Whitespace goes from both ends, line breaks and tabs included, but the space inside the text
    // stays.
    EXPECT_EQ(trimmedNonEmpty(QStringLiteral(" \n a b\t")), QStringLiteral("a b"));
    EXPECT_FALSE(trimmedNonEmpty(QStringLiteral(" \r\n ")));
    EXPECT_FALSE(trimmedNonEmpty(std::nullopt));

    // The key is lower-cased and loses spaces, punctuation and symbols, so two spellings of one
    // title meet. Accented letters and digits are kept: Café ™ 2 gives café2.
    EXPECT_EQ(normalizedTitleKey(QStringLiteral("Star Forge: Redux")), QStringLiteral("starforgeredux"));
    EXPECT_EQ(normalizedTitleKey(QStringLiteral("star-forge redux")), QStringLiteral("starforgeredux"));
    EXPECT_EQ(normalizedTitleKey(QString::fromUtf8("Café ™ 2")), QString::fromUtf8("café2"));
}

GameInfo simpleGame(const QString &id, const QString &title, QStringList variants,
                    std::optional<QStringList> genres = std::nullopt)
{
    GameInfo g;
    g.id = id;
    g.title = title;
    g.genres = std::move(genres);
    // All variants get the same store, which leaves the identifier as what tells them apart in the
    // merge test.
    for (const QString &variantId : variants)
        g.variants.append(GameVariant{variantId, QStringLiteral("STORE")});
    return g;
}

TEST(CatalogMapping, mergeKeepsTheCatalogFirstAndAddsFromThePublicList)
{
    const QList<GameInfo> catalog{simpleGame("1", "Star Forge: Redux", {"a"}), simpleGame("2", "Racer", {"r"}, QStringList{"Racing"})};
    // The first entry matches Star Forge by title key: a is already there, b is added once and c
    // follows, and its genres fill the gap in the catalog game. Racer gains r2 but keeps its own
    // genres. The entry with identifier 2 is skipped whole, so x appears nowhere.
    const QList<GameInfo> publicGames{
        simpleGame("p1", "star-forge redux", {"a", "b", "b", "c"}, QStringList{"Action"}),
        simpleGame("p2", "Racer", {"r2"}, QStringList{"Other"}),
        simpleGame("2", "Another Title", {"x"}), // identifier already in the catalog
        simpleGame("p3", "New Game", {"n"}),
        simpleGame("p4", "new game!", {"n2"}), // same key as the game just appended
        simpleGame("p3", "Third", {"t"}),
    };
    const QList<GameInfo> merged = mergeCatalogGames(catalog, publicGames);
    ASSERT_EQ(merged.size(), 3);
    EXPECT_EQ(merged.at(0).id, QStringLiteral("1"));
    EXPECT_EQ(variantIds(merged.at(0)), (QStringList{"a", "b", "c"}));
    EXPECT_EQ(merged.at(0).genres, QStringList{"Action"});
    EXPECT_EQ(merged.at(0).title, QStringLiteral("Star Forge: Redux"));
    EXPECT_EQ(variantIds(merged.at(1)), (QStringList{"r", "r2"}));
    EXPECT_EQ(merged.at(1).genres, QStringList{"Racing"});
    // New Game is appended with its variant n, and p4 then finds it by the key newgame and adds
    // n2. The second p3 is skipped because its identifier is taken by then, even though its title
    // is new.
    EXPECT_EQ(merged.at(2).id, QStringLiteral("p3"));
    EXPECT_EQ(variantIds(merged.at(2)), (QStringList{"n", "n2"}));
}

TEST(CatalogMapping, publicListRecords)
{
    const auto count = [](const char *json) { return publicGameRecords(value(json)).size(); };
    EXPECT_EQ(count(R"([{"a":1},{"b":2}])"), 2);
    // One element that isn't an object voids the whole array, whereas in an object of records such
    // values are merely passed over, as z and n are below.
    EXPECT_EQ(count(R"([{"a":1},3])"), 0);
    EXPECT_EQ(count(R"({"games":[{"a":1}],"data":"x"})"), 1);
    EXPECT_EQ(count(R"({"data":{"x":{"a":1},"y":{"b":1},"z":3}})"), 2);
    // An array under data is the answer even when it is empty, so games isn't consulted. An empty
    // object under data isn't, and the search goes on to items.
    EXPECT_EQ(count(R"({"data":[],"games":[{"a":1}]})"), 0);
    EXPECT_EQ(count(R"({"data":{},"items":[{"a":1}]})"), 1);
    // With none of the known keys present, the object itself is taken as a map whose object values
    // are the records.
    EXPECT_EQ(count(R"({"one":{"a":1},"two":{"b":1},"n":5})"), 2);
    EXPECT_EQ(count("5"), 0);
}

TEST(CatalogMapping, publicListValues)
{
    EXPECT_EQ(publicStringValue(value(R"("x")")), QStringLiteral("x"));
    EXPECT_FALSE(publicStringValue(value(R"("")")));
    EXPECT_EQ(publicStringValue(value("123")), QStringLiteral("123"));
    EXPECT_EQ(publicStringValue(value("1.5")), QStringLiteral("1.5"));
    // A boolean is read as a number, so true becomes the text 1.
    EXPECT_EQ(publicStringValue(value("true")), QStringLiteral("1"));
    EXPECT_FALSE(publicStringValue(value("null")));
    EXPECT_FALSE(publicStringValue(value("[1]")));
    EXPECT_FALSE(publicStringValue(QJsonValue(QJsonValue::Undefined)));

    // A single text is split at its commas; both forms then trim their entries and drop the blank
    // ones.
    EXPECT_EQ(publicStringList(value(R"("Action, ,RPG ")")), (QStringList{"Action", "RPG"}));
    EXPECT_EQ(publicStringList(value(R"([" Action","","RPG"])")), (QStringList{"Action", "RPG"}));
    // When no entry is left the result is absent, not an empty list. A single element that isn't a
    // text makes the whole list absent as well.
    EXPECT_FALSE(publicStringList(value(R"(" , ,, ")")));
    EXPECT_FALSE(publicStringList(value(R"(["a",1])")));
    EXPECT_FALSE(publicStringList(value("null")));
}

TEST(CatalogMapping, publicGames)
{
    const auto parse = [](const char *json) { return parsePublicGame(object(json), cdn); };
    // This record takes the alternative routes: a lower-case status, name in place of title, and a
    // numeric appId as the identifier.
    const std::optional<GameInfo> racer = parse(R"({"status":"available","name":"Racer Two","appId":123,
        "heroImage":"https://img.cdn.test/h","genres":"Action, RPG","supportedControls":["GAMEPAD"]})");
    ASSERT_TRUE(racer);
    EXPECT_EQ(racer->id, QStringLiteral("123"));
    EXPECT_EQ(racer->heroBannerUrl, QStringLiteral("https://img.cdn.test/h;f=webp;w=1920"));
    EXPECT_EQ(racer->heroImageUrl, racer->heroBannerUrl);
    EXPECT_EQ(racer->genres, (QStringList{"Action", "RPG"}));
    EXPECT_EQ(racer->supportedControls, QStringList{"GAMEPAD"});
    EXPECT_FALSE(racer->supportedFeatures);
    EXPECT_FALSE(racer->isInLibrary);
    // With no variants in the record, one is built from the game itself, using its identifier and
    // the store name GFN.
    ASSERT_EQ(racer->variants.size(), 1);
    EXPECT_EQ(racer->variants.at(0).id, QStringLiteral("123"));
    EXPECT_EQ(racer->variants.at(0).appId, QStringLiteral("123"));
    EXPECT_EQ(racer->variants.at(0).appStore, QStringLiteral("GFN"));

    // Without an identifier the normalized title key takes its place, so the same title gives the
    // same identifier again.
    EXPECT_EQ(parse(R"({"status":"AVAILABLE","title":"Racer Two"})")->id, QStringLiteral("racertwo"));
    // A record needs both the status AVAILABLE and a title; a missing status is refused just like
    // a different one.
    EXPECT_FALSE(parse(R"({"status":"MAINTENANCE","title":"X"})"));
    EXPECT_FALSE(parse(R"({"title":"X"})"));
    EXPECT_FALSE(parse(R"({"status":"AVAILABLE"})"));
    // The null under genres counts as present and blocks the fallback to genre, which applies when
    // the key is missing, as the next check shows.
    EXPECT_FALSE(parse(R"({"status":"AVAILABLE","title":"X","genres":null,"genre":"Puzzle"})")->genres);
    EXPECT_EQ(parse(R"({"status":"AVAILABLE","title":"X","genre":"Puzzle"})")->genres, QStringList{"Puzzle"});
    EXPECT_FALSE(parse(R"({"status":"AVAILABLE","title":"X","supportedControls":["A",1]})")->supportedControls);

    // The only listed variant is being patched and is dropped, which leaves none and brings in the
    // built one. That one prefers the launch identifier 77 to the game's g and takes the store
    // from the record.
    const std::optional<GameInfo> patching = parse(R"({"status":"AVAILABLE","title":"X","id":"g","launchId":"77","store":"EPIC",
        "variants":[{"id":"9","status":"PATCHING"}]})");
    ASSERT_EQ(patching->variants.size(), 1);
    EXPECT_EQ(patching->variants.at(0).id, QStringLiteral("77"));
    EXPECT_EQ(patching->variants.at(0).appStore, QStringLiteral("EPIC"));

    // The entry without an identifier is dropped even though it names a store. A variant without a
    // status is kept, unlike a game without one.
    const QList<GameVariant> variants = parsePublicVariants(object(R"({"variants":[{"id":55},{"id":"abc","launcher":"UPLAY"},{"store":"X"}]})"),
                                                            QStringLiteral("g"));
    ASSERT_EQ(variants.size(), 2);
    EXPECT_EQ(variants.at(0).appId, QStringLiteral("55"));
    EXPECT_EQ(variants.at(0).appStore, QStringLiteral("GFN"));
    EXPECT_FALSE(variants.at(1).appId);
    EXPECT_EQ(variants.at(1).appStore, QStringLiteral("UPLAY"));
    // A variants value that isn't an array counts as no variants, so the single built variant
    // falls back to the identifier passed in.
    EXPECT_EQ(parsePublicVariants(object(R"({"variants":"no"})"), QStringLiteral("g")).at(0).id, QStringLiteral("g"));
}

TEST(CatalogMapping, availabilityIndexKeepsTheLaterPair)
{
    GFNGameAvailability first{QStringLiteral("A"), std::nullopt};
    GFNGameAvailability second{QStringLiteral("B"), std::nullopt};
    // The identifier 7 occurs twice and the later status replaces the earlier, leaving two entries
    // from three pairs.
    const auto index = availabilityIndex({{"7", first}, {"8", first}, {"7", second}});
    EXPECT_EQ(index.size(), 2);
    EXPECT_EQ(index.value("7").status, QStringLiteral("B"));
}

} // namespace
} // namespace veltrana
