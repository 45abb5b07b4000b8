/*
 * Times how the JSON of a browse reply becomes catalogue games, as a whole and stage by stage.
 * browseReply makes the text before the timed loop starts, so building it is in no figure. Its
 * content depends on the game count alone, so at one count every stage works on the same bytes and
 * their times can be set against one another.
 */
#include "VeltranaPhone/core/FlatJson.h"
#include "VeltranaPhone/core/Json.h"
#include "VeltranaPhone/gfn/catalog/CatalogBrowsePage.h"
#include "VeltranaPhone/gfn/catalog/CatalogMapping.h"

#include <benchmark/benchmark.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// The host in the artwork addresses that browseReply writes, and the one the mapping is given;
// change both together.
const QString cdnHost = QStringLiteral("img.cdn.example");

// A browse reply shaped like the service's: every selected field present, two store variants a
// game with their library records and feature flags, artwork on the CDN.
QByteArray browseReply(int games)
{
    const QStringList stores{"STEAM", "EPIC", "UPLAY", "XBOX", "GOG"};
    QJsonArray items;
    for (int i = 0; i < games; ++i) {
        const QString id = QString::number(100000 + i);
        QJsonArray variants;
        for (int k = 0; k < 2; ++k) {
            // Game 15 divides by both 3 and 5, so it gets RTX true and an HDR10 entry; game 1 gets
            // false and an empty list. Only i counts, so both variants of a game carry the same
            // features.
            const QJsonArray features{
                QJsonObject{{"__typename", "GfnSubscriptionFeatureValue"}, {"key", "RTX_ENABLED"}, {"value", i % 3 ? "false" : "true"}},
                QJsonObject{{"__typename", "GfnSubscriptionFeatureValueList"}, {"key", "SUPPORTED_HDR_VERSION"},
                            {"values", i % 5 ? QJsonArray{} : QJsonArray{"HDR10"}}},
                QJsonObject{{"__typename", "GfnSubscriptionFeatureValue"}, {"key", "REFLEX_ENABLED"}, {"value", "true"}}};
            // Game 4 gets variants 200040 on GOG and 200041 on STEAM: the step of 10 leaves room
            // for k, and neighbouring list places keep the two stores different. The size is a
            // string when i % 6 is 1 and the number 0 otherwise, so one field comes in both JSON
            // types.
            variants.append(QJsonObject{
                {"id", QString::number(200000 + i * 10 + k)},
                {"appStore", stores.at((i + k) % stores.size())},
                {"subscriptions", i % 9 ? QJsonArray{} : QJsonArray{"XBOX_GAME_PASS"}},
                {"supportedControls", QJsonArray{"GAMEPAD", "KEYBOARD_MOUSE"}},
                {"minimumSizeInBytes", i % 6 == 1 ? QJsonValue("53687091200") : QJsonValue(0)},
                {"cloudSaveSupported", true},
                {"gfn", QJsonObject{{"status", "AVAILABLE"},
                                    {"library", QJsonObject{{"status", k == 0 && i % 4 == 0 ? "MANUAL" : "NOT_OWNED"},
                                                            {"selected", k == 0},
                                                            {"installed", false},
                                                            {"playStatus", "READY"}}},
                                    {"features", features}}}});
        }
        // The accented letter takes two bytes in UTF-8, so every title goes beyond ASCII. playType
        // tests the same remainder as the variants' size: games 1, 7, 13 and so on are the ones to
        // install.
        items.append(QJsonObject{
            {"__typename", "GfnApp"},
            {"id", id},
            {"title", QStringLiteral("Catalog Game %1: Édition Deluxe").arg(i)},
            {"genres", QJsonArray{"Action", "Adventure"}},
            {"supportedControls", QJsonArray{"GAMEPAD"}},
            {"images", QJsonObject{{"GAME_BOX_ART", "https://img.cdn.example/games/" + id + "/box.jpg"},
                                   {"TV_BANNER", "https://img.cdn.example/games/" + id + "/banner.jpg"},
                                   {"HERO_IMAGE", "https://img.cdn.example/games/" + id + "/hero.jpg"}}},
            {"variants", variants},
            {"gfn", QJsonObject{{"playabilityState", "PLAYABLE"}, {"minimumMembershipTierLabel", "Free"},
                                {"playType", i % 6 == 1 ? "INSTALL_TO_PLAY" : "READY_TO_PLAY"}}}});
    }
    const QJsonObject apps{{"numberReturned", games},
                           {"pageInfo", QJsonObject{{"hasNextPage", false}, {"endCursor", ""}, {"totalCount", games}}},
                           {"items", items}};
    // QJsonObject keeps its keys sorted, so the text has them in that order and not as written
    // above.
    return QJsonDocument(QJsonObject{{"data", QJsonObject{{"apps", apps}}}}).toJson(QJsonDocument::Compact);
}

