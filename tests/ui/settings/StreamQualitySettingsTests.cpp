/*
 * Checks the models behind the stream quality page without loading QML: which options a row
 * offers, why one is locked and what a choice writes. Rows draw on the stored record, the
 * membership and the screen; activating an option changes the record, and other models over the
 * same view model follow it. Tests therefore set the inputs through the fixture, read the options
 * by role and look at the record after a choice. The last test covers the plain functions that
 * make labels from tiers, zones and routing.
 */
#include "SettingsFixture.h"

#include "VeltranaPhone/ui/settings/text/SettingsTexts.h"
#include "VeltranaPhone/ui/settings/stream-quality/StreamQualitySettings.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace veltrana {
namespace {

using Model = SettingOptionsModel;

// Reads an option the way a view does, by index and role, so the tests see what the page would be
// given.
QVariant role(SettingSelection *selection, int row, Model::Role r)
{
    return selection->options()->data(selection->options()->index(row), r);
}

// Values go through toString(), so an option without a reason adds an empty string and a whole
// column can be compared with a list.
QStringList column(SettingSelection *selection, Model::Role r)
{
    QStringList values;
    for (int row = 0; row < selection->options()->rowCount(); ++row)
        values << role(selection, row, r).toString();
    return values;
}

int rowOf(SettingSelection *selection, const QString &suffix)
{
    for (int row = 0; row < selection->options()->rowCount(); ++row) {
        // Matching `.option.` along with the suffix makes it the full last part of the name: "20"
        // can't hit a row that ends in ".option.120". The result is -1 when no row has it.
        if (role(selection, row, Model::IdentifierRole).toString().endsWith(QStringLiteral(".option.") + suffix))
            return row;
    }
    return -1;
}

class StreamQualityTest : public ::testing::Test
{
protected:
    // Builds the model at the first call, so a test can set the screen, the membership and the
    // record beforehand. The screen size comes through a callback that reads the fixture whenever
    // the model asks.
    StreamQualitySettings &quality()
    {
        if (!m_quality)
            m_quality = std::make_unique<StreamQualitySettings>(fixture.viewModel.get(),
                                                                [this] { return fixture.screenSize; },
                                                                QStringLiteral("en-US"));
        return *m_quality;
    }

    test::SettingsFixture fixture;
    // The last member, so it is destroyed first: it was given a bare pointer to the fixture's view
    // model.
    std::unique_ptr<StreamQualitySettings> m_quality;
};

TEST_F(StreamQualityTest, FrameRatesCarryTheReasonOfTheirRestriction)
{
    // 4K is included at 60 fps only, 1080p at three rates and 1440p not at all; the cases below
    // turn on that difference.
    const QList<EntitledResolution> entitled{{1920, 1080, 30}, {1920, 1080, 60}, {1920, 1080, 120}, {3840, 2160, 60}};
    const QString empty;
    struct Case
    {
        const char *name;
        bool member;
        QString resolution;
        qint64 screenRate;
        QStringList rates;
        QStringList reasons;
    } cases[] = {
        {"4K on 60 Hz", true, QStringLiteral("3840x2160"), 60, {"30 fps", "60 fps", "120 fps"},
         {QStringLiteral("30 fps is not included at 3840x2160 with your Ultimate membership. Choose another frame "
                         "rate or resolution, or upgrade your membership."),
          empty,
          QStringLiteral("120 fps is unavailable because this screen is limited to 60 Hz and your Ultimate membership "
                         "does not include it at 3840x2160. Choose an included frame rate or resolution.")}},
        {"1080p on 120 Hz", true, QStringLiteral("1920x1080"), 120, {"30 fps", "60 fps", "120 fps"}, {empty, empty, empty}},
        {"no entitlement at 1440p", true, QStringLiteral("2560x1440"), 60, {"30 fps", "60 fps", "120 fps"},
         {empty, empty,
          QStringLiteral("120 fps requires a 120 Hz display. This screen refreshes at up to 60 Hz.")}},
        {"no membership, 30 Hz screen", false, QStringLiteral("1920x1080"), 30, {"30 fps", "60 fps"},
         {empty, QStringLiteral("60 fps requires a 60 Hz display. This screen refreshes at up to 30 Hz.")}},
    };
    // Two limits act independently. At 4K on 60 Hz, 30 fps fails the membership, 120 fps fails
    // both and gets one text that names both, and 60 fps passes. A resolution the membership
    // doesn't list isn't restricted by it, so at 1440p only the screen counts. Without a
    // membership the list ends at 60 fps.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fixture of its own, so the one without a membership isn't left with
        // that of the case before.
        test::SettingsFixture local;
        local.screenRate = c.screenRate;
        // The tier is given in lower case, with a prefix and blanks around it, yet the reasons
        // have to say "Ultimate".
        if (c.member)
            local.setMembership(QStringLiteral(" gfn_ultimate "), entitled);
        local.edit([&](StreamSettings &s) { s.resolution = c.resolution; });
        StreamQualitySettings settings(local.viewModel.get(), [] { return std::pair{1920, 1080}; },
                                       QStringLiteral("en-US"));
        EXPECT_EQ(column(settings.frameRate(), Model::DisplayTextRole), c.rates);
        EXPECT_EQ(column(settings.frameRate(), Model::ReasonRole), c.reasons);
        // A reason and a lock go together: a row with a text must be unavailable, and a row
        // without one must be free to choose.
        for (int row = 0; row < c.reasons.size(); ++row)
            EXPECT_EQ(role(settings.frameRate(), row, Model::AvailableRole).toBool(), c.reasons[row].isEmpty());
    }
}

