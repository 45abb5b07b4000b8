/*
 * Pins how stream settings survive storage: what a missing, damaged or older record decodes to,
 * and the exact text that is written. Decoding treats bad input in three ways: numbers are pulled
 * into range, some fields fall back to a default, and wrong types elsewhere fail the whole record.
 * Fields that depend on each other, the routing mode and the text-input chord, are repaired after
 * that, against the values beside them. normalized() applies the same repairs to a record in
 * memory and also switches diagnostics off.
 */
#include "VeltranaPhone/core/Errors.h"
#include "VeltranaPhone/core/Json.h"
#include "VeltranaPhone/core/JsonWriter.h"
#include "VeltranaPhone/localization/Localization.h"
#include "VeltranaPhone/model/StreamSettings.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

using namespace veltrana;

namespace {

using Button = ControllerSequenceButton;

// Goes through the JSON parser like stored data, so a malformed literal in a test throws here as
// well.
StreamSettings decode(const char *jsonText)
{
    return StreamSettings::fromJson(json::parseObject(QByteArray(jsonText), QStringLiteral("test")));
}

QByteArray encoded(const StreamSettings &settings)
{
    return json::writeJson(settings.toJson()).value();
}

} // namespace

TEST(StreamSettingsDecoding, EmptyObjectGivesTheDefaults)
{
    const StreamSettings decoded = decode("{}");
    EXPECT_EQ(decoded, StreamSettings());
    EXPECT_EQ(decoded.resolution, "1920x1080");
    EXPECT_EQ(decoded.keyboardLayout, defaultKeyboardLayout());
    // These two buttons are the default chord, which the repair tests below expect whenever a
    // stored chord is rejected.
    EXPECT_EQ(decoded.textInputTriggerSequence.buttons, (QList<Button>{Button::buttonY, Button::options}));
    EXPECT_EQ(decoded.appLaunchMode, AppLaunchMode::bigPicture);
    // An empty object is a valid record, but an array or a number in its place is an error, not a
    // set of defaults.
    EXPECT_THROW((void)StreamSettings::fromJson(QJsonValue(QJsonArray())), JSONDecodeError);
    EXPECT_THROW((void)StreamSettings::fromJson(QJsonValue(3)), JSONDecodeError);
}

TEST(StreamSettingsDecoding, NullReadsAsAbsent)
{
    const StreamSettings decoded = decode(R"({"fps":null,"codec":null,"colorPreference":null,
        "chromaFormat":null,"textInputTriggerSequence":null,"statsMode":null,"preferredZoneUrl":null,
        "serverRoutingMode":null,"defaultRemoteInputMode":null,"rumbleIntensity":null})");
    EXPECT_EQ(decoded, StreamSettings());
}

