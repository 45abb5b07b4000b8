#include "EnglishTexts.h"

#include "VeltranaPhone/ui/stream/overlay/QueueAdPlayerModel.h"
#include "VeltranaPhone/ui/stream/overlay/StreamHealthLogSection.h"

#include "QuickItems.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>

#include <gtest/gtest.h>

namespace veltrana {
namespace {

// A player that never plays: these tests look at the layout only.
class SilentBackend : public AdMediaBackend
{
public:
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

std::unique_ptr<QQuickItem> load(QQmlEngine &engine, const QByteArray &qml, const QVariantMap &properties = {})
{
    QQmlComponent component(&engine);
    component.setData("import Veltrana.StreamOverlay\n" + qml, QUrl());
    std::unique_ptr<QQuickItem> item(qobject_cast<QQuickItem *>(component.createWithInitialProperties(properties)));
    EXPECT_TRUE(item) << component.errorString().toStdString();
    return item;
}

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
    SilentBackend *silent = backend.get();
    QueueAdPlayerModel model(std::move(backend));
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
    auto card = load(engine, "QueueAdPlayer { width: 560 }", {{QStringLiteral("model"), QVariant::fromValue(&model)}});
    ASSERT_TRUE(card);
    EXPECT_FALSE(test::quickItem(card.get(), QStringLiteral("adMediaUnavailable"))->isVisible());
    EXPECT_TRUE(test::quickItem(card.get(), QStringLiteral("adMessage"))->isVisible());
    ASSERT_TRUE(test::quickItem(card.get(), QStringLiteral("adPlayPauseButton")));
    ASSERT_TRUE(test::quickItem(card.get(), QStringLiteral("adMuteButton")));
    EXPECT_EQ(silent->sources, (QList<QUrl>{QUrl(QStringLiteral("https://ads.example.test/a.mp4"))}));
    EXPECT_NE(silent->videoOutput, nullptr);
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
    EXPECT_EQ(test::quickItem(section.get(), QStringLiteral("noLogsText"))->isVisible(), !model->hasLogs());
    EXPECT_EQ(test::quickItem(section.get(), QStringLiteral("shareEarlierButton"))->isVisible(), model->hasEarlierLogs());
}

} // namespace
} // namespace veltrana
