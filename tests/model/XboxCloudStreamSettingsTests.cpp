/*
 * Checks how XboxCloudStreamSettings is read from and written to JSON. The decoding test feeds
 * literal JSON texts through a small helper and pairs each with a predicate on the result, then
 * lists texts that must throw instead. The writing test goes the other way: it fills a settings
 * value, inspects selected raw strings in the output and reads that output back to an equal value.
 */
#include "VeltranaPhone/model/XboxCloudStreamSettings.h"

#include "VeltranaPhone/core/Errors.h"

#include <gtest/gtest.h>

#include <QJsonDocument>

#include <functional>

namespace veltrana {
namespace {

// QJsonDocument::fromJson does not throw on a syntax error; it returns a null document whose
// object() is empty. A mistyped literal would therefore decode like "{}", so keep the literals
// valid JSON.
XboxCloudStreamSettings decoded(const char *json)
{
    return XboxCloudStreamSettings::fromJson(QJsonDocument::fromJson(json).object());
}

TEST(XboxCloudStreamSettings, DecodesLenientlyWhereTheFormatAllowsItAndStrictlyElsewhere)
{
    const XboxCloudStreamSettings defaults;
    // The comparison with a default-constructed value would hold whatever the defaults are, so
    // this line separately fixes rumbleEnabled as true.
    EXPECT_TRUE(decoded("{}").rumbleEnabled);
    EXPECT_EQ(decoded("{}"), defaults);

    const struct
    {
        const char *json;
        // Each lambda has its own closure type; std::function gives the rows one common field
        // type.
        std::function<bool(const XboxCloudStreamSettings &)> holds;
    } cases[] = {
        {R"({"displayResolution": "1920x1080"})", [](auto &s) { return s.displayResolution == XboxCloudDisplayResolution::fullHD; }},
        {R"({"displayResolution": "1080HQ"})", [](auto &s) { return s.displayResolution == XboxCloudDisplayResolution::fullHDHighQuality; }},
        {R"({"displayResolution": "automatic"})", [](auto &s) { return s.displayResolution == XboxCloudDisplayResolution::automatic; }},
        {R"({"displayResolution": "4K", "magnifier": true})",
         [](auto &s) { return s.displayResolution == XboxCloudDisplayResolution::automatic && s.magnifier; }},
        {R"({"displayResolution": "auto"})", [](auto &s) { return s.displayResolution == XboxCloudDisplayResolution::automatic; }},
        {R"({"displayResolution": 720})", [](auto &s) { return s.displayResolution == XboxCloudDisplayResolution::automatic; }},
        {R"({"codecPreference": "h264"})", [](auto &s) { return s.codecPreference == XboxCloudVideoCodecPreference::automatic; }},
        {R"({"codecPreference": "H264"})", [](auto &s) { return s.codecPreference == XboxCloudVideoCodecPreference::h264; }},
        {R"({"statsMode": "hud"})", [](auto &s) { return s.statsMode == StreamStatsMode::off; }},
        {R"({"statsMode": "compact"})", [](auto &s) { return s.statsMode == StreamStatsMode::compact; }},
        {R"({"controllerDeadzone": 2})", [](auto &s) { return s.controllerDeadzone == 0.95; }},
        {R"({"controllerDeadzone": -1})", [](auto &s) { return s.controllerDeadzone == 0.0; }},
        {R"({"rumbleIntensity": 3.5})", [](auto &s) { return s.rumbleIntensity == 1.0; }},
        {R"({"microphoneEnabled": "yes"})", [](auto &s) { return !s.microphoneEnabled; }},
        {R"({"gameLanguage": ""})", [](auto &s) { return s.gameLanguage.isEmpty(); }},
        {R"({"gameLanguage": 5, "rumbleEnabled": null})", [](auto &s) { return s.gameLanguage == "automatic" && s.rumbleEnabled; }},
    };
    // Enum strings match case-sensitively ("H264" is taken, "h264" falls back to automatic).
    // Numbers out of range are clamped: a dead zone of 2 becomes 0.95 and -1 becomes 0.0. An empty
    // gameLanguage is kept, while a non-string one yields "automatic".
    for (const auto &c : cases)
        EXPECT_TRUE(c.holds(decoded(c.json))) << c.json;

    // For these fields a present value of the wrong type is an error, unlike microphoneEnabled
    // above. A null does not count as wrong: rumbleEnabled then keeps its default.
    for (const char *broken : {R"({"rumbleEnabled": "yes"})", R"({"controllerDeadzone": "0.2"})",
                               R"({"adaptiveFramePacing": 1})", R"({"highContrast": "true"})"})
        EXPECT_THROW((void)decoded(broken), JSONDecodeError) << broken;
}

TEST(XboxCloudStreamSettings, WritesEveryFieldByItsRawValueAndReadsItBack)
{
    XboxCloudStreamSettings settings;
    settings.displayResolution = XboxCloudDisplayResolution::qhd;
    settings.codecPreference = XboxCloudVideoCodecPreference::h265;
    settings.statsMode = StreamStatsMode::standard;
    // 0.25 and 0.5 have exact binary forms, so the equality after the round trip does not depend
    // on rounding.
    settings.controllerDeadzone = 0.25;
    settings.rumbleIntensity = 0.5;
    settings.gameLanguage = "de-DE";
    settings.microphoneEnabled = true;
    const QJsonObject json = settings.toJson();
    // Seven fields are set above but fifteen keys are expected, so untouched fields are written
    // too. Writing another key means changing this count.
    EXPECT_EQ(json.size(), 15);
    EXPECT_EQ(json["displayResolution"].toString(), "1440");
    EXPECT_EQ(json["codecPreference"].toString(), "H265");
    EXPECT_EQ(json["statsMode"].toString(), "standard");
    EXPECT_EQ(XboxCloudStreamSettings::fromJson(json), settings);
    EXPECT_EQ(XboxCloudStreamSettings().toJson()["displayResolution"].toString(), "Auto");
}

} // namespace
} // namespace veltrana