// The upper and lower ends are tested just outside and on the limit, so a change to a range needs
// its rows changed too. fps has no clamp at 240. 5000000000 does not fit in 32 bits and must still
// come out as 100000. Too low a bitrate is not clamped but replaced, as the next test shows.
TEST(StreamSettingsDecoding, ClampsNumbersToTheirRanges)
{
    const struct
    {
        const char *json;
        // Returning double lets one table hold both whole and fractional fields; the integers used
        // here convert exactly.
        std::function<double(const StreamSettings &)> field;
        double expected;
    } cases[] = {
        {R"({"maxBitrateKbps":250000})", [](auto &s) { return s.maxBitrateKbps; }, 100000},
        {R"({"maxBitrateKbps":100000})", [](auto &s) { return s.maxBitrateKbps; }, 100000},
        {R"({"maxBitrateKbps":15000})", [](auto &s) { return s.maxBitrateKbps; }, 15000},
        {R"({"maxBitrateKbps":5000000000})", [](auto &s) { return s.maxBitrateKbps; }, 100000},
        {R"({"fps":240})", [](auto &s) { return s.fps; }, 240},
        {R"({"rumbleIntensity":3.5})", [](auto &s) { return s.rumbleIntensity; }, 2.0},
        {R"({"rumbleIntensity":-1})", [](auto &s) { return s.rumbleIntensity; }, 0.0},
        {R"({"rumbleIntensity":0.4})", [](auto &s) { return s.rumbleIntensity; }, 0.4},
        {R"({"controllerDeadzone":0.5})", [](auto &s) { return s.controllerDeadzone; }, 0.3},
        {R"({"controllerDeadzone":-0.1})", [](auto &s) { return s.controllerDeadzone; }, 0.0},
        {R"({"controllerDeadzone":0.3})", [](auto &s) { return s.controllerDeadzone; }, 0.3},
        {R"({"textInputTriggerDelayMs":10})", [](auto &s) { return s.textInputTriggerDelayMs; }, 50},
        {R"({"textInputTriggerDelayMs":5000})", [](auto &s) { return s.textInputTriggerDelayMs; }, 1500},
        {R"({"textInputTriggerDelayMs":50})", [](auto &s) { return s.textInputTriggerDelayMs; }, 50},
        {R"({"sessionEndWarningMinutes":0})", [](auto &s) { return s.sessionEndWarningMinutes; }, 1},
        {R"({"sessionEndWarningMinutes":90})", [](auto &s) { return s.sessionEndWarningMinutes; }, 60},
        {R"({"sessionEndWarningMinutes":60})", [](auto &s) { return s.sessionEndWarningMinutes; }, 60},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_DOUBLE_EQ(c.field(decode(c.json)), c.expected);
    }
}

// Damaged storage must not put a bitrate ceiling below the request's minimum, or a resolution the
// request cannot split, into the next session request.
TEST(StreamSettingsDecoding, DamagedBitrateAndResolutionFallBackToTheirDefaults)
{
    // Anything under 5000 gives the default of 100000, not the nearest allowed value: 4999 jumps
    // to 100000 while 5000 is kept.
    const struct
    {
        const char *json;
        int bitrate;
    } bitrates[] = {
        {R"({"maxBitrateKbps":-5})", 100000}, {R"({"maxBitrateKbps":0})", 100000},
        {R"({"maxBitrateKbps":4999})", 100000}, {R"({"maxBitrateKbps":5000})", 5000},
    };
    for (const auto &c : bitrates) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(decode(c.json).maxBitrateKbps, c.bitrate);
    }

    // Only two positive whole numbers joined by a lower-case x are accepted. A capital X, a
    // leading space, a missing side, a zero or a third part sends the whole text back to
    // 1920x1080; no half of it is saved.
    const struct
    {
        const char *stored;
        const char *decoded;
    } resolutions[] = {
        {"2560x1440", "2560x1440"}, {"1280x720", "1280x720"},   {"3840x2160", "3840x2160"},
        {"1280X720", "1920x1080"},  {"2560", "1920x1080"},      {"x1080", "1920x1080"},
        {"", "1920x1080"},          {"widexhigh", "1920x1080"}, {" 1920x1080", "1920x1080"},
        {"0x0", "1920x1080"},       {"-1x720", "1920x1080"},    {"1920x1080x2", "1920x1080"},
    };
    for (const auto &c : resolutions) {
        SCOPED_TRACE(c.stored);
        // The text is pasted in unescaped, so a row must not contain quotes or backslashes.
        const QByteArray text = QByteArray(R"({"resolution":")") + c.stored + "\"}";
        EXPECT_EQ(decode(text.constData()).resolution, QString::fromUtf8(c.decoded));
    }
}