TEST_F(StreamQualityTest, TheReasonsFollowAChangeOfResolution)
{
    fixture.setMembership(QStringLiteral("PERFORMANCE"), {{1920, 1080, 60}, {1920, 1080, 120}, {3840, 2160, 60}});
    fixture.screenRate = 120;
    fixture.edit([](StreamSettings &s) { s.resolution = QStringLiteral("1920x1080"); });
    // The row number is used again after the resolution changes. That works because a rate that
    // becomes locked stays in the list at its place.
    const int fast = rowOf(quality().frameRate(), QStringLiteral("120"));
    ASSERT_GE(fast, 0);
    EXPECT_TRUE(role(quality().frameRate(), fast, Model::AvailableRole).toBool());

    // Chosen through the row and not through the fixture, so one row's write has to renew the
    // locks of another.
    quality().resolution()->activate(rowOf(quality().resolution(), QStringLiteral("3840x2160")));
    EXPECT_EQ(fixture.viewModel->streamSettings().resolution, QStringLiteral("3840x2160"));
    EXPECT_EQ(role(quality().frameRate(), fast, Model::ReasonRole).toString(),
              QStringLiteral("120 fps is not included at 3840x2160 with your Performance membership. Choose another "
                             "frame rate or resolution, or upgrade your membership."));
    // A locked rate is never written, however the row is reached.
    EXPECT_FALSE(quality().frameRate()->activate(fast));
    EXPECT_EQ(fixture.viewModel->streamSettings().fps, 60);
}

