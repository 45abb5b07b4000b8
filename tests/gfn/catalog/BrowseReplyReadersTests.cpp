/*
 * Compares two ways of decoding a browse reply by turning every result, success or failure, into
 * one string. The text() overloads walk the reply from its data down to the single fields, and
 * outcome() adds the decoding error when there is one. Three wrappers feed the same bytes to the
 * generic JSON kit, to decode() and to decode() with a visitor, with the kit's string as the
 * reference. A field missing from the text() overloads would go uncompared, so they have to grow
 * along with the reply types.
 */
#include "VeltranaPhone/gfn/catalog/CatalogReplies.h"

#include "VeltranaPhone/core/Errors.h"
#include "VeltranaPhone/core/FlatJson.h"
#include "VeltranaPhone/core/Json.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

// A browse reply is read by the fast flat reader first and by the Qt-backed kit when the flat
// reader refuses the text. Both must give the same reply, or fail at the same path for the same
// reason: these tests read the same bytes both ways and compare everything.
namespace veltrana {
namespace {

// Declared first: the templates below name them before their definitions.
template <typename T>
QString text(const std::optional<T> &value);
template <typename T>
QString text(const QList<T> &values);
QString text(const BrowseResponse::Variant &v);
QString text(const BrowseResponse::App &a);
QString text(const GQLError &e);

QString text(const QString &value)
{
    // The quotes keep neighbouring fields apart once they are joined: "a" followed by "bc" reads
    // differently from "ab" followed by "c".
    return QLatin1Char('"') + value + QLatin1Char('"');
}
QString text(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}
QString text(qint64 value)
{
    return QString::number(value);
}
QString text(GamePlayType value)
{
    return QString::number(int(value));
}
QString text(const QStringList &values)
{
    return QLatin1Char('[') + values.join(QLatin1Char(',')) + QLatin1Char(']');
}
QString text(const CatalogImages &i)
{
    return text(i.boxArt) + text(i.tvBanner) + text(i.heroImage);
}
QString text(const BrowseResponse::FeatureFlag &f)
{
    return text(f.key) + text(f.value) + text(f.values);
}
QString text(const BrowseResponse::LibraryMeta &l)
{
    return text(l.status) + text(l.selected) + text(l.installed) + text(l.playStatus);
}
template <typename T>
QString text(const QList<T> &values)
{
    // Elements are ended, not separated, by a semicolon, so an empty list is [] while a list of
    // one element that prints as nothing would be [;].
    QString all = QStringLiteral("[");
    for (const T &value : values)
        all += text(value) + QLatin1Char(';');
    return all + QLatin1Char(']');
}
QString text(const BrowseResponse::VariantGFN &g)
{
    return text(g.status) + text(g.library) + text(g.features);
}
QString text(const BrowseResponse::Variant &v)
{
    return text(v.id) + text(v.appStore) + text(v.supportedControls) + text(v.subscriptions) +
           text(v.minimumSizeInBytes) + text(v.cloudSaveSupported) + text(v.storeUrl) + text(v.gfn);
}
QString text(const BrowseResponse::GameGFN &g)
{
    return text(g.playType) + text(g.playabilityState) + text(g.minimumMembershipTierLabel);
}
QString text(const BrowseResponse::App &a)
{
    return text(a.id) + text(a.title) + text(a.genres) + text(a.images) + text(a.variants) +
           text(a.supportedControls) + text(a.gfn);
}
QString text(const BrowseResponse::PageInfo &p)
{
    return text(p.hasNextPage) + text(p.endCursor) + text(p.totalCount);
}
QString text(const BrowseResponse::Apps &a)
{
    return text(a.numberReturned) + text(a.pageInfo) + text(a.items);
}
QString text(const BrowseResponse::Data &d)
{
    return text(d.apps);
}
QString text(const GQLError &e)
{
    return text(e.message);
}
template <typename T>
QString text(const std::optional<T> &value)
{
    // A dash stands for an absent value and brackets for a present one, so an absent list (-) and
    // an empty list ([]) stay different, as do an absent text and an empty one.
    return value ? QLatin1Char('(') + text(*value) + QLatin1Char(')') : QStringLiteral("-");
}

// The reply as text, or the failure's path and reason.
QString outcome(const std::function<BrowseResponse()> &decode)
{
    // Only decoding errors become text. Another kind of exception leaves this function and fails
    // the running test, so it can't pass as a matching outcome.
    try {
        const BrowseResponse reply = decode();
        return text(reply.data) + QLatin1Char('|') + text(reply.errors);
    } catch (const JSONDecodeError &error) {
        return QStringLiteral("failed at ") + error.path() + QStringLiteral(": ") + error.reason();
    }
}

QString viaKit(const QByteArray &body)
{
    // The body is parsed to a generic object first and mapped to the reply afterwards. The name
    // given here labels the parse, so a wrong one could make failure paths differ from those of
    // decode().
    return outcome([&] { return BrowseResponse::fromJson(json::parseObject(body, QStringLiteral("BrowseResponse"))); });
}

QString asDecoded(const QByteArray &body)
{
    return outcome([&] { return BrowseResponse::decode(body); });
}

QString asVisited(const QByteArray &body)
{
    // The visitor is handed the apps one at a time, and they are collected here and put back so
    // that the reply can be compared as a whole. If decoding throws midway, the collected apps are
    // dropped with the lambda and the failure alone is compared.
    return outcome([&] {
        QList<BrowseResponse::App> visited;
        BrowseResponse reply = BrowseResponse::decode(body, [&](BrowseResponse::App &&app) { visited.append(std::move(app)); });
        // With nothing visited, the items stay as decode() left them; assigning the empty list
        // would turn absent items into present, empty ones and hide or invent a difference.
        if (reply.data && reply.data->apps && !visited.isEmpty())
            reply.data->apps->items = visited;
        return reply;
    });
}

// The seed mixes forms that readers easily treat differently: an escaped and a raw accented
// letter, a surrogate pair, identifiers as number and as string, a size as signed text and as
// 1.0e3, explicit nulls, an unknown key, empty lists, and errors next to data.
const QByteArray seed = R"({"data":{"apps":{"numberReturned":2,
  "pageInfo":{"hasNextPage":true,"endCursor":"c\u00e91","totalCount":2},
  "items":[{"__typename":"GfnApp","id":1234,"title":"Caf\u00e9 \ud83d\ude00 Édition","genres":["Action","RPG"],
    "supportedControls":["GAMEPAD"],"images":{"GAME_BOX_ART":"https://i/b.jpg","TV_BANNER":null,"HERO_IMAGE":"h"},
    "gfn":{"playType":"INSTALL_TO_PLAY","playabilityState":"PLAYABLE","minimumMembershipTierLabel":"Free"},
    "variants":[{"id":"v1","appStore":"STEAM","supportedControls":["KBM"],"subscriptions":[],
      "minimumSizeInBytes":"+53687091200","cloudSaveSupported":true,"storeUrl":"https://s/1",
      "gfn":{"status":"AVAILABLE","library":{"status":"MANUAL","selected":true,"installed":false,"playStatus":"READY"},
        "features":[{"key":"RTX_ENABLED","value":"true"},{"key":"SUPPORTED_HDR_VERSION","values":["HDR10"]}]}},
      {"id":"v2","minimumSizeInBytes":1.0e3,"gfn":null}]},
    {"id":"77","variants":[]}]}},"errors":[{"message":"partial"}]})";