TEST(StreamSettingsDecoding, ColourPreferenceFallsBackToTheLegacyColourQuality)
{
    // colorQuality is read only when colorPreference is absent or null. That is why "nonsense"
    // does no harm beside a valid preference, while an unknown colorQuality on its own fails the
    // record in a later test.
    const struct
    {
        const char *json;
        ColorModePreference expected;
    } cases[] = {
        {R"({"colorQuality":"HDR10bit"})", ColorModePreference::preferHDR},
        {R"({"colorQuality":"SDR10bit"})", ColorModePreference::preferSDR10},
        {R"({"colorQuality":"SDR8bit"})", ColorModePreference::forceSDR8},
        {R"({"colorPreference":null,"colorQuality":"SDR8bit"})", ColorModePreference::forceSDR8},
        {R"({"colorPreference":"preferSDR10","colorQuality":"HDR10bit"})",
         ColorModePreference::preferSDR10},
        {R"({"colorPreference":"forceSDR8","colorQuality":"nonsense"})", ColorModePreference::forceSDR8},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(decode(c.json).colorPreference, c.expected);
    }
    // The older key is read but not written, so saving a decoded record moves it to
    // colorPreference.
    EXPECT_FALSE(StreamSettings().toJson().contains(QStringLiteral("colorQuality")));
}

TEST(StreamSettingsDecoding, ChromaIs420OnlyForItsOwnText)
{
    // Here a value that is present but not exactly "4:2:0" means 4:4:4, even a number or an
    // object, and none of them fails the record. Only a missing or null key gives the 4:2:0
    // default.
    const struct
    {
        const char *json;
        ChromaFormat expected;
    } cases[] = {
        {R"({"chromaFormat":"4:2:0"})", ChromaFormat::yuv420}, {"{}", ChromaFormat::yuv420},
        {R"({"chromaFormat":"4:4:4"})", ChromaFormat::yuv444},
        {R"({"chromaFormat":"yuv420"})", ChromaFormat::yuv444},
        {R"({"chromaFormat":7})", ChromaFormat::yuv444},
        {R"({"chromaFormat":{"a":1}})", ChromaFormat::yuv444},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(decode(c.json).chromaFormat, c.expected);
    }
}

