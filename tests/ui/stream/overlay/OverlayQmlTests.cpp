/*
 * Loads the overlay's QML components and checks what they show and how they drive their C++
 * models. The advert tests put a real model over a silent backend and bind it to the card, while
 * the health log tests use the model that the section creates for itself. Most items are built
 * without a window through load() and looked up by object name; the last test opens a real window,
 * because it also judges the painted pixels. Each engine has to outlive the items it created.
 */
#include "EnglishTexts.h"

#include "VeltranaPhone/ui/stream/overlay/QueueAdPlayerModel.h"
#include "VeltranaPhone/ui/stream/overlay/StreamHealthLogSection.h"

#include "QuickItems.h"
#include "tests/support/EventWaiting.h"
#include "tests/support/ThemeColours.h"

#include <QDir>
#include <QFile>
#include <QQmlComponent>
#include <QStandardPaths>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>

#include <gtest/gtest.h>

namespace veltrana {
namespace {

// A player that never plays: these tests look at the layout only.
class SilentBackend : public AdMediaBackend
{
public:
    // Recorded so that a test can tell an address that was refused from one that reached the
    // player.
    void setSource(const QUrl &url) override { sources << url; }
    void clear() override {}
    void play() override {}
    void pause() override {}
    void setMuted(bool) override {}
    void setVolume(float) override {}
    double positionSeconds() const override { return 0; }
    bool isAdvancing() const override { return false; }
    void setEndHandler(std::function<void()>) override {}
    void setVideoOutput(QObject *output) override { videoOutput = output; }

