#include "VeltranaPhone/core/JsonWriter.h"
#include "VeltranaPhone/gfn/session/SessionRequestBodies.h"

#include <QJsonArray>

#include <gtest/gtest.h>

namespace veltrana {
namespace {

using namespace cloudmatch;

LocalVideoCapabilities hevcDevice(bool hdrDisplay)
{
    LocalVideoCapabilities capabilities;
    capabilities.supportsHardware10BitDecode = true;
    capabilities.supportsHDRRendering = hdrDisplay;
    capabilities.displaySupportsHDR = hdrDisplay;
    capabilities.supportedCodecs = {VideoCodec::h264, VideoCodec::h265};
    return capabilities;
}

SessionCreateRequest request()
{
    SessionCreateRequest r;
    r.appId = QStringLiteral("100013311");
    r.token = QStringLiteral("token");
    r.settings.resolution = QStringLiteral("2560x1440");
    r.settings.fps = 120;
    r.settings.audioFormat = AudioFormatPreference::stereo;
    r.settings.colorPreference = ColorModePreference::forceSDR8;
    r.localVideoCapabilities = hevcDevice(false);
    return r;
}

BodyContext context(int outputChannels = 2)
{
    return {QStringLiteral("DEVICE"), QStringLiteral("SUB-1"), 3600000, outputChannels};
}

QJsonObject data(const QJsonObject &body)
{
    return body.value(QLatin1String("sessionRequestData")).toObject();
}

TEST(SessionResolution, ParsedAtLowerCaseXWithFallbacks)
{
    const struct
    {
        const char *text;
        Resolution resolution;
    } cases[] = {
        {"2560x1440", {2560, 1440}}, {"1280X720", {1920, 1080}}, {"3840", {3840, 3840}},
        {"x1080", {1080, 1080}},     {"", {1920, 1080}},         {"axb", {1920, 1080}},
        {"+1280x720", {1280, 720}},  {"1280xx720", {1280, 720}}, {"1280x7a", {1280, 1080}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(parseResolution(QString::fromLatin1(c.text)), c.resolution) << c.text;
}

TEST(SessionAudio, ChannelCountAndSurroundMask)
{
    const struct
    {
        AudioFormatPreference format;
        int outputChannels;
        int channels;
        qint64 surround;
    } cases[] = {
        {AudioFormatPreference::automatic, 8, 6, 4128774},
        {AudioFormatPreference::automatic, 5, 2, 0},
        {AudioFormatPreference::surround71, 2, 8, 104792072},
        {AudioFormatPreference::surround51, 2, 6, 4128774},
        {AudioFormatPreference::stereo, 8, 2, 0},
    };
    for (const auto &c : cases) {
        SessionCreateRequest r = request();
        r.settings.audioFormat = c.format;
        const QJsonObject d = data(makeCreateBody(r, context(c.outputChannels)));
        EXPECT_EQ(d.value(QLatin1String("audioMode")).toInteger(), c.channels);
        EXPECT_EQ(d.value(QLatin1String("surroundAudioInfo")).toInteger(), c.surround);
        EXPECT_EQ(d.value(QLatin1String("metaData")).toArray().last().toObject().value(QLatin1String("value")),
                  QString::number(c.channels));
    }
}

TEST(SessionCreateBody, SdrRequestCarriesNoHdrParameters)
{
    const QJsonObject d = data(makeCreateBody(request(), context()));
    EXPECT_EQ(d.size(), 28);
    const QJsonObject monitor = d.value(QLatin1String("clientRequestMonitorSettings")).toArray().first().toObject();
    EXPECT_EQ(monitor.value(QLatin1String("widthInPixels")).toInteger(), 2560);
    EXPECT_EQ(monitor.value(QLatin1String("heightInPixels")).toInteger(), 1440);
    EXPECT_EQ(monitor.value(QLatin1String("framesPerSecond")).toInteger(), 120);
    EXPECT_EQ(monitor.value(QLatin1String("sdrHdrMode")).toInteger(), 0);
    EXPECT_TRUE(monitor.value(QLatin1String("displayData")).isNull());
    EXPECT_EQ(d.value(QLatin1String("sdrHdrMode")).toInteger(), 0);
    EXPECT_TRUE(d.value(QLatin1String("clientDisplayHdrCapabilities")).isNull());
    EXPECT_TRUE(d.value(QLatin1String("internalTitle")).isNull());
    EXPECT_EQ(d.value(QLatin1String("appId")), QStringLiteral("100013311"));
    EXPECT_EQ(d.value(QLatin1String("clientTimezoneOffset")).toInteger(), 3600000);
    EXPECT_EQ(d.value(QLatin1String("deviceHashId")), QStringLiteral("DEVICE"));
    const QJsonObject features = d.value(QLatin1String("requestedStreamingFeatures")).toObject();
    EXPECT_EQ(features.size(), 11);
    EXPECT_TRUE(features.value(QLatin1String("reflex")).toBool());
    EXPECT_EQ(features.value(QLatin1String("bitDepth")).toInteger(), 0);

    QStringList keys;
    for (const QJsonValue &entry : d.value(QLatin1String("metaData")).toArray())
        keys.append(entry.toObject().value(QLatin1String("key")).toString());
    EXPECT_EQ(keys.join(u','), QStringLiteral("SubSessionId,wssignaling,GSStreamerType,networkType,"
                                              "ClientImeSupport,clientPhysicalResolution,surroundAudioInfo"));
    EXPECT_EQ(d.value(QLatin1String("metaData")).toArray().at(5).toObject().value(QLatin1String("value")),
              QStringLiteral("{\"horizontalPixels\":2560,\"verticalPixels\":1440}"));
}

TEST(SessionCreateBody, HdrRequestCarriesLuminanceAndCapabilities)
{
    SessionCreateRequest r = request();
    r.settings.colorPreference = ColorModePreference::preferHDR;
    r.settings.fps = 119;
    r.localVideoCapabilities = hevcDevice(true);
    r.accountAllowsHDR = true;
    const QJsonObject d = data(makeCreateBody(r, context()));
    EXPECT_EQ(d.value(QLatin1String("sdrHdrMode")).toInteger(), 1);
    const QJsonObject monitor = d.value(QLatin1String("clientRequestMonitorSettings")).toArray().first().toObject();
    EXPECT_EQ(monitor.value(QLatin1String("sdrHdrMode")).toInteger(), 1);
    EXPECT_EQ(monitor.value(QLatin1String("displayData")).toObject(),
              (QJsonObject{{QStringLiteral("desiredContentMaxLuminance"), 1000},
                           {QStringLiteral("desiredContentMinLuminance"), 0},
                           {QStringLiteral("desiredContentMaxFrameAverageLuminance"), 500}}));
    EXPECT_EQ(d.value(QLatin1String("clientDisplayHdrCapabilities")).toObject(),
              (QJsonObject{{QStringLiteral("version"), 1},
                           {QStringLiteral("hdrEdrSupportedFlagsInUint32"), 1},
                           {QStringLiteral("staticMetadataDescriptorId"), 0}}));
    const QJsonObject features = d.value(QLatin1String("requestedStreamingFeatures")).toObject();
    EXPECT_EQ(features.value(QLatin1String("bitDepth")).toInteger(), 1);
    EXPECT_FALSE(features.value(QLatin1String("reflex")).toBool());
}

TEST(SessionCreateBody, TenBitDecodeCountsOnlyForTheHevcPath)
{
    SessionCreateRequest r = request();
    r.settings.colorPreference = ColorModePreference::preferSDR10;
    for (const auto &[codec, tenBit] : {std::pair(VideoCodec::av1, false),
                                        std::pair(VideoCodec::h264, false),
                                        std::pair(VideoCodec::h265, true),
                                        std::pair(VideoCodec::automatic, true)}) {
        r.settings.codec = codec;
        EXPECT_EQ(requestedColorConfiguration(r).bitDepth, tenBit ? 10 : 8) << int(codec);
    }
}

TEST(SessionCreateBody, EqualInputsGiveTheSameBytes)
{
    const auto write = [](const QJsonObject &body) {
        return json::writeJson(body, {.sortedKeys = true, .escapeForwardSlashes = true}).value();
    };
    const QByteArray first = write(makeCreateBody(request(), context()));
    EXPECT_EQ(first, write(makeCreateBody(request(), context())));
    EXPECT_TRUE(first.startsWith("{\"sessionRequestData\":{\"accountLinked\":false,\"appId\":"));
}

TEST(SessionResumeBody, AppIdOnlyAsA64BitDecimalInteger)
{
    const struct
    {
        const char *appId;
        std::optional<qint64> written;
    } cases[] = {
        {"100013311", 100013311}, {"-42", -42}, {"+7", 7}, {"12ab", std::nullopt},
        {"", std::nullopt}, {"99999999999999999999", std::nullopt},
    };
    for (const auto &c : cases) {
        const QJsonObject d = makeResumeBody(QString::fromLatin1(c.appId), StreamSettings{}, context(), 2);
        if (c.written)
            EXPECT_EQ(d.value(QLatin1String("appId")).toInteger(), *c.written) << c.appId;
        else
            EXPECT_FALSE(d.contains(QLatin1String("appId"))) << c.appId;
    }
}

TEST(SessionResumeBody, ShorterBodyWithTheAcceptedMode)
{
    const QJsonObject d = makeResumeBody(QStringLiteral("7"), StreamSettings{}, context(), 2);
    EXPECT_EQ(d.size(), 26);
    EXPECT_EQ(d.value(QLatin1String("sdrHdrMode")).toInteger(), 2);
    EXPECT_TRUE(d.value(QLatin1String("accountLinked")).toBool());
    EXPECT_TRUE(d.value(QLatin1String("clientDisplayHdrCapabilities")).isNull());
    EXPECT_FALSE(d.contains(QLatin1String("requestedStreamingFeatures")));
    EXPECT_FALSE(d.contains(QLatin1String("clientRequestMonitorSettings")));
    const QJsonArray meta = d.value(QLatin1String("metaData")).toArray();
    ASSERT_EQ(meta.size(), 6);
    EXPECT_EQ(meta.at(5).toObject().value(QLatin1String("key")), QStringLiteral("surroundAudioInfo"));
}

} // namespace
} // namespace veltrana
