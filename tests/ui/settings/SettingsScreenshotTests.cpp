/*
 * Shows the settings screen in a real window, walks through its pages and saves pictures of them,
 * checking on the way that the right content is there. The fixture connects a fake transport to a
 * ZoneClient, and that client and the games view model to a SettingsScreenModel, which show()
 * hands to the QML scene. Zone timings come from a clock the fake transport moves by hand, so no
 * real network or waiting decides the numbers. Both the constructor and the tests check
 * takesScreenshots(), because without it the screen model is not built.
 */
#include "SettingsFixture.h"
#include "SettingsQuick.h"

#include "VeltranaPhone/core/VirtualClock.h"
#include "VeltranaPhone/localization/Localization.h"
#include "VeltranaPhone/ui/settings/screen/SettingsScreenModel.h"

#include "tests/gfn/session/ZoneTestSupport.h"
#include "tests/support/FakeHTTPTransport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace veltrana {
namespace {

using testing::FakeHTTPTransport;

// The zone picker test relies on two of these entries: it waits for NP-FRK-01 to be listed and
// then picks NP-FRK-04.
const QByteArray queueTable = R"({"data":{
    "NP-FRK-01":{"QueuePosition":3,"Region":"EU"},
    "NP-FRK-02":{"QueuePosition":18,"Region":"EU"},
    "NP-FRK-03":{"QueuePosition":41,"Region":"EU"},
    "NP-FRK-04":{"QueuePosition":9,"Region":"EU"},
    "NP-AMS-01":{"QueuePosition":2,"Region":"EU"},
    "NP-PAR-01":{"QueuePosition":1,"Region":"EU"},
    "NP-TYO-01":{"QueuePosition":4,"Region":"JP"},
    "NP-SJC6-01":{"QueuePosition":0,"Region":"US"}}})";

// The settings screen over a games view model and a zone client whose queue service and zone
// hosts answer from memory, each probe taking a little longer than the one before.
class SettingsScreenshots : public ::testing::Test
{
protected:
    SettingsScreenshots()
    {
        // Leaves zones and screen null, so a test must make the same check before it calls show().
        if (!test::takesScreenshots())
            return;
        ZoneClientConfiguration configuration;
        configuration.queueDataBaseURL = QStringLiteral("https://queue.example.org");
        configuration.queueConfigurationBaseURL = QStringLiteral("https://config.example.org");
        configuration.zoneHostSuffix = QStringLiteral(".zones.gfn-service.example/");
        // HEAD requests are the zone probes and the queue path gets the table above. Other
        // requests receive an empty data object, which is still a valid reply.
        transport->setFallback([this](const HTTPRequest &request) {
            if (request.method == "HEAD") {
                // Moves the clock that the zone client reads instead of sleeping. The steps are
                // 14, 33, 52 ms and so on up to 166 ms for the ninth probe; the tenth starts again
                // at 14.
                monotonic += std::chrono::milliseconds(14 + 19 * (probes++ % 9));
                return FakeHTTPTransport::reply(204, {});
            }
            return request.url.path() == QLatin1String("/gfn/queue/")
                ? FakeHTTPTransport::reply(200, queueTable)
                : FakeHTTPTransport::reply(200, R"({"data":{}})");
        });
        zones = std::make_unique<ZoneClient>(transport, std::make_shared<testing::ZonePreferences>(), configuration,
                                             [this] { return clock.now(); }, [this] { return monotonic; });
        // The membership and the resolution are set before the screen model is built below, so it
        // starts with both in place.
        fixture.setMembership(QStringLiteral("ULTIMATE"), {{1920, 1080, 60}, {1920, 1080, 120}, {2560, 1440, 120}});
        fixture.edit([](StreamSettings &s) { s.resolution = QStringLiteral("1920x1080"); });
        SettingsServices services = fixture.services();
        services.zones = zones.get();
        services.displayLocaleTag.clear(); // the run's language
        // Answers by call number: 21, 28, 35, 21, nothing, 35. The fifth probe has no result, so
        // the network test also meets a failed sample.
        services.probe = [this](QString, CancellationToken) -> QCoro::Task<std::optional<double>> {
            const int probe = networkProbes++;
            co_return probe == 4 ? std::nullopt : std::optional<double>(21.0 + 7 * (probe % 3));
        };
        screen = std::make_unique<SettingsScreenModel>(services);
    }