// Decoding and mapping as one browse page does it off the main thread.
void BM_ReadBrowsePage(benchmark::State &state)
{
    const QByteArray body = browseReply(int(state.range(0)));
    for (auto _ : state) {
        // The page goes out of scope inside the loop, so freeing it is timed along with making it.
        const veltrana::BrowsePage page = veltrana::readBrowsePage(body, cdnHost);
        benchmark::DoNotOptimize(page.games.constData());
    }
    state.SetBytesProcessed(state.iterations() * body.size());
    state.counters["body_bytes"] = double(body.size());
}

// The parts of it: decoding the reply alone, and mapping decoded items alone.
void BM_DecodeBrowseReply(benchmark::State &state)
{
    const QByteArray body = browseReply(int(state.range(0)));
    for (auto _ : state) {
        const veltrana::BrowseResponse reply = veltrana::BrowseResponse::decode(body);
        benchmark::DoNotOptimize(&reply);
    }
}

// The same reply through the Qt-backed kit alone, the path a text takes when the flat reader
// refuses it (and, before it, every reply): the figure the flat reader is measured against.
void BM_DecodeBrowseReplyThroughKit(benchmark::State &state)
{
    const QByteArray body = browseReply(int(state.range(0)));
    for (auto _ : state) {
        const veltrana::BrowseResponse reply =
            veltrana::BrowseResponse::fromJson(veltrana::json::parseObject(body, QStringLiteral("BrowseResponse")));
        benchmark::DoNotOptimize(&reply);
    }
}

void BM_MapBrowseItems(benchmark::State &state)
{
    // Decoded once, outside the loop; the iterations only read it, so mapping alone is timed.
    const veltrana::BrowseResponse reply = veltrana::BrowseResponse::decode(browseReply(int(state.range(0))));
    for (auto _ : state) {
        int mapped = 0;
        // data, apps and items are dereferenced untested, which rests on browseReply writing all
        // three, even for no games. Counting the results uses each one, so the mapping cannot be
        // optimised away.
        for (const auto &item : *reply.data->apps->items)
            mapped += veltrana::makeGameInfo(item, cdnHost) ? 1 : 0;
        benchmark::DoNotOptimize(mapped);
    }
}

// The JSON kit's parse alone: the floor under every decode of the reply.
void BM_ParseOnly(benchmark::State &state)
{
    const QByteArray body = browseReply(int(state.range(0)));
    for (auto _ : state) {
        auto d = veltrana::json::tryParseDocument(body);
        benchmark::DoNotOptimize(&d);
    }
}
// The flat reader's parse alone.
void BM_FlatParseOnly(benchmark::State &state)
{
    const QByteArray body = browseReply(int(state.range(0)));
    for (auto _ : state) {
        const veltrana::json::FlatDocument d(body);
        benchmark::DoNotOptimize(&d);
    }
}
// One game count for all six keeps the times comparable: BM_ReadBrowsePage less
// BM_DecodeBrowseReply, for instance, is roughly the cost of mapping.
BENCHMARK(BM_ParseOnly)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlatParseOnly)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadBrowsePage)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeBrowseReply)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeBrowseReplyThroughKit)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapBrowseItems)->Arg(2000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