TEST(BrowseReplyReaders, BothReadersGiveTheSameReplyOrTheSameFailure)
{
    ASSERT_TRUE(json::FlatDocument(seed).isObject()); // the seed takes the fast path
    const QString expected = viaKit(seed);
    // Without this check, two readers failing in the same way on the seed would count as
    // agreement.
    ASSERT_FALSE(expected.startsWith(QStringLiteral("failed"))) << expected.toStdString();
    EXPECT_EQ(asDecoded(seed), expected);
    EXPECT_EQ(asVisited(seed), expected);

    // Hand-picked damage: wrong types at every level, texts only the kit settles, broken text.
    const QByteArray cases[] = {
        R"({"data":{"apps":{"items":[{"id":12.5}]}}})",
        R"({"data":{"apps":{"items":[{"id":"1","variants":[{"id":7}]}]}}})",
        R"({"data":{"apps":{"items":[{"id":"1","genres":["A",3]}]}}})",
        R"({"data":{"apps":{"items":[{"id":"1","variants":[{"gfn":{"features":[1]}}]}]}}})",
        R"({"data":{"apps":{"items":[5]}}})",
        R"({"data":{"apps":{"pageInfo":{"totalCount":1e30}}}})",
        R"({"data":{"apps":{"numberReturned":9223372036854775808}}})",
        R"({"errors":[{"message":null}]})",
        R"({"data":[]})",
        R"({"data":{"apps":{"items":[{"id":"1","title":"a"},{"id":"1","title":"b","title":"c"}]}}})",
        R"({"data":{"apps":{"items":[{"\u0069d":"escaped key"}]}}})",
        R"({"data":{"apps":{"items":[{"id":"1","title":"\ud800 lone"}]}}})",
        R"({"data":{"apps":{"items":[{"id":"1","title":"ok"}]}}} trailing)",
        "[]",
        "not json",
    };
    // No expected result is written down for the damaged texts, since the kit's outcome is the
    // expectation. A count of 9223372036854775808, for example, is one more than a qint64 can
    // hold, and what matters is that all three ways treat it alike.
    for (const QByteArray &body : cases) {
        SCOPED_TRACE(body.toStdString());
        const QString kit = viaKit(body);
        EXPECT_EQ(asDecoded(body), kit);
        EXPECT_EQ(asVisited(body), kit);
    }
}

