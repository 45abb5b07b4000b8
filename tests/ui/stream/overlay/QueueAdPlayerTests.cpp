/*
 * Checks which advert media the queue player accepts and which playback events it reports. The
 * first tests call the static address rules directly. The fixture drives the model over a scripted
 * backend: a test changes the shared backend state, calls tick() to let the model look at it, and
 * counts the signals that come out. An advert must be set and the model shown before playback can
 * begin.
 */
#include "EnglishTexts.h"

#include "VeltranaPhone/ui/stream/overlay/QueueAdPlayerModel.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <limits>

namespace veltrana {
namespace {

// A player that moves only when the test says.
class FakeAdBackend : public AdMediaBackend
{
public:
    // Shared between the fixture and the backend. The model owns the backend, so this is how a
    // test scripts the player and sees what the model asked of it.
    struct State
    {
        QList<QUrl> sources;
        bool playing = false;
        bool advancing = false;
        bool muted = false;
        float volume = 1;
        double position = 0;
        int clears = 0;
        std::function<void()> end;
    };
    explicit FakeAdBackend(std::shared_ptr<State> state) : m(std::move(state)) {}

    void setSource(const QUrl &url) override { m->sources << url; }
    void clear() override { ++m->clears; }
    void play() override { m->playing = true; }
    void pause() override { m->playing = false; }
    void setMuted(bool muted) override { m->muted = muted; }
    void setVolume(float volume) override { m->volume = volume; }
    double positionSeconds() const override { return m->position; }
    // Needs both flags, so a pause stops the progress even while a test leaves advancing set to
    // true.
    bool isAdvancing() const override { return m->playing && m->advancing; }
    void setEndHandler(std::function<void()> handler) override { m->end = std::move(handler); }
    void setVideoOutput(QObject *) override {}

private:
    std::shared_ptr<State> m;
};

// Puts the address into the media file list, the first place the model looks, and leaves adUrl and
// mediaUrl unset.
SessionAdInfo advert(const QString &id, const QString &url)
{
    SessionAdInfo ad;
    ad.adId = id;
    ad.adMediaFiles = {SessionAdMediaFile{url, QStringLiteral("hd")}};
    return ad;
}

class QueueAdPlayer : public ::testing::Test
{
protected:
    QueueAdPlayer()
    {
        // A spy that failed to connect would count zero for good and let the checks for "no
        // report" pass wrongly.
        for (auto *spy : {&m_started, &m_paused, &m_resumed, &m_finished})
            EXPECT_TRUE(spy->isValid());
    }

    // Sets the position first, then delivers one playback tick by hand, so each step happens at a
    // known time and no test has to wait.
    void tick(double position)
    {
        m_backend->position = position;
        m_model.handlePlaybackTick();
    }
    // Counts in the order started, paused, resumed, finished; {1, 1, 0, 0} means started and
    // paused once each.
    [[nodiscard]] std::vector<int> reports() const
    {
        return {int(m_started.count()), int(m_paused.count()), int(m_resumed.count()), int(m_finished.count())};
    }