    [[nodiscard]] QString shotName(const char *what) const
    {
        // For example "settings-ar.png". The language in the name keeps runs in different
        // languages from overwriting one another's pictures.
        return QString::fromLatin1(what) + QLatin1Char('-') + QString::fromLatin1(qgetenv("VELTRANA_LANGUAGE"))
            + QStringLiteral(".png");
    }

    std::unique_ptr<test::QuickScene> show()
    {
        auto scene = std::make_unique<test::QuickScene>(
            "import QtQuick\nimport Veltrana.Settings\nSettingsView { focus: true }\n",
            QVariantMap{{QStringLiteral("screen"), QVariant::fromValue(screen.get())}}, QSize(440, 900));
        // Tests go on with item(), which does not wait, so the first rows must be visible before
        // the scene is handed over.
        EXPECT_TRUE(scene->waitFor(QStringLiteral("settings.stream-quality.resolution")));
        return scene;
    }

    // The assertions in here end this helper, not the test that called it. Waiting for the stack
    // to be idle keeps the next key press from reaching a page that is still moving in.
    void open(test::QuickScene &scene, const QString &row, const QString &page)
    {
        QQuickItem *item = scene.waitFor(row);
        ASSERT_TRUE(item) << row.toStdString();
        // As a controller does: focus (which scrolls the row into view), then activate.
        item->forceActiveFocus();
        scene.key(Qt::Key_Return);
        ASSERT_TRUE(scene.waitFor(page)) << page.toStdString();
        scene.waitIdle();
    }