// Random damage to the seed, one to three bytes at a time, with a fixed seed so a failure can be
// replayed: whatever the flat reader accepts, the kit accepts with the same meaning.
TEST(BrowseReplyReaders, DamagedRepliesReadTheSameBothWays)
{
    QRandomGenerator random(27);
    // Mostly characters that carry meaning in JSON, so that an edit often changes structure or
    // numbers. The two bytes of é are drawn separately and can therefore leave broken UTF-8
    // behind.
    const char alphabet[] = "{}[]\":,.-+0123456789eE \\u\xC3\xA9tfnrl";
    int flatAccepted = 0;
    for (int round = 0; round < 3000; ++round) {
        QByteArray body = seed;
        const int edits = 1 + random.bounded(3);
        for (int e = 0; e < edits; ++e) {
            // The position is below the current size, which is computed again after each edit. The
            // seed is far longer than three bytes, so removals can't empty the body and leave
            // bounded() without a range.
            const int at = random.bounded(int(body.size()));
            switch (random.bounded(3)) {
            // One is taken off the size so that the terminating zero of the literal is never
            // drawn.
            case 0: body[at] = alphabet[random.bounded(int(sizeof alphabet - 1))]; break;
            case 1: body.remove(at, 1); break;
            default: body.insert(at, alphabet[random.bounded(int(sizeof alphabet - 1))]); break;
            }
        }
        // The check goes one way: a text accepted by the flat reader must parse in the kit too. A
        // text it refuses needs no such check, and the comparison below still covers it.
        const bool flat = json::FlatDocument(body).isValid();
        if (flat) {
            ++flatAccepted;
            ASSERT_TRUE(json::tryParseDocument(body).has_value()) << body.toStdString();
        }
        ASSERT_EQ(asDecoded(body), viaKit(body)) << body.toStdString();
    }
    // The damage must leave some texts valid, or the comparison above proves little.
    EXPECT_GT(flatAccepted, 100);
}

} // namespace
} // namespace veltrana
