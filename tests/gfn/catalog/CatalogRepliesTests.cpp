/*
 * Literal JSON goes through the catalog reply decoders, and the tests pin which members tolerate
 * odd input and which reject the whole reply. Most browse cases build one item, wrap it with
 * browseWithItem and read it back through onlyItem, so the path a failure reports begins at
 * data.apps.items[0]. expectFailureAt compares that path with the expected one. The later tests
 * apply the same ideas to the metadata, availability, ownership and server information replies,
 * where an absent member, a null one and one of the wrong type can lead to different results.
 */
#include "VeltranaPhone/gfn/catalog/CatalogBrowsePage.h"
#include "VeltranaPhone/gfn/catalog/CatalogReplies.h"

#include "VeltranaPhone/core/Errors.h"

#include <QTimeZone>

#include <gtest/gtest.h>

namespace veltrana {
namespace {

// The item text is spliced between the array brackets unescaped and unchecked. Text that holds a
// comma between two values therefore makes two items: {"id":"1"},5 becomes an array whose second
// element is a bare number, which the page reader cases below rely on.
QByteArray browseWithItem(const QByteArray &item)
{
    return R"({"data":{"apps":{"items":[)" + item + "]}}}";
}

// The optionals are dereferenced unchecked, so the text passed in must leave data, apps and items
// present, as browseWithItem does. Malformed items throw from decode before that line is reached.
// The item is returned by value because the reply it belongs to ends with this function.
BrowseResponse::App onlyItem(const QByteArray &item)
{
    const BrowseResponse reply = BrowseResponse::decode(browseWithItem(item));
    return reply.data->apps->items->at(0);
}

// The decoder's message names the failing key's path, so a broken reply can be told apart in a log.
void expectFailureAt(const std::function<void()> &decode, const QString &path)
{
    try {
        decode();
        // ADD_FAILURE records the failure and carries on, so the remaining cases of the calling
        // test still run. An exception of another type is not caught here and ends that test.
        ADD_FAILURE() << "decoded; expected a failure at " << path.toStdString();
    } catch (const JSONDecodeError &error) {
        EXPECT_EQ(error.path(), path) << error.what();
    }
}

// An identifier may arrive as a whole number or as text and is held as text either way, so 1234
// and "1234" compare equal afterwards. Null counts as absent and does not fail the reply. A
// fraction, a boolean or an object is refused.
TEST(CatalogReplies, identifiersAreNumbersOrTexts)
{
    EXPECT_EQ(onlyItem(R"({"id":1234})").id, QStringLiteral("1234"));
    EXPECT_EQ(onlyItem(R"({"id":"1234"})").id, QStringLiteral("1234"));
    EXPECT_EQ(onlyItem(R"({"id":null,"title":"T"})").id, std::nullopt);
    expectFailureAt([] { (void)onlyItem(R"({"id":12.5})"); }, QStringLiteral("data.apps.items[0].id"));
    expectFailureAt([] { (void)onlyItem(R"({"id":true})"); }, QStringLiteral("data.apps.items[0].id"));
    expectFailureAt([] { (void)onlyItem(R"({"id":{"value":1}})"); }, QStringLiteral("data.apps.items[0].id"));
}

// Unlike identifiers, a size that can't be used becomes an absent value and the rest of the reply
// survives. Zero is a real size and must stay distinct from absent.
TEST(CatalogReplies, downloadSizesAreLenient)
{
    struct Case
    {
        const char *json;
        std::optional<qint64> bytes;
    };
    // Text is accepted when it is a plain decimal, even with a leading plus, but not with a
    // leading space. The twenty-digit case exceeds the largest qint64, 9223372036854775807, and
    // must come back absent, not wrapped or clamped.
    const Case cases[] = {
        {"4096", 4096},  {R"("4096")", 4096}, {R"("+5")", 5},  {"0", 0},          {"-5", std::nullopt},
        {R"("-5")", std::nullopt}, {R"("")", std::nullopt}, {R"("abc")", std::nullopt}, {"1.5", std::nullopt},
        {"true", std::nullopt}, {R"(" 5")", std::nullopt}, {R"("99999999999999999999")", std::nullopt},
        {"{}", std::nullopt},    {"null", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        // The case text is inserted raw, so the quotes inside the literal decide the JSON type:
        // 4096 is sent as a number and "4096" as a string.
        const BrowseResponse::App app =
            onlyItem(R"({"id":"1","variants":[{"id":"v","minimumSizeInBytes":)" + QByteArray(c.json) + "}]}");
        EXPECT_EQ(app.variants->at(0).minimumSizeInBytes, c.bytes);
    }
}

// A wrong type in these members fails the complete reply, not just the item holding it. The path
// joins keys with dots and gives array positions from zero, so the 3 in ["A",3] is reported as
// genres[1].
TEST(CatalogReplies, strictMembersFailTheReplyAndNameTheirKey)
{
    expectFailureAt([] { (void)onlyItem(R"({"id":"1","variants":[{"id":7}]})"); },
                    QStringLiteral("data.apps.items[0].variants[0].id"));
    expectFailureAt([] { (void)onlyItem(R"({"id":"1","title":5})"); }, QStringLiteral("data.apps.items[0].title"));
    expectFailureAt([] { (void)onlyItem(R"({"id":"1","genres":["A",3]})"); },
                    QStringLiteral("data.apps.items[0].genres[1]"));
    expectFailureAt([] { (void)onlyItem(R"({"id":"1","gfn":{"playType":1}})"); },
                    QStringLiteral("data.apps.items[0].gfn.playType"));
    expectFailureAt([] { (void)onlyItem(R"({"id":"1","variants":[{"id":"v","gfn":{"library":{"selected":"yes"}}}]})"); },
                    QStringLiteral("data.apps.items[0].variants[0].gfn.library.selected"));
    expectFailureAt([] { (void)BrowseResponse::decode(R"({"data":{"apps":{"pageInfo":{"totalCount":1.5}}}})"); },
                    QStringLiteral("data.apps.pageInfo.totalCount"));
    // The message of a GraphQL error is required: with only "path" supplied, the failure names the
    // key that is absent.
    expectFailureAt([] { (void)BrowseResponse::decode(R"({"errors":[{"path":["x"]}]})"); },
                    QStringLiteral("errors[0].message"));
    // The container itself has the wrong type here, so the path stops at data and names nothing
    // beneath it.
    expectFailureAt([] { (void)BrowseResponse::decode(R"({"data":[]})"); }, QStringLiteral("data"));
    // The page reader, which maps items as it decodes them, names the same paths.
    expectFailureAt([] { (void)readBrowsePage(browseWithItem(R"({"id":"1"},{"id":"2","variants":[{"id":7}]})"), {}); },
                    QStringLiteral("data.apps.items[1].variants[0].id"));
    // The second element is not an object, so the path ends at its index with no key after it.
    expectFailureAt([] { (void)readBrowsePage(browseWithItem(R"({"id":"1"},5)"), {}); }, QStringLiteral("data.apps.items[1]"));
    // When the top level is an array or the text is not JSON at all, only the exception type is
    // checked, not a path.
    EXPECT_THROW((void)BrowseResponse::decode("[]"), JSONDecodeError);
    EXPECT_THROW((void)BrowseResponse::decode("not json"), JSONDecodeError);
}

TEST(CatalogReplies, browseReplyReadsEveryListedMember)
{
    const BrowseResponse reply = BrowseResponse::decode(R"({"data":{"apps":{
        "numberReturned":1,"pageInfo":{"hasNextPage":true,"endCursor":"c1","totalCount":99},
        "items":[{"__typename":"App","id":"g1","title":"Game","genres":["Action"],"supportedControls":["GAMEPAD"],
          "images":{"GAME_BOX_ART":"b","TV_BANNER":"t","HERO_IMAGE":"h"},
          "gfn":{"playType":"SOMETHING_NEW","playabilityState":"PLAYABLE","minimumMembershipTierLabel":"Free"},
          "variants":[{"id":"v1","appStore":"STEAM","supportedControls":["KBM"],"subscriptions":["XBOX_GAME_PASS"],
            "cloudSaveSupported":true,"storeUrl":"https://store/1",
            "gfn":{"status":"AVAILABLE","library":{"status":"MANUAL","selected":true,"installed":false,"playStatus":"P"},
              "features":[{"__typename":"F","key":"RTX_ENABLED","value":"true"},{"key":"SUPPORTED_HDR_VERSION","values":["HDR10"]}]}},
            {"id":"v2","gfn":null}]}]}},"errors":[]})");
    const BrowseResponse::Apps &apps = *reply.data->apps;
    EXPECT_EQ(apps.numberReturned, 1);
    EXPECT_EQ(apps.pageInfo->hasNextPage, true);
    EXPECT_EQ(apps.pageInfo->endCursor, QStringLiteral("c1"));
    EXPECT_EQ(apps.pageInfo->totalCount, 99);
    const BrowseResponse::App &app = apps.items->at(0);
    // An unrecognised text maps to unknown, so a value added by the service later does not break
    // the reply. A play type that is not text still fails, as the strict test above shows.
    EXPECT_EQ(app.gfn->playType, GamePlayType::unknown);
    EXPECT_EQ(app.gfn->playabilityState, QStringLiteral("PLAYABLE"));
    EXPECT_EQ(app.images->tvBanner, QStringLiteral("t"));
    const BrowseResponse::Variant &first = app.variants->at(0);
    EXPECT_EQ(first.gfn->library->status, QStringLiteral("MANUAL"));
    EXPECT_EQ(first.gfn->library->playStatus, QStringLiteral("P"));
    // The two features carry their data differently: the first has a single "value", the second a
    // "values" list. Both must be kept, and an absent "__typename" on the second does no harm.
    EXPECT_EQ(first.gfn->features->size(), 2);
    EXPECT_EQ(first.gfn->features->at(1).values, QStringList{QStringLiteral("HDR10")});
    EXPECT_EQ(first.storeUrl, QStringLiteral("https://store/1"));
    // A null "gfn" leaves its status, library and features absent and keeps the variant.
    EXPECT_EQ(app.variants->at(1).gfn.has_value(), false);
    // An empty error list is present but empty, which differs from a reply without the key.
    EXPECT_TRUE(reply.errors && reply.errors->isEmpty());