    test::SettingsFixture fixture;
    std::shared_ptr<FakeHTTPTransport> transport = std::make_shared<FakeHTTPTransport>();
    VirtualClock clock;
    std::chrono::nanoseconds monotonic{1'000'000'000};
    int probes = 0;
    int networkProbes = 0;
    // Declared after the transport and the clocks it uses, and before the screen model that points
    // to it, so destruction runs in the opposite, valid order.
    std::unique_ptr<ZoneClient> zones;
    std::unique_ptr<SettingsScreenModel> screen;
};

TEST_F(SettingsScreenshots, SettingsScreen)
{
    if (!test::takesScreenshots())
        GTEST_SKIP() << "taken by the SettingsScreenshots runs on the test display";
    auto scene = show();
    QQuickItem *resolution = scene->item(QStringLiteral("settings.stream-quality.resolution"));
    ASSERT_TRUE(resolution);
    // The picture must be of the run's language: its texts, and in Arabic the mirrored rows whose
    // current value sits on the left instead of the right.
    const bool arabic = qgetenv("VELTRANA_LANGUAGE") == "ar";
    QQuickItem *value = scene->item(QStringLiteral("settings.stream-quality.resolution.value"));
    ASSERT_TRUE(value);
    // Compares centres in window coordinates. In a row 440 wide starting at 0 the centre is 220: a
    // value centred at 380 is on the right, one at 60 on the left. Comparing with the arabic flag
    // tests both directions.
    const qreal rowCentre = resolution->mapToScene(QPointF(resolution->width() / 2, 0)).x();
    const qreal valueCentre = value->mapToScene(QPointF(value->width() / 2, 0)).x();
    EXPECT_EQ(valueCentre < rowCentre, arabic) << "value at " << valueCentre << ", row centre " << rowCentre;
    const QString heading = localizedString(QStringLiteral("resolution"));
    // One character from the Arabic Unicode block is enough. This catches a heading that fell back
    // to another language in an Arabic run, and Arabic text in the other runs.
    const bool hasArabicLetters =
        std::any_of(heading.cbegin(), heading.cend(), [](QChar c) { return c.unicode() >= 0x0600 && c.unicode() <= 0x06FF; });
    EXPECT_EQ(hasArabicLetters, arabic) << heading.toStdString();
    // Searches the row's item tree depth first. It is a std::function because the lambda has to
    // call itself by name. Items without a text property read as an empty string.
    const std::function<bool(QQuickItem *)> shows = [&](QQuickItem *item) {
        if (item->property("text").toString() == heading)
            return true;
        const auto children = item->childItems();
        return std::any_of(children.cbegin(), children.cend(), shows);
    };
    EXPECT_TRUE(shows(resolution)) << "the row's title is not the run's language";
    resolution->forceActiveFocus();
    scene->shoot(shotName("settings"));
    QQuickItem *location = scene->item(QStringLiteral("settings.server-location"));
    ASSERT_TRUE(location);
    // Focus scrolls this row into view, so the second picture shows a lower part of the same
    // screen.
    location->forceActiveFocus();
    scene->shoot(shotName("settings-server-location"));
}

TEST_F(SettingsScreenshots, ZonePicker)
{
    if (!test::takesScreenshots())
        GTEST_SKIP() << "taken by the SettingsScreenshots runs on the test display";
    auto scene = show();
    open(*scene, QStringLiteral("settings.server-location"), QStringLiteral("settings.server-location.page"));
    scene->shoot(shotName("server-location"));
    // From here on the item waited for is a row of the next page, so its data has arrived when
    // open() succeeds.
    open(*scene, QStringLiteral("settings.server-location.servers"),
         QStringLiteral("settings.server-location.country.DE"));
    scene->shoot(shotName("server-countries"));
    open(*scene, QStringLiteral("settings.server-location.country.DE"),
         QStringLiteral("settings.server-location.city.DE.Frankfurt"));
    open(*scene, QStringLiteral("settings.server-location.city.DE.Frankfurt"),
         QStringLiteral("settings.server-location.zone.NP-FRK-01"));
    // Every zone's probe has come back.
    ASSERT_TRUE(testing::processEventsUntil(
        [&] {
            // The ping counts as finished once its item has two children and the second one's text
            // no longer starts with an ellipsis (U+2026). The null check covers a row that is not
            // listed yet.
            QQuickItem *ping = scene->item(QStringLiteral("settings.server-location.zone.NP-FRK-04.ping"));
            return ping && ping->childItems().size() == 2
                && !ping->childItems().at(1)->property("text").toString().startsWith(QChar(0x2026));
        },
        std::chrono::seconds(5)));
    scene->shoot(shotName("zone-picker"));

    scene->item(QStringLiteral("settings.server-location.zone.NP-FRK-04"))->forceActiveFocus();
    scene->key(Qt::Key_Return);
    ASSERT_TRUE(scene->waitGone(QStringLiteral("settings.server-location.page")));
    // The zone id in lower case followed by zoneHostSuffix, which also brings the final slash.
    EXPECT_EQ(fixture.viewModel->streamSettings().preferredZoneUrl,
              QStringLiteral("https://np-frk-04.zones.gfn-service.example/"));
    // Back on the main screen the row shows the zone's id, not the stored address.
    EXPECT_EQ(scene->waitFor(QStringLiteral("settings.server-location.value"))->property("text").toString(),
              QStringLiteral("NP-FRK-04"));
}

TEST_F(SettingsScreenshots, NetworkTest)
{
    if (!test::takesScreenshots())
        GTEST_SKIP() << "taken by the SettingsScreenshots runs on the test display";
    // The screen model already exists at this point, so the edit reaches it through the shared
    // view model.
    fixture.edit([](StreamSettings &s) {
        s.serverRoutingMode = ServerRoutingMode::client;
        s.preferredZoneUrl = QStringLiteral("https://np-ams-01.zones.gfn-service.example/");
    });
    auto scene = show();
    open(*scene, QStringLiteral("settings.network-test"), QStringLiteral("cloudNetworkTestView"));
    // The picture has to show results, so it waits until the running indicator is no longer
    // visible.
    ASSERT_TRUE(scene->waitGone(QStringLiteral("testRunning")));
    scene->shoot(shotName("network-test"));
}

} // namespace
} // namespace veltrana
