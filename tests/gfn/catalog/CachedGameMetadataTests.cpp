/*
 * Follows cached game metadata through its life: made from an app record, stored as JSON, read
 * back, and laid over a game from the catalog. Making it trims texts and turns blank ones into
 * absent values, which the later steps rely on, because an absent field is left out of the stored
 * form and leaves the game's own value in place. Image addresses are kept without a size in the
 * record and get their size suffix when they are laid over a game.
 */
#include "VeltranaPhone/gfn/catalog/CachedGameMetadata.h"
#include "VeltranaPhone/storage/GameMetadataCacheEntry.h"

#include <QJsonDocument>

#include "VeltranaPhone/core/Errors.h"

#include <QTimeZone>

#include <gtest/gtest.h>
#include <QJsonArray>
#include <QJsonObject>

namespace veltrana {
namespace {

const QString cdn = QStringLiteral("img.cdn.test");

AppData appData(const char *json)
{
    // Text that doesn't parse gives an empty object here, so a typing mistake in a test's JSON
    // shows up as absent fields and not as a parse error.
    return AppData::fromJson(QJsonDocument::fromJson(json).object(), {});
}

TEST(CachedGameMetadata, madeFromTrimmedTexts)
{
    const CachedGameMetadata m = makeCachedMetadata(appData(R"({"id":"1","title":"   ","developerName":"",
        "publisherName":" Pub ","longDescription":"\n Long \n","genres":[" Action ",""," ","RPG"],
        "contentRatings":{"type":"ESRB","categoryKey":"T "},
        "images":{"GAME_BOX_ART":" https://img.cdn.test/b ","TV_BANNER":"  ","SCREENSHOT_1":" s1 ","SCREENSHOT_2":"  "}})"));
    // A title of spaces and an empty developer name both end up absent, not as empty texts.
    EXPECT_FALSE(m.title);
    EXPECT_FALSE(m.developer);
    EXPECT_EQ(m.publisher, QStringLiteral("Pub"));
    EXPECT_EQ(m.longDescription, QStringLiteral("Long"));
    EXPECT_EQ(m.genres, (QStringList{"Action", "RPG"}));
    EXPECT_EQ(m.contentRating, QStringLiteral("ESRB T"));
    EXPECT_EQ(m.boxArtUrl, QStringLiteral("https://img.cdn.test/b"));
    EXPECT_FALSE(m.tvBannerUrl);
    // Blank screenshots are dropped, so the list holds s1 alone.
    EXPECT_EQ(m.screenshots, QStringList{"s1"});

    // Genres that are all blank become absent, whereas screenshots are a plain list and are merely
    // empty when there are none.
    EXPECT_FALSE(makeCachedMetadata(appData(R"({"genres":["  ",""]})")).genres);
    EXPECT_TRUE(makeCachedMetadata(appData(R"({})")).screenshots.isEmpty());
}

TEST(CachedGameMetadata, contentRatingNeedsBothParts)
{
    using Rating = AppData::ContentRating;
    // Each part is trimmed before the two are joined with one space, so " PEGI " and " 16" don't
    // give doubled spaces.
    EXPECT_EQ(contentRatingLabel(Rating{QStringLiteral(" PEGI "), QStringLiteral(" 16")}), QStringLiteral("PEGI 16"));
    EXPECT_FALSE(contentRatingLabel(Rating{QStringLiteral("ESRB"), std::nullopt}));
    EXPECT_FALSE(contentRatingLabel(Rating{QStringLiteral("ESRB"), QStringLiteral("  ")}));
    EXPECT_FALSE(contentRatingLabel(Rating{std::nullopt, QStringLiteral("T")}));
    EXPECT_FALSE(contentRatingLabel(std::nullopt));
}

TEST(CachedGameMetadata, storedFormLeavesAbsentFieldsOut)
{
    CachedGameMetadata m;
    m.title = QStringLiteral("T");
    m.genres = QStringList{"A"};
    const QJsonObject json = m.toJson();
    // QJsonObject keeps its keys sorted, which makes this exact text stable. Screenshots are
    // written even when empty; the unset optional fields have no key at all.
    EXPECT_EQ(QJsonDocument(json).toJson(QJsonDocument::Compact), QByteArray(R"({"genres":["A"],"screenshots":[],"title":"T"})"));
    EXPECT_EQ(CachedGameMetadata::fromJson(json), m);

    // The screenshots key is required when reading: missing or null, it throws. An optional field
    // such as the title may be missing or null, but a value of the wrong type still throws.
    const CachedGameMetadata bare = CachedGameMetadata::fromJson(QJsonObject{{"screenshots", QJsonArray()}});
    EXPECT_EQ(bare, CachedGameMetadata());
    EXPECT_THROW((void)CachedGameMetadata::fromJson(QJsonObject()), JSONDecodeError);
    EXPECT_THROW((void)CachedGameMetadata::fromJson(QJsonObject{{"screenshots", QJsonValue::Null}}), JSONDecodeError);
    EXPECT_THROW((void)CachedGameMetadata::fromJson(QJsonObject{{"screenshots", QJsonArray()}, {"title", 3}}), JSONDecodeError);
    EXPECT_EQ(CachedGameMetadata::fromJson(QJsonObject{{"screenshots", QJsonArray()}, {"title", QJsonValue::Null}}).title,
              std::nullopt);

    // The cache store accepts the record's stored form, and an entry without metadata is just
    // its refresh date.
    const QDateTime refreshed = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    const GameMetadataCacheEntry withMetadata{json, refreshed};
    EXPECT_EQ(GameMetadataCacheEntry::fromJson(*withMetadata.toJson()), withMetadata);
    const GameMetadataCacheEntry without{std::nullopt, refreshed};
    EXPECT_EQ(without.toJson()->keys(), QStringList{"refreshedAt"});
    EXPECT_EQ(GameMetadataCacheEntry::fromJson(*without.toJson()), without);
}

TEST(CachedGameMetadata, laidOverAGame)
{
    GameInfo game;
    game.id = QStringLiteral("g");
    game.title = QStringLiteral("Browse title");
    game.heroBannerUrl = QStringLiteral("banner");
    game.heroImageUrl = QStringLiteral("hero");
    game.screenshots = QStringList{"old"};
    game.isInLibrary = true;
    game.variants = {GameVariant{QStringLiteral("v"), QStringLiteral("STEAM")}};

    // Without metadata the game comes back unchanged, with no image resized.
    EXPECT_EQ(applyCachedMetadata(std::nullopt, game, cdn), game);

    CachedGameMetadata boxOnly;
    boxOnly.boxArtUrl = QStringLiteral("https://img.cdn.test/b");
    // Two null entries give no usable address, so the list counts as empty and the game keeps its
    // old screenshot.
    boxOnly.screenshots = QStringList{QString(), QString()};
    const GameInfo withBox = applyCachedMetadata(boxOnly, game, cdn);
    EXPECT_EQ(withBox.boxArtUrl, QStringLiteral("https://img.cdn.test/b;f=webp;w=272"));
    EXPECT_EQ(withBox.heroBannerUrl, QStringLiteral("banner"));
    EXPECT_EQ(withBox.heroImageUrl, QStringLiteral("hero"));
    EXPECT_EQ(withBox.screenshots, QStringList{"old"});
    EXPECT_EQ(withBox.title, QStringLiteral("Browse title"));

    CachedGameMetadata full;
    full.title = QStringLiteral("Meta title");
    full.developer = QStringLiteral("Dev");
    // No TV banner is set here, so the hero image fills both the banner and the hero field, ahead
    // of the banner the game already had.
    full.heroImageUrl = QStringLiteral("https://img.cdn.test/h");
    full.screenshots = QStringList{"https://img.cdn.test/s1", "", "https://other/s2"};
    const GameInfo laid = applyCachedMetadata(full, game, cdn);
    EXPECT_EQ(laid.title, QStringLiteral("Meta title"));
    EXPECT_EQ(laid.developer, QStringLiteral("Dev"));
    EXPECT_EQ(laid.heroBannerUrl, QStringLiteral("https://img.cdn.test/h;f=webp;w=1920"));
    EXPECT_EQ(laid.heroImageUrl, laid.heroBannerUrl);
    // Usable screenshots replace the old list instead of being added to it. The empty entry is
    // dropped, and the address on another host stays without a suffix.
    EXPECT_EQ(laid.screenshots, (QStringList{"https://img.cdn.test/s1;f=webp;w=640", "https://other/s2"}));
    // Variants, ownership and the identifier still come from the game.
    EXPECT_EQ(laid.variants, game.variants);
    EXPECT_TRUE(laid.isInLibrary);
    EXPECT_EQ(laid.id, game.id);
}

} // namespace
} // namespace veltrana