TEST(StreamSettingsDecoding, RoutingModeIsDerivedAndRepairedAgainstItsPreferredFields)
{
    // With no stored mode, a zone address gives client and its absence serverAuto. A stored mode
    // is kept only if its own field is there: region needs the address, and a region name alone
    // drops it to serverAuto. An unreadable mode becomes serverAuto without looking at the zone,
    // so it is not treated like a missing one.
    const struct
    {
        const char *json;
        ServerRoutingMode expected;
    } cases[] = {
        {R"({"preferredZoneUrl":"https://z1"})", ServerRoutingMode::client},
        {"{}", ServerRoutingMode::serverAuto},
        {R"({"serverRoutingMode":"clientAuto"})", ServerRoutingMode::serverAuto},
        {R"({"serverRoutingMode":"clientAuto","preferredZoneUrl":"https://z1"})",
         ServerRoutingMode::client},
        {R"({"serverRoutingMode":"region","preferredRegionName":"EU West"})",
         ServerRoutingMode::serverAuto},
        {R"({"serverRoutingMode":"region","preferredRegionAddress":"10.0.0.1"})",
         ServerRoutingMode::region},
        {R"({"serverRoutingMode":"serverAuto","preferredZoneUrl":"https://z1"})",
         ServerRoutingMode::serverAuto},
        {R"({"serverRoutingMode":"somewhere","preferredZoneUrl":"https://z1"})",
         ServerRoutingMode::serverAuto},
        {R"({"serverRoutingMode":5,"preferredZoneUrl":"https://z1"})", ServerRoutingMode::serverAuto},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(decode(c.json).serverRoutingMode, c.expected);
    }
}

TEST(StreamSettingsDecoding, StatisticsModeMapsLegacyTextsAndNeverFails)
{
    // "diagnostic" is an older text that now means two fields: standard mode with diagnostics on,
    // overriding a stored false. "hud", unknown texts and wrong types all become off, so this
    // field alone cannot fail a record.
    const struct
    {
        const char *json;
        StreamStatsMode mode;
        bool diagnostics;
    } cases[] = {
        {R"({"statsMode":"compact"})", StreamStatsMode::compact, false},
        {R"({"statsMode":"standard","diagnosticsEnabled":true})", StreamStatsMode::standard, true},
        {R"({"statsMode":"hud"})", StreamStatsMode::off, false},
        {R"({"statsMode":"diagnostic","diagnosticsEnabled":false})", StreamStatsMode::standard, true},
        {R"({"statsMode":"diagnostic"})", StreamStatsMode::standard, true},
        {R"({"statsMode":"verbose"})", StreamStatsMode::off, false},
        {R"({"statsMode":3})", StreamStatsMode::off, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.json);
        const StreamSettings s = decode(c.json);
        EXPECT_EQ(s.statsMode, c.mode);
        EXPECT_EQ(s.diagnosticsEnabled, c.diagnostics);
    }
}

// Unlike the statistics mode, an unknown input mode is an error, and its reason quotes the stored
// text.
TEST(StreamSettingsDecoding, RemoteInputModeReadsTheLegacyMouseAndNamesAnUnknownOne)
{
    EXPECT_EQ(decode(R"({"defaultRemoteInputMode":"mouse"})").defaultRemoteInputMode,
              RemoteInputMode::gamepadMouse);
    EXPECT_EQ(decode(R"({"defaultRemoteInputMode":"dualsense"})").defaultRemoteInputMode,
              RemoteInputMode::dualsense);
    try {
        (void)decode(R"({"defaultRemoteInputMode":"joystick"})");
        // Without this, a decode that quietly accepted the unknown mode would let the test pass.
        FAIL() << "an unknown input mode must fail the record";
    } catch (const JSONDecodeError &error) {
        EXPECT_EQ(error.reason(), "Unknown remote input mode: joystick");
    }
}

TEST(StreamSettingsDecoding, WrongTypesAndUnknownRawValuesFailTheWholeRecord)
{
    // One bad field is enough to reject the record, with no fallback to defaults. Enumerated texts
    // must match exactly, case included: "h264" fails where "H264" is accepted, and "Start" fails
    // because the stored text also carries its symbol. Booleans do not accept 1, and fps does not
    // accept 60.5.
    const char *cases[] = {
        R"({"fps":"60"})",
        R"({"fps":60.5})",
        R"({"resolution":1920})",
        R"({"maxBitrateKbps":"fast"})",
        R"({"enableL4S":1})",
        R"({"rumbleIntensity":"1.0"})",
        R"({"keyboardLayout":false})",
        R"({"preferredZoneUrl":7})",
        R"({"codec":"h264"})",
        R"({"colorPreference":"HDR"})",
        R"({"colorQuality":"HDR12bit"})",
        R"({"overlayTriggerButton":"Start"})",
        R"({"appLaunchMode":"desktop"})",
        R"({"audioFormat":"surround91"})",
        R"({"defaultRemoteInputMode":1})",
        R"({"diagnosticsEnabled":"yes"})",
    };
    for (const char *c : cases) {
        SCOPED_TRACE(c);
        EXPECT_THROW((void)decode(c), JSONDecodeError);
    }
    EXPECT_EQ(decode(R"({"codec":"H264"})").codec, VideoCodec::h264);
    // The j delimiter is needed because the text itself contains a closing bracket followed by a
    // quote, which would end a plain raw string.
    EXPECT_EQ(decode(R"j({"overlayTriggerButton":"Options/Back (⊟)"})j").overlayTriggerButton,
              OverlayTriggerButton::options);
    // The legacy diagnostic mode forces the switch on whatever is stored under it.
    EXPECT_TRUE(decode(R"({"statsMode":"diagnostic","diagnosticsEnabled":"yes"})").diagnosticsEnabled);
}

TEST(StreamSettingsDecoding, StoredChordIsRepairedOrReplacedByTheDefault)
{
    const QList<Button> defaultChord{Button::buttonY, Button::options};
    // A chord is first stripped of duplicates and put in a fixed button order, then validated. So
    // rightShoulder, dpadUp becomes dpadUp, rightShoulder. If it still breaks a rule the default
    // replaces it whole: five buttons are not cut to four, and an unknown "turbo" is not just
    // dropped from the pair. Lone menu clashes with the default overlay button and lone options
    // with the Steam gesture, which is why options is kept once that gesture is off. Malformed
    // chords do not fail the record.
    const struct
    {
        const char *json;
        QList<Button> expected;
    } cases[] = {
        {R"({"textInputTriggerSequence":{"buttons":["options","buttonY","options"]}})", defaultChord},
        {R"({"textInputTriggerSequence":{"buttons":["rightShoulder","dpadUp"]}})",
         {Button::dpadUp, Button::rightShoulder}},
        {R"({"textInputTriggerSequence":{"buttons":["menu"]}})", defaultChord},
        {R"({"textInputTriggerSequence":{"buttons":["options"]}})", defaultChord},
        {R"({"enableSteamOverlayGesture":false,"textInputTriggerSequence":{"buttons":["options"]}})",
         {Button::options}},
        {R"({"textInputTriggerSequence":{"buttons":["buttonA","buttonB","buttonX","dpadUp","dpadDown"]}})",
         defaultChord},
        {R"({"textInputTriggerSequence":{"buttons":["buttonA","buttonB","buttonX","dpadUp"]}})",
         {Button::dpadUp, Button::buttonA, Button::buttonB, Button::buttonX}},
        {R"({"textInputTriggerSequence":{"buttons":["buttonA","turbo"]}})", defaultChord},
        {R"({"textInputTriggerSequence":{"buttons":[]}})", defaultChord},
        {R"({"textInputTriggerSequence":{}})", defaultChord},
        {R"({"textInputTriggerSequence":["buttonA","buttonB"]})", defaultChord},
        {R"({"textInputTriggerSequence":"buttonA"})", defaultChord},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(decode(c.json).textInputTriggerSequence.buttons, c.expected);
    }
}

TEST(StreamSettingsChord, ChangingTheOverlayButtonOrSteamGestureRepairsTheChord)
{
    // Plain assignments leave the chord alone, so repairTextInputTriggerSequence() must be called
    // after any of these fields changes.
    StreamSettings s;
    s.enableSteamOverlayGesture = false;
    s.overlayTriggerButton = OverlayTriggerButton::options;
    s.textInputTriggerSequence = ControllerButtonSequence{{Button::menu}};
    s.repairTextInputTriggerSequence();
    EXPECT_EQ(s.textInputTriggerSequence.buttons, QList<Button>{Button::menu});

    // The chord has not changed, but moving the overlay to start makes the lone menu button clash
    // with it.
    s.overlayTriggerButton = OverlayTriggerButton::start;
    s.repairTextInputTriggerSequence();
    EXPECT_EQ(s.textInputTriggerSequence, ControllerButtonSequence::defaultChord());

    s.textInputTriggerSequence = ControllerButtonSequence{{Button::options}};
    s.repairTextInputTriggerSequence();
    EXPECT_EQ(s.textInputTriggerSequence.buttons, QList<Button>{Button::options});
    // The same options chord that was just kept is now replaced, only because the gesture was
    // switched on.
    s.enableSteamOverlayGesture = true;
    s.repairTextInputTriggerSequence();
    EXPECT_EQ(s.textInputTriggerSequence, ControllerButtonSequence::defaultChord());
}

TEST(StreamSettingsChord, ValidationReportsTheFirstProblemInOrder)
{
    using Error = ButtonSequenceValidationError;
    // The checks run in the order empty, too long, overlay clash, Steam clash, and the first hit
    // is reported. Lone options with the overlay on options and Steam on breaks two rules but
    // reports the overlay. Both clashes concern single buttons: menu and options together pass.
    // Four buttons are allowed and five are not.
    const struct
    {
        QList<Button> buttons;
        OverlayTriggerButton trigger;
        bool steam;
        std::optional<Error> expected;
    } cases[] = {
        {{}, OverlayTriggerButton::start, true, Error::empty},
        {{Button::buttonA, Button::buttonB, Button::buttonX, Button::buttonY, Button::menu},
         OverlayTriggerButton::start, true, Error::tooManyButtons},
        {{Button::buttonA, Button::buttonB, Button::buttonX, Button::buttonY},
         OverlayTriggerButton::start, true, std::nullopt},
        {{Button::menu}, OverlayTriggerButton::start, false, Error::conflictsWithOverlayTrigger},
        {{Button::options}, OverlayTriggerButton::options, true, Error::conflictsWithOverlayTrigger},
        {{Button::options}, OverlayTriggerButton::start, true, Error::conflictsWithSteamOverlay},
        {{Button::menu}, OverlayTriggerButton::options, true, Error::conflictsWithSteamOverlay},
        {{Button::menu}, OverlayTriggerButton::options, false, std::nullopt},
        {{Button::menu, Button::options}, OverlayTriggerButton::start, true, std::nullopt},
        {{Button::buttonA}, OverlayTriggerButton::start, true, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.buttons.size()));
        EXPECT_EQ(ControllerButtonSequence{c.buttons}.validationError(c.trigger, c.steam), c.expected);
    }
    EXPECT_EQ(textKey(Error::tooManyButtons), "button_sequence_too_long");
    EXPECT_EQ(textKey(Error::conflictsWithSteamOverlay), "button_sequence_conflicts_steam");
}

TEST(StreamSettingsChord, LabelJoinsTheButtonTextsAndNamesAnEmptyChord)
{
    const ControllerButtonSequence chord = ControllerButtonSequence::defaultChord();
    EXPECT_EQ(chord.localizedLabel(), localizedString(QStringLiteral("y")) + " + "
                                          + localizedString(QStringLiteral("options/view_(⊟)")));
    // A default-constructed sequence has no buttons, unlike defaultChord(), and is labelled as not
    // set instead of giving an empty text.
    EXPECT_EQ(ControllerButtonSequence().localizedLabel(), localizedString(QStringLiteral("not_set")));
}

TEST(StreamSettingsEncoding, WritesEveryFieldUnderItsNameAndLeavesOutAbsentTexts)
{
    StreamSettings s;
    // The default layout is worked out at run time, so it is fixed here to keep the expected bytes
    // the same on each machine.
    s.keyboardLayout = QStringLiteral("en-US");
    // The three preferred zone and region texts are unset and so have no key, while the other
    // fields are written even at their defaults. Keys are in alphabetical order, and a whole
    // number such as rumbleIntensity 1.0 is written as 1. Changing a default or a stored name
    // breaks this comparison.
    EXPECT_EQ(QString::fromUtf8(encoded(s)),
              QString::fromUtf8(
              R"({"adaptiveFramePacing":false,"appLaunchMode":"bigPicture","audioFormat":"automatic",)"
              R"("chromaFormat":"4:2:0","codec":"automatic","colorPreference":"automatic",)"
              R"("controllerDeadzone":0.15,"defaultRemoteInputMode":"gamepad","diagnosticsEnabled":false,)"
              R"("enableL4S":true,"enableRtcEventLog":false,"enableSteamOverlayGesture":true,)"
              R"("fps":60,"gameLanguage":"automatic","keyboardLayout":"en-US","maxBitrateKbps":100000,)"
              R"j("micEnabled":false,"overlayTriggerButton":"Start (≡)","persistInGameSettings":true,)j"
              R"("resolution":"1920x1080","rumbleEnabled":true,"rumbleIntensity":1,)"
              R"("serverRoutingMode":"serverAuto","sessionEndWarningMinutes":15,"statsMode":"off",)"
              R"("textInputTriggerDelayMs":150,"textInputTriggerSequence":{"buttons":["buttonY","options"]}})"));
}

TEST(StreamSettingsEncoding, SaneRecordRoundTripsEqual)
{
    // The values must already satisfy the decoding rules, or a repair would change them and
    // equality would fail: numbers are in range, the region mode has its address, and the chord is
    // in fixed order and clashes with nothing. Apart from the layout, they also differ from the
    // defaults, so a field lost on the way is noticed.
    StreamSettings s;
    s.resolution = QStringLiteral("2560x1440");
    s.fps = 120;
    s.maxBitrateKbps = 75000;
    s.codec = VideoCodec::av1;
    s.colorPreference = ColorModePreference::preferHDR;
    s.chromaFormat = ChromaFormat::yuv444;
    s.keyboardLayout = QStringLiteral("de-DE");
    s.gameLanguage = QStringLiteral("de_DE");
    s.enableL4S = false;
    s.adaptiveFramePacing = true;
    s.micEnabled = true;
    s.rumbleEnabled = false;
    s.rumbleIntensity = 0.75;
    s.controllerDeadzone = 0.05;
    s.overlayTriggerButton = OverlayTriggerButton::options;
    s.textInputTriggerSequence = ControllerButtonSequence{{Button::dpadLeft, Button::leftThumbstick}};
    s.textInputTriggerDelayMs = 400;
    s.defaultRemoteInputMode = RemoteInputMode::gamepadMouse;
    s.serverRoutingMode = ServerRoutingMode::region;
    s.preferredZoneUrl = QStringLiteral("https://np-ams-06.session.gfn-service.example");
    s.preferredRegionName = QStringLiteral("Europe West");
    s.preferredRegionAddress = QStringLiteral("https://eu-west.example");
    s.enableSteamOverlayGesture = false;
    s.statsMode = StreamStatsMode::compact;
    s.diagnosticsEnabled = true;
    s.enableRtcEventLog = true;
    s.appLaunchMode = AppLaunchMode::defaultMode;
    s.persistInGameSettings = false;
    s.sessionEndWarningMinutes = 30;
    s.audioFormat = AudioFormatPreference::surround71;

    const QByteArray bytes = encoded(s);
    // The stored texts differ from the enumerator names here: defaultMode is written as "default",
    // and the overlay button with its symbol.
    EXPECT_TRUE(bytes.contains(R"("appLaunchMode":"default")"));
    EXPECT_TRUE(bytes.contains(R"("serverRoutingMode":"region")"));
    EXPECT_TRUE(bytes.contains(R"j("overlayTriggerButton":"Options/Back (⊟)")j"));
    // Goes through the written bytes, whereas the next line hands the JSON value straight back,
    // which separates a writer or parser fault from a field mapping fault.
    EXPECT_EQ(decode(bytes.constData()), s);
    EXPECT_EQ(StreamSettings::fromJson(s.toJson()), s);
}

TEST(StreamSettingsNormalisation, RepairsRoutingAndChordAndSwitchesDiagnosticsOff)
{
    // Each field set here is one that normalized() has to change, except fps and the region name,
    // which must come through untouched.
    StreamSettings s;
    s.serverRoutingMode = ServerRoutingMode::region;
    s.preferredRegionName = QStringLiteral("Europe West");
    s.textInputTriggerSequence = ControllerButtonSequence{{Button::options, Button::buttonA, Button::options}};
    s.diagnosticsEnabled = true;
    s.enableRtcEventLog = true;
    s.fps = 240;

    const StreamSettings n = s.normalized();
    // A region name without an address cannot support region mode, the same rule as in decoding.
    EXPECT_EQ(n.serverRoutingMode, ServerRoutingMode::serverAuto);
    EXPECT_EQ(n.textInputTriggerSequence.buttons, (QList<Button>{Button::buttonA, Button::options}));
    // Decoding keeps a stored true for this switch, so turning it off belongs to normalized()
    // alone.
    EXPECT_FALSE(n.diagnosticsEnabled);
    EXPECT_FALSE(n.enableRtcEventLog);
    EXPECT_EQ(n.fps, 240);
    EXPECT_EQ(n.preferredRegionName, s.preferredRegionName);

    // normalized() returns a separate record, so s still holds its original values here. With a
    // zone address set, client mode has what it needs and is kept.
    s.serverRoutingMode = ServerRoutingMode::client;
    s.preferredZoneUrl = QStringLiteral("https://z1");
    EXPECT_EQ(s.normalized().serverRoutingMode, ServerRoutingMode::client);
}

TEST(StreamSettingsColour, YUV444IsRequestedOnlyWithACodecThatCarriesIt)
{
    // Both conditions must hold: 4:4:4 chroma, and a codec of automatic or h265. Choosing h264 or
    // av1 gives false even though the chroma setting itself stays at 4:4:4.
    const struct
    {
        ChromaFormat chroma;
        VideoCodec codec;
        bool expected;
    } cases[] = {
        {ChromaFormat::yuv444, VideoCodec::automatic, true}, {ChromaFormat::yuv444, VideoCodec::h265, true},
        {ChromaFormat::yuv444, VideoCodec::h264, false},     {ChromaFormat::yuv444, VideoCodec::av1, false},
        {ChromaFormat::yuv420, VideoCodec::h265, false},
    };
    for (const auto &c : cases) {
        StreamSettings s;
        s.chromaFormat = c.chroma;
        s.codec = c.codec;
        EXPECT_EQ(s.requestsYUV444(), c.expected) << rawValue(c.codec).toStdString();
    }
}

TEST(StreamSettingsDefaults, KeyboardLayoutIsTheServiceLocaleWithAHyphen)
{
    // An exact locale only swaps the underscore for a hyphen. Otherwise the language picks a
    // region that is supported, so de_AT becomes de-DE and pt becomes pt-BR. Languages with no
    // layout, and the C locale, end at en-US.
    const struct
    {
        const char *locale;
        const char *layout;
    } cases[] = {
        {"en_US", "en-US"}, {"de_AT", "de-DE"}, {"en_GB", "en-GB"}, {"pt", "pt-BR"},
        {"zh_TW", "zh-TW"}, {"ca_ES", "en-US"}, {"C", "en-US"},     {"sw_KE", "en-US"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.locale);
        EXPECT_EQ(keyboardLayoutForLocale(QString::fromUtf8(c.locale)), QString::fromUtf8(c.layout));
    }
    EXPECT_EQ(StreamSettings().keyboardLayout, defaultKeyboardLayout());
}

// Records are decoded on workers and read on the main thread; the process-wide defaults behind
// them must come out the same whichever thread reaches them first.
TEST(StreamSettingsThreads, DecodingOnSeveralThreadsAtOnceGivesEqualRecords)
{
    // Decoding and encoding once first means the threads read a record already brought up to date:
    // diagnostic has become standard with diagnostics on, and the chord is buttonA, options.
    const QByteArray stored = encoded(decode(R"({"fps":120,"statsMode":"diagnostic",
        "textInputTriggerSequence":{"buttons":["options","buttonA"]}})"));
    // Sized before any thread starts, because growing the vector would move elements being
    // written. Each thread writes only its own element, so no lock is needed.
    std::vector<StreamSettings> results(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < results.size(); ++i) {
        // i is captured by value because the loop goes on changing it while the threads run. The
        // rest is captured by reference, so the threads must finish before this scope ends.
        threads.emplace_back([&, i] {
            for (int round = 0; round < 50; ++round)
                results[i] = decode(stored.constData());
        });
    }
    // Joining makes the results visible to this thread before they are compared, and destroying a
    // thread that is still joinable would end the program.
    for (std::thread &thread : threads)
        thread.join();
    // Each element holds its thread's last round only, so this compares the final decodes across
    // threads.
    for (const StreamSettings &result : results)
        EXPECT_EQ(result, results.front());
    EXPECT_EQ(results.front().fps, 120);
}
