/*
 * Checks the catalog's data model: its stored JSON form, the rules that accept or refuse an item,
 * the rule for artwork URLs and the merging of duplicates. The decoding and acceptance tests start
 * from one good value, change a single thing and look at the outcome, so a failing row points at
 * one rule. Building a snapshot and decoding one differ on purpose: the constructor upper-cases
 * ids and merges duplicates, while the decoder refuses a document that holds them.
 */
#include "tests/xbox/catalog/CatalogItems.h"

#include "VeltranaPhone/core/Errors.h"
#include "VeltranaPhone/core/Json.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

#include <functional>

namespace veltrana::xbox {
namespace {

using testing::fullItem;
using testing::item;
using testing::route;

// The time is a QJsonValue rather than a number, so that a test can also pass text or a number far
// out of range.
QJsonObject snapshotJson(const QJsonArray &items, QJsonValue fetchedAt = 0)
{
    return {{QStringLiteral("items"), items}, {QStringLiteral("fetchedAt"), fetchedAt}};
}

// Folds the error's path and reason into one string, "path: reason", so that a test can check the
// place alone or the place with its wording. A document that decodes gives "decoded". An exception
// of another type is not caught here and fails the test.
QString decodeFailure(const QJsonObject &object)
{
    try {
        (void)decodeXboxCatalogSnapshot(object);
    } catch (const JSONDecodeError &error) {
        return error.path() + QStringLiteral(": ") + error.reason();
    }
    return QStringLiteral("decoded");
}

TEST(XboxCatalogModels, ASnapshotRoundTripsThroughItsStoredForm)
{
    // The first id is given in lower case to show that the constructor upper-cases it. The 250
    // milliseconds are there so that the final comparison also proves that parts of a second
    // survive storing.
    const XboxCatalogSnapshot snapshot({fullItem("9nblggh4r315"), item("BT5P2X999VH2")},
                                       QDateTime(QDate(2026, 12, 15), QTime(12, 30, 15, 250), Qt::UTC));
    ASSERT_EQ(snapshot.items.size(), 2u);
    EXPECT_EQ(snapshot.items[0].id, "9NBLGGH4R315");

    const QJsonObject stored = encode(snapshot);
    const QJsonObject first = stored["items"].toArray()[0].toObject();
    EXPECT_EQ(first["artworkURL"].toString(), "https://store-images.s-microsoft.com/image/apps.1?w=300");
    // QJsonArray compares by position, so the encoder must write the set of input types in a
    // steady order.
    EXPECT_EQ(first["supportedInputTypes"].toArray(), (QJsonArray{"controller", "touch"}));
    EXPECT_FALSE(stored["items"].toArray()[1].toObject().contains("developer")) << "absent fields are left out";
    EXPECT_EQ(decodeXboxCatalogSnapshot(stored), snapshot);

    // A stored time of zero means the start of 2001 in UTC, not 1970, so the number must not be
    // read as Unix time.
    const XboxCatalogSnapshot epoch = decodeXboxCatalogSnapshot(snapshotJson({}, 0));
    EXPECT_EQ(epoch.fetchedAt, QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC));
}

TEST(XboxCatalogModels, DecodingIsStrict)
{
    const QJsonObject good = encode(item("A"));
    // Works on a copy of the good item, so the rows cannot affect one another. Passing Undefined
    // stands for a missing key, which is a different case from a key holding null.
    const auto with = [&good](const QString &key, const QJsonValue &value) {
        QJsonObject changed = good;
        if (value.isUndefined())
            changed.remove(key);
        else
            changed.insert(key, value);
        return snapshotJson({changed});
    };
    // Written as raw JSON because the access kind enum has no value for "premium", so encoding a
    // real route could not produce it.
    QJsonObject badRoute = good;
    badRoute["routes"] = QJsonArray{QJsonObject{{"titleID", "T"}, {"accessKind", "premium"},
                                                {"availability", "playable"},
                                                {"playabilityReason", "authenticatedCatalog"}}};
    const struct
    {
        const char *name;
        QJsonObject document;
        // Compared as a prefix. Rows that hold just a path leave the wording of the reason open,
        // and the last two rows fix the wording too. The empty developer in the last row is proper
        // JSON text, so it gets past the field decoding and is refused by the item rules, which
        // report "items" without an index.
        QString failure;
    } cases[] = {
        {"missing title", with("title", QJsonValue::Undefined), "items[0].title"},
        {"owned as text", with("isOwned", "true"), "items[0].isOwned"},
        {"unknown input type", with("supportedInputTypes", QJsonArray{"keyboard"}), "items[0].supportedInputTypes[0]"},
        {"unknown access kind", snapshotJson({badRoute}), "items[0].routes[0].accessKind"},
        {"relative artwork URL", with("artworkURL", "/box.jpg"), "items[0].artworkURL"},
        {"time as text", snapshotJson({good}, "0"), "fetchedAt"},
        {"time out of range", snapshotJson({good}, 1e300), "fetchedAt: Catalog timestamp must be finite."},
        {"unacceptable item", with("developer", ""), "items: Catalog cache contains invalid or duplicate items."},
    };
    for (const auto &c : cases)
        EXPECT_TRUE(decodeFailure(c.document).startsWith(c.failure)) << c.name << ": " << decodeFailure(c.document).toStdString();

    // Null in an optional field counts as absent, and a key the decoder does not know is passed
    // over instead of failing the document.
    QJsonObject nulls = good;
    nulls["developer"] = QJsonValue::Null;
    nulls["artworkURL"] = QJsonValue::Null;
    nulls["unknownKey"] = 5;
    EXPECT_EQ(decodeFailure(snapshotJson({nulls})), "decoded") << "null optionals and unknown keys are fine";
}

TEST(XboxCatalogModels, AcceptanceRules)
{
    // Builds a new full item on every call, so a change made for one row never reaches the next.
    const auto changed = [](std::function<void(XboxCatalogItem &)> change) {
        XboxCatalogItem candidate = fullItem("A");
        change(candidate);
        return candidate.isValid();
    };
    // The unchanged item has to be valid, or the rows that expect false would pass without proving
    // anything.
    EXPECT_TRUE(changed([](auto &) {}));
    // Limits are tested on both sides where it matters. Text is measured in UTF-8 bytes, not
    // characters: U+00E9 takes two bytes, so 16384 of them make exactly 32768 bytes and pass,
    // while 16385 make 32770 and fail. An optional field may be absent, but once present it may
    // not be empty.
    const struct
    {
        const char *name;
        std::function<void(XboxCatalogItem &)> change;
        bool valid;
    } cases[] = {
        {"no developer", [](auto &i) { i.developer.reset(); }, true},
        {"empty developer", [](auto &i) { i.developer = QString(); }, false},
        {"newline in publisher", [](auto &i) { i.publisher = "A\nB"; }, false},
        {"tab in description", [](auto &i) { i.longDescription = "A\tB"; }, false},
        {"description of 32768 bytes", [](auto &i) { i.longDescription = QString(16384, QChar(0xE9)); }, true},
        {"description of 32770 bytes", [](auto &i) { i.longDescription = QString(16385, QChar(0xE9)); }, false},
        {"empty title", [](auto &i) { i.title.clear(); }, false},
        {"id of 513 bytes", [](auto &i) { i.id = QString(513, 'A'); }, false},
        {"33 genres", [](auto &i) { i.genres = QStringList(33, "G"); }, false},
        {"zero-width space in genre", [](auto &i) { i.genres = {QStringLiteral("Ac\u200Btion")}; }, false},
        {"no route", [](auto &i) { i.routes.clear(); }, false},
        {"16 routes", [](auto &i) { i.routes.assign(16, route("T")); }, true},
        {"17 routes", [](auto &i) { i.routes.assign(17, route("T")); }, false},
        {"empty route title", [](auto &i) { i.routes = {route("")}; }, false},
        {"13 screenshots", [](auto &i) { i.screenshotURLs = QList<QUrl>(13, QUrl("https://xbox.com/a.jpg")); }, false},
        {"http screenshot", [](auto &i) { i.screenshotURLs = {QUrl("http://xbox.com/a.jpg")}; }, false},
        {"foreign hero art", [](auto &i) { i.heroArtworkURL = QUrl("https://example.com/a.jpg"); }, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(changed(c.change), c.valid) << c.name;
}

TEST(XboxCatalogModels, ArtworkURLsMustBeUnsignedHTTPSOnTheImageHosts)
{
    // The fixed start of the URL is 17 characters, so the path gets 2031 and the whole URL is
    // exactly 2048 long, the longest accepted. The row that appends "b" makes it 2049.
    const QString longPath = QString(2048 - QStringLiteral("https://xbox.com/").size(), 'a');
    // The host must match on whole labels: "evilxbox.com" merely ends with an allowed name and
    // "xbox.com.example.org" merely begins with one. Port 443 may be written out because it is the
    // HTTPS default. A query is judged by its parameter names, whatever their case or position, so
    // w, h and mode pass while a signature, key, token or expiry does not.
    const struct
    {
        QString url;
        bool allowed;
    } cases[] = {
        {"https://store-images.s-microsoft.com/image/apps.123?w=200&h=300", true},
        {"HTTPS://IMAGES-EDS.XBOXLIVE.COM/a.png", true},
        {"https://xbox.com:443/a.png", true},
        {"https://xbox.com/" + longPath, true},
        {"https://xbox.com/" + longPath + "b", false},
        {"http://xbox.com/a.png", false},
        {"https://evilxbox.com/a.png", false},
        {"https://xbox.com.example.org/a.png", false},
        {"https://user@xbox.com/a.png", false},
        {"https://xbox.com:8443/a.png", false},
        {"https://xbox.com/a.png?sig=abc", false},
        {"https://xbox.com/a.png?X-Api-Key=abc", false},
        {"https://xbox.com/a.png?w=1&AccessToken=abc", false},
        {"https://xbox.com/a.png?Expires=1", false},
        {"https://xbox.com/a.png?mode=scale", true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(isAllowedArtworkURL(QUrl(c.url)), c.allowed) << c.url.left(80).toStdString();
}

TEST(XboxCatalogModels, NormalisationMergesByUpperCasedIdentifierAndKeepsTheFirst4096)
{
    // The first item has its developer and genres removed, so that the merge has gaps to fill from
    // the second.
    XboxCatalogItem lower = item("abc", "First");
    lower.developer.reset();
    lower.genres.clear();
    XboxCatalogItem upper = item("ABC", "Second");
    upper.developer = "Dev";
    upper.isOwned = true;
    upper.supportedInputTypes = {XboxCloudInputType::touch};
    upper.routes = {route("T-abc", XboxCloudRouteAvailability::requiresEligibility, XboxCloudAccessKind::freeWithAds)};

    // The merge keeps what the first item has and fills its gaps from the second, so the title
    // stays "First" but the developer becomes "Dev". Ownership in either item is enough, and the
    // input types are united.
    const XboxCatalogSnapshot merged({lower, upper}, QDateTime::currentDateTimeUtc());
    ASSERT_EQ(merged.items.size(), 1u);
    const XboxCatalogItem &one = merged.items[0];
    EXPECT_EQ(one.id, "ABC");
    EXPECT_EQ(one.title, "First");
    EXPECT_EQ(one.developer, "Dev");
    EXPECT_EQ(one.genres, QStringList{"Action"});
    EXPECT_TRUE(one.isOwned);
    EXPECT_EQ(one.supportedInputTypes, (std::set{XboxCloudInputType::controller, XboxCloudInputType::touch}));
    EXPECT_EQ(one.routes.size(), 2u) << "the same title with another access kind is a second route";

    // The stored form holds both: decoding upper-cases them into a duplicate, which is corrupt.
    EXPECT_EQ(decodeFailure(snapshotJson({encode(lower), encode(upper)})),
              "items: Catalog cache contains invalid or duplicate items.");

    // Ids run from 0 to 4999 in step with their positions, so the cap of 4096 must leave "4095"
    // last. The extra "7" comes after all of them, which shows that the constructor goes on
    // looking for duplicates once it is full.
    std::vector<XboxCatalogItem> many;
    for (int i = 0; i < 5000; ++i)
        many.push_back(item(QString::number(i)));
    XboxCatalogItem lateDuplicate = item("7");
    lateDuplicate.isOwned = true;
    many.push_back(lateDuplicate);
    const XboxCatalogSnapshot capped(many, QDateTime::currentDateTimeUtc());
    ASSERT_EQ(capped.items.size(), 4096u);
    EXPECT_EQ(capped.items.back().id, "4095");
    EXPECT_TRUE(capped.items[7].isOwned) << "a duplicate after the cap still merges";
}

TEST(XboxCatalogModels, MergingKeepsThePlayableRouteAndAtMostSixteen)
{
    // Both routes share a title id and access kind, so they compete for one place. Merging in both
    // directions shows that being playable decides, not which item came first. The item ids differ
    // in case alone and still count as one title.
    const auto unavailable = route("T", XboxCloudRouteAvailability::requiresEligibility);
    const auto playable = route("T", XboxCloudRouteAvailability::playable, XboxCloudAccessKind::standard,
                                XboxCloudRoutePlayabilityReason::contentAccessConfirmed);
    XboxCatalogItem a = item("A");
    XboxCatalogItem b = item("a");
    a.routes = {unavailable};
    b.routes = {playable};
    EXPECT_EQ(a.merged(b).routes, std::vector{playable});
    EXPECT_EQ(b.merged(a).routes, std::vector{playable});

    a.routes.clear();
    b.routes.clear();
    // Ten routes on each side, all with different title ids, would make twenty, so the merge has
    // to cut them to sixteen.
    for (int i = 0; i < 10; ++i) {
        a.routes.push_back(route(QStringLiteral("A%1").arg(i)));
        b.routes.push_back(route(QStringLiteral("B%1").arg(i)));
    }
    EXPECT_EQ(a.merged(b).routes.size(), 16u);
    EXPECT_EQ(a.merged(item("other")), a) << "another identifier leaves the item as it is";
}

} // namespace
} // namespace veltrana::xbox