TEST_F(StreamQualityTest, TheCodecHoldsColourAndChroma)
{
    struct Case
    {
        VideoCodec codec;
        ColorModePreference colour;
        QString description;
        bool warning;
        bool fullChromaAvailable;
        QString chromaShown; // with 4:4:4 stored
    } cases[] = {
        {VideoCodec::automatic, ColorModePreference::automatic,
         QStringLiteral("Uses HDR only when support is known and the full pipeline qualifies."), false, true,
         QStringLiteral("4:4:4")},
        {VideoCodec::h265, ColorModePreference::preferSDR10, QStringLiteral("Uses 10-bit SDR where possible."), false,
         true, QStringLiteral("4:4:4")},
        {VideoCodec::h264, ColorModePreference::forceSDR8,
         QStringLiteral("Uses 8-bit SDR for maximum compatibility."), false, false, QStringLiteral("4:2:0")},
        {VideoCodec::av1, ColorModePreference::preferHDR,
         QStringLiteral("AV1 uses hardware decoding when available, otherwise software. Currently limited to SDR "
                        "8-bit BT.709."),
         true, false, QStringLiteral("4:2:0")},
    };
    fixture.edit([](StreamSettings &s) { s.chromaFormat = ChromaFormat::yuv444; });
    // AV1 is the case where the codec decides the colour text: HDR is preferred, yet the row
    // explains AV1's limit to SDR and marks it as a warning. 4:4:4 is open under automatic and
    // H.265 and locked under the other two.
    for (const Case &c : cases) {
        SCOPED_TRACE(settingCaseName(c.codec).toStdString());
        // One model lives through all the cases, so its texts and locks have to follow edits made
        // to the record from outside.
        fixture.edit([&](StreamSettings &s) {
            s.codec = c.codec;
            s.colorPreference = c.colour;
        });
        EXPECT_EQ(quality().colorMode()->description(), c.description);
        EXPECT_EQ(quality().colorMode()->descriptionIsWarning(), c.warning);
        const int full = rowOf(quality().chromaSampling(), QStringLiteral("4:4:4"));
        EXPECT_EQ(role(quality().chromaSampling(), full, Model::AvailableRole).toBool(), c.fullChromaAvailable);
        EXPECT_EQ(role(quality().chromaSampling(), full, Model::ReasonRole).toString(),
                  c.fullChromaAvailable ? QString()
                                        : QStringLiteral("4:4:4 requires H.265. Select H.265 in Codec settings."));
        EXPECT_EQ(quality().chromaSampling()->valueText(), c.chromaShown);
        // Shown as 4:2:0 under H.264 or AV1, but kept for when the codec can carry it again.
        EXPECT_EQ(fixture.viewModel->streamSettings().chromaFormat, ChromaFormat::yuv444);
    }

    // Choosing 4:2:0 while the codec hides 4:4:4 stores 4:2:0.
    fixture.edit([](StreamSettings &s) { s.codec = VideoCodec::h264; });
    // The locked option is refused. 4:2:0 is what the row already shows, but the record still
    // holds 4:4:4, so the next choice must be measured against the stored value; measured against
    // the shown one, it would be dropped as no change.
    EXPECT_FALSE(quality().chromaSampling()->activate(rowOf(quality().chromaSampling(), QStringLiteral("4:4:4"))));
    EXPECT_TRUE(quality().chromaSampling()->activate(rowOf(quality().chromaSampling(), QStringLiteral("4:2:0"))));
    EXPECT_EQ(fixture.viewModel->streamSettings().chromaFormat, ChromaFormat::yuv420);
}

TEST_F(StreamQualityTest, BitrateStepsWithinItsRange)
{
    // A step is 5000 kbps, held between 15000 and 100000: 97000 rises to 100000, not 102000, and
    // 18000 falls to 15000, not 13000. A stored 10000 lies below the range already, and lowering
    // leaves it there instead of lifting it to 15000. The text drops the fraction, so 15999 reads
    // 15 Mbps.
    struct Case
    {
        int stored;
        bool canLower;
        bool canRaise;
        int lowered;
        int raised;
        QString text;
    } cases[] = {
        {15000, false, true, 15000, 20000, QStringLiteral("15 Mbps")},
        {100000, true, false, 95000, 100000, QStringLiteral("100 Mbps")},
        {97000, true, true, 92000, 100000, QStringLiteral("97 Mbps")},
        {18000, true, true, 15000, 23000, QStringLiteral("18 Mbps")},
        {10000, false, true, 10000, 15000, QStringLiteral("10 Mbps")},
        {15999, true, true, 15000, 20999, QStringLiteral("15 Mbps")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored);
        fixture.edit([&](StreamSettings &s) { s.maxBitrateKbps = c.stored; });
        EXPECT_EQ(quality().bitrateText(), c.text);
        EXPECT_EQ(quality().canLowerBitrate(), c.canLower);
        EXPECT_EQ(quality().canRaiseBitrate(), c.canRaise);
        quality().lowerBitrate();
        EXPECT_EQ(fixture.viewModel->streamSettings().maxBitrateKbps, c.lowered);
        // Stored again so that raising starts from the case's value and not from the lowered one.
        fixture.edit([&](StreamSettings &s) { s.maxBitrateKbps = c.stored; });
        quality().raiseBitrate();
        EXPECT_EQ(fixture.viewModel->streamSettings().maxBitrateKbps, c.raised);
    }
}