    // A null "data" decodes as absent without throwing, so the errors sent beside it stay
    // readable.
    EXPECT_EQ(BrowseResponse::decode(R"({"data":null,"errors":[{"message":"m"}]})").data.has_value(), false);
    EXPECT_EQ(onlyItem(R"({"id":"1","gfn":{"playType":"INSTALL_TO_PLAY"}})").gfn->playType, GamePlayType::installToPlay);
}

// Screenshots are gathered from the image keys that start with SCREENSHOT and are ordered by key
// as text, not by number. SCREENSHOT comes first, then _1, _10, _2 and _7, which gives z, a, c, b
// and the two spaces. The number, the empty text, the null and the lower-case key are dropped
// without failing the reply, while text made only of spaces is kept.
TEST(CatalogReplies, metadataScreenshotsComeSortedFromScreenshotMembers)
{
    const MetadataResponse reply = MetadataResponse::decode(R"({"data":{"apps":{"items":[{"id":5,
        "images":{"SCREENSHOT_2":"b","SCREENSHOT_10":"c","SCREENSHOT_1":"a","SCREENSHOT_3":7,"SCREENSHOT_4":"",
                  "SCREENSHOT":"z","screenshot_5":"lower","SCREENSHOT_6":null,"SCREENSHOT_7":"  "}}]}}})");
    const AppData &app = reply.data->items.at(0);
    EXPECT_EQ(app.id, QStringLiteral("5"));
    EXPECT_EQ(app.images->screenshots,
              (QStringList{QStringLiteral("z"), QStringLiteral("a"), QStringLiteral("c"), QStringLiteral("b"),
                           QStringLiteral("  ")}));
}