    QList<QUrl> sources;
    QObject *videoOutput = nullptr;
};

// Puts the overlay import in front of the given QML and sets the properties while the item is
// being created, so bindings see the model from the start. The result is null when the QML fails
// to compile or its root is no QQuickItem. The check inside is EXPECT because ASSERT needs a void
// function, so callers must assert the pointer before they use it.
std::unique_ptr<QQuickItem> load(QQmlEngine &engine, const QByteArray &qml, const QVariantMap &properties = {})
{
    QQmlComponent component(&engine);
    component.setData("import Veltrana.StreamOverlay\n" + qml, QUrl());
    std::unique_ptr<QQuickItem> item(qobject_cast<QQuickItem *>(component.createWithInitialProperties(properties)));
    EXPECT_TRUE(item) << component.errorString().toStdString();
    return item;
}

// Fills only adUrl and leaves the list of media files empty, so the model has to take its media
// from that address.
SessionAdInfo advert(const QString &url)
{
    SessionAdInfo ad;
    ad.adId = QStringLiteral("a1");
    ad.adUrl = url;
    return ad;
}

TEST(QueueAdPlayerView, RefusedMediaShowsThePlaceholderAndNoMessageLineWhenEmpty)
{
    QQmlEngine engine;
    auto backend = std::make_unique<SilentBackend>();
    // The model takes ownership of the backend, so this plain pointer is kept for inspection and
    // is valid only while the model lives.
    SilentBackend *silent = backend.get();
    QueueAdPlayerModel model(std::move(backend));
    // A data: address is not playable, so the model has no media to offer and the card falls back
    // to its placeholder.
    model.setAd(advert(QStringLiteral("data:video/mp4;base64,AAAA")));
    auto card = load(engine, "QueueAdPlayer {}", {{QStringLiteral("model"), QVariant::fromValue(&model)}});
    ASSERT_TRUE(card);
    EXPECT_TRUE(test::quickItem(card.get(), QStringLiteral("adMediaUnavailable"))->isVisible());
    EXPECT_FALSE(test::quickItem(card.get(), QStringLiteral("adMessage"))->isVisible());
    EXPECT_TRUE(silent->sources.isEmpty());
}

TEST(QueueAdPlayerView, PlayableMediaLoadsIntoTheVideoOutputWithItsControls)
{
    QQmlEngine engine;
    auto backend = std::make_unique<SilentBackend>();
    SilentBackend *silent = backend.get();
    QueueAdPlayerModel model(std::move(backend));
    model.setAd(advert(QStringLiteral("https://ads.example.test/a.mp4")));
    model.setMessage(QStringLiteral("Your place is held while the advert plays."));
    // The card is declared after the model and is therefore destroyed first, so its bindings never
    // outlive the model they read.
    auto card = load(engine, "QueueAdPlayer { width: 560 }", {{QStringLiteral("model"), QVariant::fromValue(&model)}});
    ASSERT_TRUE(card);
    EXPECT_FALSE(test::quickItem(card.get(), QStringLiteral("adMediaUnavailable"))->isVisible());
    EXPECT_TRUE(test::quickItem(card.get(), QStringLiteral("adMessage"))->isVisible());
    ASSERT_TRUE(test::quickItem(card.get(), QStringLiteral("adPlayPauseButton")));
    ASSERT_TRUE(test::quickItem(card.get(), QStringLiteral("adMuteButton")));
    // Exactly one entry: the advert must be loaded once, not again when the message or the video
    // output is set.
    EXPECT_EQ(silent->sources, (QList<QUrl>{QUrl(QStringLiteral("https://ads.example.test/a.mp4"))}));
    EXPECT_NE(silent->videoOutput, nullptr);
    // Emits the button's signal by name, which runs the QML handler without a window or a mouse
    // event. The model's mute state then shows that the button is wired to it.
    QMetaObject::invokeMethod(test::quickItem(card.get(), QStringLiteral("adMuteButton")), "clicked");
    EXPECT_TRUE(model.isMuted());
    card.reset(); // leaving the view tears playback down
    EXPECT_FALSE(model.isLoaded());
}

TEST(StreamHealthLogSettingsView, LoadsAndReadsTheLogsWhenShown)
{
    QQmlEngine engine;
    auto section = load(engine, "StreamHealthLogSettings {}");
    ASSERT_TRUE(section);
    auto *model = section->property("model").value<StreamHealthLogSection *>();
    ASSERT_TRUE(model);
    // The cache folder may already hold logs, so the expected visibility comes from the model and
    // not from a fixed value.
    EXPECT_EQ(test::quickItem(section.get(), QStringLiteral("noLogsText"))->isVisible(), !model->hasLogs());
    EXPECT_EQ(test::quickItem(section.get(), QStringLiteral("shareEarlierButton"))->isVisible(), model->hasEarlierLogs());
}

// The settings tab is kept: a log that a stream wrote while the section was out of sight is
// offered once it shows again.
TEST(StreamHealthLogSettingsView, ReadsTheLogsAgainEachTimeItShows)
{
    QQmlEngine engine;
    // The section sits inside a plain Item so that hiding the root hides it through its parent, as
    // a tab would. The alias makes the inner section reachable from C++.
    auto root = load(engine, "import QtQuick\nItem { property alias section: logs; StreamHealthLogSettings { id: logs } }");
    ASSERT_TRUE(root);
    auto *model = root->property("section").value<QQuickItem *>()->property("model").value<StreamHealthLogSection *>();
    ASSERT_TRUE(model);

    root->setVisible(false); // another tab, then a stream
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/StreamHealth");
    ASSERT_TRUE(QDir().mkpath(folder));
    // The process id keeps test processes that run at the same time from sharing one file.
    const QString path = folder + QStringLiteral("/stream-health_%1.csv").arg(QCoreApplication::applicationPid());
    QFile log(path);
    ASSERT_TRUE(log.open(QIODevice::WriteOnly));
    log.write("time,fps\n");
    // A date one day ahead places this log before those written today, which the check on first()
    // relies on. setFileTime works only while the file is open, so it comes before close().
    log.setFileTime(QDateTime::currentDateTime().addDays(1), QFileDevice::FileModificationTime); // the newest
    log.close();
    EXPECT_FALSE(model->files().contains(QUrl::fromLocalFile(path))) << "read only when shown";

    // Nothing here asks the model to refresh; becoming visible has to trigger the new read.
    root->setVisible(true);
    ASSERT_TRUE(model->hasLogs());
    EXPECT_EQ(model->files().first(), QUrl::fromLocalFile(path));
    EXPECT_TRUE(test::quickItem(root.get(), QStringLiteral("shareLatestButton"))->isVisible());
    QFile::remove(path);
}

// In the settings the section lies on the theme's dark page: its texts must be light there.
TEST(StreamHealthLogSettingsView, ReadsLightOnTheThemesPage)
{
    QQuickView view;
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    // Built on the view's own engine, because the root is handed to that view afterwards and both
    // must belong to the same engine.
    QQmlComponent component(view.engine());
    component.setData("import QtQuick\nimport Veltrana.Theme\nimport Veltrana.StreamOverlay\n"
                      "Rectangle { width: 480; height: 240; color: Theme.background\n"
                      "  StreamHealthLogSettings { x: 16; y: 16; width: 448 } }",
                      QUrl(QStringLiteral("file:///veltrana-test/HealthLogPage.qml")));
    auto *root = qobject_cast<QQuickItem *>(component.create());
    ASSERT_TRUE(root) << component.errorString().toStdString();
    view.setContent(QUrl(), &component, root);
    view.resize(480, 240);
    view.show();
    // A window that is not exposed may have nothing painted to grab. The wait is limited to five
    // seconds, and the extra 50 ms of events leave time for a frame to be drawn.
    ASSERT_TRUE(testing::processEventsUntil([&] { return view.isExposed(); }, std::chrono::seconds(5)));
    testing::processEventsFor(std::chrono::milliseconds(50));
    const QImage shot = view.grabWindow();
    // Saved before the checks, so a failing run still leaves a picture to look at.
    testing::saveShot(shot, QStringLiteral(QT_TESTCASE_BUILDDIR "/screenshots"), QStringLiteral("stream-health-log-section"));

    const QColor primaryText = testing::themeColour(*view.engine(), QStringLiteral("primaryText"));
    QQuickItem *title = test::quickItem(root, QStringLiteral("streamHealthLogTitle"));
    ASSERT_TRUE(title);
    EXPECT_EQ(title->property("color").value<QColor>(), primaryText);
    // Drawn: some of the title's pixels are the text's white, none would be with dark text.
    EXPECT_GT(testing::shareOf(shot, *title, primaryText, 40), 0.02);
    // These colours are read as properties, not pixels, so the check also covers a label that is
    // hidden at the moment.
    for (const char *name : {"noLogsText", "latestLogText"}) {
        QQuickItem *label = test::quickItem(root, QString::fromLatin1(name));
        ASSERT_TRUE(label) << name;
        EXPECT_EQ(label->property("color").value<QColor>(), primaryText) << name;
    }
    for (const char *name : {"shareLatestButton", "shareEarlierButton"}) {
        QQuickItem *button = test::quickItem(root, QString::fromLatin1(name));
        ASSERT_TRUE(button) << name;
        // The palette is an object of its own, so its colours are read through a second property
        // lookup.
        auto *palette = button->property("palette").value<QObject *>();
        ASSERT_TRUE(palette) << name;
        EXPECT_EQ(palette->property("buttonText").value<QColor>(), primaryText) << name;
        // Light button text is readable only on a dark button, so the fill is checked as well: its
        // luminance must stay below a quarter.
        EXPECT_LT(testing::luminance(palette->property("button").value<QColor>()), 0.25) << name;
    }
}

} // namespace
} // namespace veltrana