TEST_F(StreamQualityTest, ARowChangeReachesTheRecordAndEveryViewOfIt)
{
    // A second model over the same view model stands for another open page. Its screen size of
    // zero plays no part in what is compared here.
    StreamQualitySettings other(fixture.viewModel.get(), [] { return std::pair{0, 0}; }, QStringLiteral("en-US"));
    QSignalSpy recordChanges(fixture.viewModel.get(), &GamesViewModel::streamSettingsChanged);
    QSignalSpy otherRow(other.codec(), &SettingSelection::valueTextChanged);

    ASSERT_TRUE(quality().codec()->activate(rowOf(quality().codec(), QStringLiteral("H265"))));
    EXPECT_EQ(fixture.viewModel->streamSettings().codec, VideoCodec::h265);
    // Exactly one signal for one choice. A model that wrote the record again on hearing of the
    // change would show up here as a second.
    EXPECT_EQ(recordChanges.size(), 1);
    EXPECT_EQ(other.codec()->valueText(), QStringLiteral("H265"));
    EXPECT_EQ(otherRow.size(), 1);

    // Every kind of row writes only its own field.
    const StreamSettings before = fixture.viewModel->streamSettings();
    quality().audioFormat()->activate(rowOf(quality().audioFormat(), QStringLiteral("surround71")));
    quality().keyboardLayout()->activate(rowOf(quality().keyboardLayout(), QStringLiteral("de-CH")));
    quality().gameLanguage()->activate(rowOf(quality().gameLanguage(), QStringLiteral("fr_CA")));
    quality().launchMode()->activate(rowOf(quality().launchMode(), QStringLiteral("default")));
    quality().colorMode()->activate(rowOf(quality().colorMode(), QStringLiteral("preferHDR")));
    other.setAdaptiveFramePacing(true);
    other.setLowLatency(false);
    // The copy taken before these choices gets just the fields they were meant to change.
    // Comparing whole records also catches a row that writes back an old copy and so undoes what
    // another row, or the other model, has stored.
    StreamSettings expected = before;
    expected.audioFormat = AudioFormatPreference::surround71;
    expected.keyboardLayout = QStringLiteral("de-CH");
    expected.gameLanguage = QStringLiteral("fr_CA");
    expected.appLaunchMode = AppLaunchMode::defaultMode;
    expected.colorPreference = ColorModePreference::preferHDR;
    expected.adaptiveFramePacing = true;
    expected.enableL4S = false;
    EXPECT_EQ(fixture.viewModel->streamSettings(), expected);
    // One from the codec, five from the option rows and two from the switches, so no choice goes
    // unannounced or is announced twice.
    EXPECT_EQ(recordChanges.size(), 8);
    // Pacing was set on `other` and both languages on this model, so each is asked for what the
    // other one wrote.
    EXPECT_TRUE(quality().adaptiveFramePacing());
    EXPECT_EQ(other.gameLanguage()->valueText(), QStringLiteral("French (Canada)"));
    EXPECT_EQ(other.keyboardLayout()->valueText(), QStringLiteral("German (Switzerland)"));
}

// The layout the app takes from the desktop's language carries its region ("ar-SA"), which the
// list may lack as such; the row names it all the same, in the display language, and a listed
// choice shows as listed.
TEST_F(StreamQualityTest, TheKeyboardLayoutRowNamesTheStoredLayoutListedOrNot)
{
    const struct
    {
        const char *stored;
        const char *displayLanguage;
        const char *shown;
    } cases[] = {
        {"ar-SA", "en-US", "Arabic (Saudi Arabia)"},
        {"ja-JP", "en-US", "Japanese (Japan)"},
        {"ar-SA", "ar", "العربية (المملكة العربية السعودية)"},
        {"de-CH", "en-US", "German (Switzerland)"},
        {"ar", "en-US", "Arabic"},
    };
    // The display language is an argument of the constructor, so each case builds its own model,
    // after the layout is in the record.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stored);
        StreamSettings settings = fixture.viewModel->streamSettings();
        settings.keyboardLayout = QString::fromLatin1(c.stored);
        fixture.viewModel->setStreamSettings(settings);
        StreamQualitySettings row(fixture.viewModel.get(), [] { return std::pair{0, 0}; },
                                  QString::fromLatin1(c.displayLanguage));
        // The name's language comes from the display and not from the layout: "ar-SA" reads in
        // English on an English display and in Arabic on an Arabic one. The codes are plain ASCII,
        // but these names needn't be, hence fromUtf8().
        EXPECT_EQ(row.keyboardLayout()->valueText(), QString::fromUtf8(c.shown));
    }
    // Chosen again from the list, the row follows.
    ASSERT_TRUE(quality().keyboardLayout()->activate(rowOf(quality().keyboardLayout(), QStringLiteral("ko"))));
    EXPECT_EQ(quality().keyboardLayout()->valueText(), QStringLiteral("Korean"));
}