// Once "data" is an object, this reply insists on "apps" and on a list in "items"; null is refused
// just like a missing key. That lets the tests read data->items without testing further optionals.
TEST(CatalogReplies, metadataReplyRequiresAppsAndItems)
{
    const auto decode = [](const char *body) { return MetadataResponse::decode(QByteArray(body)); };
    expectFailureAt([&] { (void)decode(R"({"data":{}})"); }, QStringLiteral("data.apps"));
    expectFailureAt([&] { (void)decode(R"({"data":{"apps":{}}})"); }, QStringLiteral("data.apps.items"));
    expectFailureAt([&] { (void)decode(R"({"data":{"apps":{"items":null}}})"); }, QStringLiteral("data.apps.items"));
    // The leniency for screenshots does not extend to the named images: a number under
    // GAME_BOX_ART fails the reply.
    expectFailureAt([&] { (void)decode(R"({"data":{"apps":{"items":[{"images":{"GAME_BOX_ART":3}}]}}})"); },
                    QStringLiteral("data.apps.items[0].images.GAME_BOX_ART"));
    // Content ratings are a single object, so a list is refused even when its element is well
    // formed.
    expectFailureAt([&] { (void)decode(R"({"data":{"apps":{"items":[{"contentRatings":[{"type":"ESRB"}]}]}}})"); },
                    QStringLiteral("data.apps.items[0].contentRatings"));
    const MetadataResponse errorsOnly = decode(R"({"data":null,"errors":[{"message":"boom"}]})");
    EXPECT_FALSE(errorsOnly.data);
    EXPECT_EQ(errorsOnly.errors->at(0).message, QStringLiteral("boom"));

    // The item is copied out of a temporary reply. Binding a reference here instead would leave it
    // dangling once the statement ends.
    const AppData full = decode(R"({"data":{"apps":{"items":[{"id":"9","title":"T","longDescription":"L",
        "genres":["G"],"developerName":"D","publisherName":"P","contentRatings":{"type":"ESRB","categoryKey":"T"},
        "supportedControls":["GAMEPAD"],
        "variants":[{"id":"v","appStore":"EPIC","supportedControls":[],"subscriptions":[],"gfn":{"library":{"status":"MANUAL","selected":false}}}]}]}}})")
                             .data->items.at(0);
    EXPECT_EQ(full.developerName, QStringLiteral("D"));
    EXPECT_EQ(full.contentRatings->categoryKey, QStringLiteral("T"));
    EXPECT_EQ(full.variants->at(0).gfn->library->status, QStringLiteral("MANUAL"));
    // No "images" key was sent, so the member stays absent and is not filled with an empty set.
    EXPECT_FALSE(full.images);
}