    // Members are initialised in this order: the state has to exist before the model's backend
    // takes it, and the model before the spies connect to it.
    std::shared_ptr<FakeAdBackend::State> m_backend = std::make_shared<FakeAdBackend::State>();
    QueueAdPlayerModel m_model{std::make_unique<FakeAdBackend>(m_backend)};
    QSignalSpy m_started{&m_model, &QueueAdPlayerModel::started};
    QSignalSpy m_paused{&m_model, &QueueAdPlayerModel::paused};
    QSignalSpy m_resumed{&m_model, &QueueAdPlayerModel::resumed};
    QSignalSpy m_finished{&m_model, &QueueAdPlayerModel::finished};
};

TEST(QueueAdMediaURL, OnlySecureWebAddressesArePlayed)
{
    const struct { const char *url; bool https; bool withHttp; } cases[] = {
        {"https://ads.example.test/a.mp4", true, true},
        {"HTTPS://ads.example.test/a.mp4", true, true},
        {"http://ads.example.test/a.mp4", false, true},
        {"file:///etc/passwd", false, false},
        {"rtsp://ads.example.test/live", false, false},
        {"data:video/mp4;base64,AAAA", false, false},
        {"https:///no-host.mp4", false, false},
        {"javascript:alert(1)", false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.url);
        const QUrl url(QString::fromLatin1(c.url));
        EXPECT_EQ(QueueAdPlayerModel::isPlayableURL(url, false), c.https);
        EXPECT_EQ(QueueAdPlayerModel::isPlayableURL(url, true), c.withHttp);
    }
}

TEST(QueueAdMediaURL, FirstPlayableCandidateInOrder)
{
    SessionAdInfo ad;
    ad.adId = QStringLiteral("a1");
    // None of these three can be played: a malformed address, a local file and an entry without
    // any address. The search must step over them to adUrl, then to mediaUrl once adUrl is gone,
    // and give nullopt when that is refused too.
    ad.adMediaFiles = {SessionAdMediaFile{QStringLiteral("::not a url"), std::nullopt},
                       SessionAdMediaFile{QStringLiteral("file:///tmp/a.mp4"), std::nullopt},
                       SessionAdMediaFile{std::nullopt, std::nullopt}};
    ad.adUrl = QStringLiteral("https://ads.example.test/page.mp4");
    ad.mediaUrl = QStringLiteral("https://ads.example.test/media.mp4");
    EXPECT_EQ(QueueAdPlayerModel::mediaURL(ad, false), QUrl(QStringLiteral("https://ads.example.test/page.mp4")));
    ad.adUrl.reset();
    EXPECT_EQ(QueueAdPlayerModel::mediaURL(ad, false), QUrl(QStringLiteral("https://ads.example.test/media.mp4")));
    ad.mediaUrl = QStringLiteral("rtsp://ads.example.test/live");
    EXPECT_EQ(QueueAdPlayerModel::mediaURL(ad, false), std::nullopt);
}

TEST_F(QueueAdPlayer, RefusedMediaShowsUnavailableAndNeverReachesThePlayer)
{
    m_model.setAd(advert(QStringLiteral("a1"), QStringLiteral("file:///tmp/advert.mp4")));
    m_model.show();
    EXPECT_FALSE(m_model.mediaAvailable());
    EXPECT_EQ(m_model.unavailableText(), QStringLiteral("Ad media unavailable"));
    EXPECT_TRUE(m_backend->sources.isEmpty());
    EXPECT_FALSE(m_backend->playing);
}

TEST_F(QueueAdPlayer, ReportsStartPauseResumeAndFinishOnceEach)
{
    // The mute choice is kept in the model and must be passed on when the player loads.
    m_model.toggleMute(); // before the advert loads: it starts muted
    m_model.setAd(advert(QStringLiteral("a1"), QStringLiteral("https://ads.example.test/a.mp4")));
    m_model.show();
    ASSERT_EQ(m_backend->sources, (QList<QUrl>{QUrl(QStringLiteral("https://ads.example.test/a.mp4"))}));
    EXPECT_TRUE(m_backend->muted);
    // The fake starts at volume 1, so 0.5 shows that the model set its own volume.
    EXPECT_FLOAT_EQ(m_backend->volume, 0.5f);

    tick(0); // still loading: nothing
    EXPECT_EQ(reports(), (std::vector<int>{0, 0, 0, 0}));
    m_backend->advancing = true;
    // The first tick that sees progress reports the start; the second must not report it again.
    tick(0.25);
    tick(0.5);
    EXPECT_EQ(reports(), (std::vector<int>{1, 0, 0, 0}));
    EXPECT_TRUE(m_model.isPlaying());

    m_model.togglePlayPause();
    // Pausing clears the backend's playing flag, so isAdvancing() is false although advancing is
    // still true. Two ticks in that state give one pause report.
    tick(0.5);
    tick(0.5);
    EXPECT_EQ(reports(), (std::vector<int>{1, 1, 0, 0}));
    m_model.togglePlayPause();
    tick(0.75);
    EXPECT_EQ(reports(), (std::vector<int>{1, 1, 1, 0}));

    // The last position seen before the end supplies the watched time: 4.98 s becomes 4980 ms. The
    // end handler is called twice to show that a repeated end is reported once.
    tick(4.98);
    m_backend->end();
    m_backend->end();
    ASSERT_EQ(m_finished.count(), 1);
    EXPECT_EQ(m_finished[0][0].toString(), QStringLiteral("a1"));
    EXPECT_EQ(m_finished[0][1].toLongLong(), 4980);
    m_backend->advancing = false;
    tick(5);
    EXPECT_EQ(reports(), (std::vector<int>{1, 1, 1, 1})); // no pause after the end
}

TEST_F(QueueAdPlayer, InvalidPositionIsNoProgressAndReturningStartsOver)
{
    m_model.setAd(advert(QStringLiteral("a1"), QStringLiteral("https://ads.example.test/a.mp4")));
    m_model.show();
    m_backend->advancing = true;
    tick(1.5);
    // NaN leaves the 1500 ms from the last good tick in place, while a negative position brings
    // the watched time down to 0.
    tick(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(m_model.watchedTimeMs(), 1500);
    tick(-2);
    EXPECT_EQ(m_model.watchedTimeMs(), 0);

    m_model.hide();
    EXPECT_FALSE(m_model.isLoaded());
    // A lower bound only, since the number of clear() calls is not part of what is checked.
    EXPECT_GE(m_backend->clears, 1);
    m_model.show();
    tick(0.25);
    EXPECT_EQ(m_started.count(), 2); // the stream screen drops the repeated start
    EXPECT_EQ(m_backend->sources.size(), 2);
}

TEST_F(QueueAdPlayer, ANewAdvertStartsOver)
{
    m_model.setAd(advert(QStringLiteral("a1"), QStringLiteral("https://ads.example.test/a.mp4")));
    m_model.show();
    m_backend->advancing = true;
    tick(1);
    // Replaced while shown: the new media loads without another show(), and the next tick with
    // progress reports a start that carries the new id.
    m_model.setAd(advert(QStringLiteral("a2"), QStringLiteral("https://ads.example.test/b.mp4")));
    EXPECT_EQ(m_backend->sources.last(), QUrl(QStringLiteral("https://ads.example.test/b.mp4")));
    tick(0.25);
    ASSERT_EQ(m_started.count(), 2);
    EXPECT_EQ(m_started[1][0].toString(), QStringLiteral("a2"));
}

} // namespace
} // namespace veltrana