TEST_F(StreamQualityTest, TheResolutionThatFitsTheScreenIsMarked)
{
    fixture.setMembership(QStringLiteral("ULTIMATE"),
                          {{1280, 720, 60}, {1920, 1080, 60}, {2560, 1440, 60}, {3840, 2160, 60}, {2560, 1080, 60}});
    fixture.screenSize = {2560, 1600};
    // Both sizes 2560 wide fit a 2560x1600 screen, and the larger one gets the mark. The rows
    // don't keep the membership's order: 2560x1080 is listed last there and still comes before
    // 3840x2160.
    EXPECT_EQ(column(quality().resolution(), Model::DisplayTextRole),
              (QStringList{"1280x720", "1920x1080", "2560x1440  \u2014  Best fit", "2560x1080", "3840x2160"}));

    // The best fit is the largest offered size that exceeds the screen on neither side: on
    // 2532x1170, 1920x1080 wins over 1280x720. A screen size of zero, or names that don't hold two
    // numbers, give no best fit at all.
    struct Case
    {
        QStringList offered;
        std::pair<int, int> screen;
        std::optional<QString> best;
    } cases[] = {
        {{"1280x720", "1920x1080"}, {2532, 1170}, QStringLiteral("1920x1080")},
        {{"1920x1080", "3840x2160"}, {1280, 800}, QStringLiteral("1920x1080")}, // all larger: the smallest
        {{"1280x720", "1920x1080"}, {0, 0}, std::nullopt},
        {{"wide", "x"}, {1920, 1080}, std::nullopt},
        {{"1920x1080", "1920x1200"}, {1920, 1200}, QStringLiteral("1920x1200")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(bestFitResolution(c.offered, c.screen), c.best) << c.offered.join(u',').toStdString();
}

TEST(SettingsTexts, MembershipLabelsAndZoneLabels)
{
    const auto tier = [](const char *text) {
        SubscriptionInfo info;
        info.membershipTier = QString::fromUtf8(text);
        return std::optional<SubscriptionInfo>(info);
    };
    // Blanks around the tier, a line break included, are cut off, and its letter case is made
    // regular.
    EXPECT_EQ(membershipTierLabel(tier("  priority \n")), QStringLiteral("Priority"));
    EXPECT_EQ(membershipTierLabel(tier("Founders Edition ")), QStringLiteral("Founders Edition"));
    // A tier that names both levels is shown as the higher one. Further down, a tier of blanks is
    // treated like no membership: both read "Unknown".
    EXPECT_EQ(membershipTierLabel(tier("PERFORMANCE_ULTIMATE")), QStringLiteral("Ultimate"));
    EXPECT_EQ(membershipTierLabel(tier("free")), QStringLiteral("Free"));
    EXPECT_EQ(membershipTierLabel(tier("   ")), QStringLiteral("Unknown"));
    EXPECT_EQ(membershipTierLabel(std::nullopt), QStringLiteral("Unknown"));

    // The label is the first part of the host name in capitals, whether or not a scheme stands
    // before it. No address gives no label, which differs from an empty one.
    EXPECT_EQ(serverZoneLabel(QStringLiteral("https://np-ams-08.zones.example.net/")), QStringLiteral("NP-AMS-08"));
    EXPECT_EQ(serverZoneLabel(QStringLiteral("np-fra-02.somewhere")), QStringLiteral("NP-FRA-02"));
    EXPECT_EQ(serverZoneLabel(std::nullopt), std::nullopt);

    StreamSettings settings;
    EXPECT_EQ(serverRoutingSummary(settings), QStringLiteral("Automatic"));
    // The mode decides which field is read, and a general word stands in while that field is
    // unset. The zone's address is still stored after the switch to region mode, yet the text is
    // "Region" until a region's name is given.
    settings.serverRoutingMode = ServerRoutingMode::client;
    EXPECT_EQ(serverRoutingSummary(settings), QStringLiteral("Servers"));
    settings.preferredZoneUrl = QStringLiteral("https://np-sjc6-04.zones.example.net/");
    EXPECT_EQ(serverRoutingSummary(settings), QStringLiteral("NP-SJC6-04"));
    settings.serverRoutingMode = ServerRoutingMode::region;
    EXPECT_EQ(serverRoutingSummary(settings), QStringLiteral("Region"));
    settings.preferredRegionName = QStringLiteral("EU Central");
    EXPECT_EQ(serverRoutingSummary(settings), QStringLiteral("EU Central"));
}

} // namespace
} // namespace veltrana