TEST(CatalogReplies, availabilityOwnershipAndServerInfo)
{
    const AvailabilityResponse availability = AvailabilityResponse::decode(R"({"data":{"apps":{"items":[{"id":100,
        "variants":[{"id":"7","gfn":{"status":"PATCHING","stateDetails":{"subType":"AUTO","endTime":"2030-01-01T00:00:00Z"}}},
                    {"id":"8"}]}]}}})");
    const AvailabilityResponse::App &app = availability.data->apps->items->at(0);
    EXPECT_EQ(app.id, QStringLiteral("100"));
    // The end time is held as the text that was sent; the decoder does not turn it into a date.
    EXPECT_EQ(app.variants->at(0).gfn->stateDetails->endTime, QStringLiteral("2030-01-01T00:00:00Z"));
    EXPECT_FALSE(app.variants->at(1).gfn);
    expectFailureAt([] { (void)AvailabilityResponse::decode(R"({"data":{"apps":{"items":[{"variants":[{"gfn":{"status":1}}]}]}}})"); },
                    QStringLiteral("data.apps.items[0].variants[0].gfn.status"));

    const OwnershipResponse owned = OwnershipResponse::decode(R"({"data":{"addOwnedVariant":{"app":{"id":42}}}})");
    EXPECT_EQ(owned.data->addOwnedVariant->app->id, QStringLiteral("42"));
    // A reply answers one mutation, so the other mutation's member stays absent. Callers can tell
    // from this which change was answered.
    EXPECT_FALSE(owned.data->removeOwnedVariant);

    EXPECT_EQ(ServerInfoResponse::decode(R"({"requestStatus":{"serverId":"NP-AMS-01","statusCode":1}})").requestStatus->serverId,
              QStringLiteral("NP-AMS-01"));
    // A reply without "requestStatus" is accepted and leaves the member absent, but a server
    // identifier that is present with the wrong type still fails.
    EXPECT_FALSE(ServerInfoResponse::decode(R"({"vpcId":"x"})").requestStatus);
    expectFailureAt([] { (void)ServerInfoResponse::decode(R"({"requestStatus":{"serverId":3}})"); },
                    QStringLiteral("requestStatus.serverId"));
}

} // namespace
} // namespace veltrana
