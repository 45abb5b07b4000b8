/*
 * Builds the JSON that asks the service to create a session or to resume one. Both bodies start
 * from the same shared object and the same meta entries, then insert what differs: creation adds
 * the monitor, the requested features and the HDR data, while resume takes its HDR mode from the
 * caller. Resolution, channel count and colour are worked out first by small helpers, so that
 * places repeating a value agree.
 */
#include "VeltranaPhone/gfn/session/SessionRequestBodies.h"

#include <QJsonArray>
#include <QRegularExpression>

namespace veltrana::cloudmatch {

namespace {

// Gives nullopt for text that is not a number, so callers can tell it from a real 0: "+42" gives
// 42, "12a" gives nullopt.
std::optional<qint64> decimalInteger(const QString &text)
{
    // toLongLong alone would skip surrounding spaces, so the pattern turns " 42" away first.
    // Static, so it is built once and reused.
    static const QRegularExpression form(QStringLiteral("^[+-]?[0-9]+$"));
    if (!form.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, 10);
    // Matching digits may still not fit: 9223372036854775808 passes the pattern but overflows,
    // which clears ok.
    return ok ? std::optional(value) : std::nullopt;
}

// Packs the channel count into the low 16 bits and a mask with one set bit per channel above them:
// 6 channels give 63 * 65536 + 6 = 4128774, 8 give 1599 * 65536 + 8 = 104792072. Other counts,
// stereo included, give 0.
qint64 surroundAudioInfo(int channels)
{
    switch (channels) {
    case 6:
        return (0x3FLL << 16) + 6;
    case 8:
        return (0x63FLL << 16) + 8;
    default:
        return 0;
    }
}

QJsonObject metaEntry(const QString &key, const QString &value)
{
    return QJsonObject{{QStringLiteral("key"), key}, {QStringLiteral("value"), value}};
}

// The first five meta entries that create and resume share.
QJsonArray commonMetaData(const QString &subSessionId)
{
    return QJsonArray{metaEntry(QStringLiteral("SubSessionId"), subSessionId),
                      metaEntry(QStringLiteral("wssignaling"), QStringLiteral("1")),
                      metaEntry(QStringLiteral("GSStreamerType"), QStringLiteral("WebRTC")),
                      metaEntry(QStringLiteral("networkType"), QStringLiteral("Unknown")),
                      metaEntry(QStringLiteral("ClientImeSupport"), QStringLiteral("0"))};
}

// Every mode other than bigPicture is sent as 1, including any enumerator added later.
int appLaunchModeCode(AppLaunchMode mode)
{
    return mode == AppLaunchMode::bigPicture ? 2 : 1;
}

// The keys that create and resume bodies carry with the same values.
QJsonObject commonRequestData(const StreamSettings &settings, const BodyContext &context,
                              int channels)
{
    return QJsonObject{
        {QStringLiteral("audioMode"), channels},
        {QStringLiteral("remoteControllersBitmap"), 0},
        {QStringLiteral("networkTestSessionId"), QJsonValue::Null},
        {QStringLiteral("availableSupportedControllers"), QJsonArray{}},
        {QStringLiteral("clientVersion"), QStringLiteral("30.0")},
        {QStringLiteral("deviceHashId"), context.deviceId},
        {QStringLiteral("clientPlatformName"), QStringLiteral("windows")},
        {QStringLiteral("surroundAudioInfo"), surroundAudioInfo(channels)},
        {QStringLiteral("clientTimezoneOffset"), context.timezoneOffsetMilliseconds},
        {QStringLiteral("clientIdentification"), QStringLiteral("GFN-PC")},
        {QStringLiteral("parentSessionId"), QJsonValue::Null},
        {QStringLiteral("streamerVersion"), 1},
        {QStringLiteral("appLaunchMode"), appLaunchModeCode(settings.appLaunchMode)},
        {QStringLiteral("sdkVersion"), QStringLiteral("1.0")},
        {QStringLiteral("enhancedStreamMode"), 1},
        {QStringLiteral("useOps"), true},
        {QStringLiteral("partnerCustomData"), QString()},
        {QStringLiteral("enablePersistingInGameSettings"), settings.persistInGameSettings},
        {QStringLiteral("secureRTSPSupported"), false},
        {QStringLiteral("userAge"), 26},
    };
}

} // namespace

Resolution parseResolution(const QString &text)
{
    // Empty pieces are dropped, so "1920x" leaves one piece and gives 1920 by 1920.
    const QStringList pieces = text.split(QLatin1Char('x'), Qt::SkipEmptyParts);
    Resolution resolution;
    if (pieces.isEmpty())
        return resolution;
    // The range check must precede the narrowing: 4294967297 fits qint64 but would become 1 as an
    // int. Each size falls back on its own, so "2560xabc" gives 2560 by 1080.
    if (const auto width = decimalInteger(pieces.first()); width && *width >= INT_MIN
        && *width <= INT_MAX)
        resolution.width = int(*width);
    if (const auto height = decimalInteger(pieces.last()); height && *height >= INT_MIN
        && *height <= INT_MAX)
        resolution.height = int(*height);
    return resolution;
}

int audioChannelCount(AudioFormatPreference format, int maximumOutputChannels)
{
    switch (format) {
    case AudioFormatPreference::stereo:
        return 2;
    case AudioFormatPreference::surround51:
        return 6;
    case AudioFormatPreference::surround71:
        return 8;
    case AudioFormatPreference::automatic:
        break;
    }
    // Automatic never asks for 8 channels: an output with 8 gets 6, and one with 4 gets 2.
    return maximumOutputChannels >= 6 ? 6 : 2;
}

RequestedColorConfiguration requestedColorConfiguration(const SessionCreateRequest &request)
{
    const StreamSettings &settings = request.settings;
    const LocalVideoCapabilities &local = request.localVideoCapabilities;
    ColorCapabilities capabilities;
    // Only the HEVC path decodes 10-bit video; an AV1 or H.264 request cannot use it.
    capabilities.tenBitDecodeAvailable = local.supportsHardware10BitDecode
        && (settings.codec == VideoCodec::automatic || settings.codec == VideoCodec::h265);
    capabilities.supportsHDRRendering = local.supportsHDRRendering;
    capabilities.displaySupportsHDR = local.displaySupportsHDR;
    capabilities.accountAllowsHDR = request.accountAllowsHDR;
    // The qualifier selects the function of the outer namespace, which makes the decision; this
    // one only gathers its inputs.
    return veltrana::requestedColorConfiguration(settings.colorPreference, capabilities,
                                                 settings.requestsYUV444());
}

QJsonValue makeDisplayData(const RequestedColorConfiguration &configuration)
{
    if (!configuration.isHDR)
        return QJsonValue::Null;
    // HDR without metadata of its own is sent with the defaults of HDRMetadataRequest, so the
    // object still has all its keys.
    const HDRMetadataRequest metadata = configuration.hdrMetadata.value_or(HDRMetadataRequest{});
    return QJsonObject{
        {QStringLiteral("desiredContentMaxLuminance"), metadata.desiredContentMaxLuminance},
        {QStringLiteral("desiredContentMinLuminance"), metadata.desiredContentMinLuminance},
        {QStringLiteral("desiredContentMaxFrameAverageLuminance"),
         metadata.desiredContentMaxFrameAverageLuminance},
    };
}

QJsonValue makeHdrCapabilities(const RequestedColorConfiguration &configuration)
{
    if (!configuration.isHDR)
        return QJsonValue::Null;
    const HDRMetadataRequest metadata = configuration.hdrMetadata.value_or(HDRMetadataRequest{});
    return QJsonObject{
        {QStringLiteral("version"), 1},
        {QStringLiteral("hdrEdrSupportedFlagsInUint32"), metadata.hdrEdrSupportedFlags},
        {QStringLiteral("staticMetadataDescriptorId"), 0},
    };
}

QJsonObject makeCreateBody(const SessionCreateRequest &request, const BodyContext &context)
{
    const StreamSettings &settings = request.settings;
    const RequestedColorConfiguration colour = requestedColorConfiguration(request);
    const Resolution resolution = parseResolution(settings.resolution);
    const int channels = audioChannelCount(settings.audioFormat, context.maximumOutputChannels);
    // Sent twice, in the monitor entry and at the top level; one variable keeps them equal. It
    // follows the same isHDR flag that decides whether the HDR objects are null.
    const int sdrHdrMode = colour.isHDR ? 1 : 0;

    const QJsonObject monitor{
        {QStringLiteral("monitorId"), 0},
        {QStringLiteral("positionX"), 0},
        {QStringLiteral("positionY"), 0},
        {QStringLiteral("widthInPixels"), resolution.width},
        {QStringLiteral("heightInPixels"), resolution.height},
        {QStringLiteral("framesPerSecond"), settings.fps},
        {QStringLiteral("sdrHdrMode"), sdrHdrMode},
        {QStringLiteral("displayData"), makeDisplayData(colour)},
        {QStringLiteral("hdr10PlusGamingData"), QJsonValue::Null},
        {QStringLiteral("dpi"), 100},
    };

    QJsonArray metaData = commonMetaData(context.subSessionId);
    // The value is JSON text inside a string, not a nested object. Width must be the first arg
    // because it fills %1; both sizes match the monitor entry.
    metaData.append(metaEntry(QStringLiteral("clientPhysicalResolution"),
                              QStringLiteral("{\"horizontalPixels\":%1,\"verticalPixels\":%2}")
                                  .arg(resolution.width)
                                  .arg(resolution.height)));
    // Carries the plain channel count, such as "6", whereas the top-level key of the same name
    // carries the packed number.
    metaData.append(metaEntry(QStringLiteral("surroundAudioInfo"), QString::number(channels)));

    // bitDepth and chromaFormat are 0 or 1 here, not real sizes: a depth of 10 is sent as 1, a
    // depth of 8 as 0. reflex turns true at 120 fps, while 119 still gives false.
    const QJsonObject features{
        {QStringLiteral("reflex"), settings.fps > 119},
        {QStringLiteral("bitDepth"), colour.bitDepth >= 10 ? 1 : 0},
        {QStringLiteral("cloudGsync"), false},
        {QStringLiteral("enabledL4S"), settings.enableL4S},
        {QStringLiteral("profile"), 0},
        {QStringLiteral("fallbackToLogicalResolution"), false},
        {QStringLiteral("chromaFormat"), colour.requestsYUV444 ? 1 : 0},
        {QStringLiteral("prefilterMode"), 0},
        {QStringLiteral("prefilterSharpness"), 0},
        {QStringLiteral("prefilterNoiseReduction"), 0},
        {QStringLiteral("hudStreamingMode"), 0},
    };

    // insert replaces a key that already exists, so a key added below overrides any shared value
    // of the same name.
    QJsonObject data = commonRequestData(settings, context, channels);
    data.insert(QStringLiteral("appId"), request.appId);
    data.insert(QStringLiteral("internalTitle"),
                request.internalTitle ? QJsonValue(*request.internalTitle) : QJsonValue::Null);
    data.insert(QStringLiteral("clientRequestMonitorSettings"), QJsonArray{monitor});
    data.insert(QStringLiteral("metaData"), metaData);
    data.insert(QStringLiteral("sdrHdrMode"), sdrHdrMode);
    data.insert(QStringLiteral("clientDisplayHdrCapabilities"), makeHdrCapabilities(colour));
    data.insert(QStringLiteral("accountLinked"), request.accountLinked);
    data.insert(QStringLiteral("requestedStreamingFeatures"), features);
    return QJsonObject{{QStringLiteral("sessionRequestData"), data}};
}

// There is no colour decision here: the HDR capabilities stay null even when the caller passes an
// HDR mode of 1. Unlike the result of makeCreateBody, this object comes without the outer
// sessionRequestData key.
QJsonObject makeResumeBody(const QString &appId, const StreamSettings &settings,
                           const BodyContext &context, qint64 sdrHdrMode)
{
    const int channels = audioChannelCount(settings.audioFormat, context.maximumOutputChannels);
    QJsonArray metaData = commonMetaData(context.subSessionId);
    metaData.append(metaEntry(QStringLiteral("surroundAudioInfo"), QString::number(channels)));

    QJsonObject data = commonRequestData(settings, context, channels);
    data.insert(QStringLiteral("sdrHdrMode"), sdrHdrMode);
    data.insert(QStringLiteral("internalTitle"), QJsonValue::Null);
    data.insert(QStringLiteral("metaData"), metaData);
    data.insert(QStringLiteral("clientDisplayHdrCapabilities"), QJsonValue::Null);
    data.insert(QStringLiteral("accountLinked"), true);
    // An identifier such as "abc" leaves the key out altogether instead of sending 0 or null;
    // "100" is sent as the number 100.
    if (const auto number = decimalInteger(appId))
        data.insert(QStringLiteral("appId"), *number);
    return data;
}

} // namespace veltrana::cloudmatch
