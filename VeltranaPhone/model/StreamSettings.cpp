/*
 * Reads the stream settings from stored JSON, writes them back, and prepares the copy a launch
 * starts from. Reading begins with a default-constructed value and overwrites field by field, so a
 * missing key keeps its default. Numbers out of range are clamped or dropped, and some fields are
 * repaired against others, which fixes the order of several reads. Routing and the text-input
 * chord are repaired by the same helpers in fromJson and in normalized, so both follow the same
 * rules.
 */
#include "VeltranaPhone/model/StreamSettings.h"

#include "VeltranaPhone/model/RecordJson.h"

#include <algorithm>

namespace veltrana {

namespace {

// Values of the "colorQuality" key, which is read only when "colorPreference" is absent and is not
// written back.
enum class ColorQuality { sdr8bit, sdr10bit, hdr10bit };

} // namespace

// The unnamed namespace is closed around this because a template can only be specialised from a
// namespace that encloses it.
template <>
struct RawValueTable<ColorQuality>
{
    static constexpr std::array<std::pair<ColorQuality, std::u16string_view>, 3> cases{{
        {ColorQuality::sdr8bit, u"SDR8bit"},
        {ColorQuality::sdr10bit, u"SDR10bit"},
        {ColorQuality::hdr10bit, u"HDR10bit"},
    }};
};

namespace {

ColorModePreference preferenceFor(ColorQuality quality)
{
    switch (quality) {
    case ColorQuality::sdr8bit: return ColorModePreference::forceSDR8;
    case ColorQuality::sdr10bit: return ColorModePreference::preferSDR10;
    case ColorQuality::hdr10bit: return ColorModePreference::preferHDR;
    }
    // None of the three enumerators gets here; the return covers a value outside them.
    return ColorModePreference::automatic;
}

// QJsonObject::value gives Undefined for a missing key, so a missing key and an explicit null are
// treated alike.
bool isAbsent(const QJsonObject &object, QStringView key)
{
    const QJsonValue value = object.value(key);
    return value.isUndefined() || value.isNull();
}

// std::clamp returns a reference to one of its arguments. Taking and returning T by value keeps
// callers from holding a reference to a temporary.
template <typename T>
T clamped(T value, T low, T high)
{
    return std::clamp(value, low, high);
}

// Falls back to serverAuto when a mode lacks the field it depends on. The preferred fields of s
// must be decoded before this is called; the mode is passed separately and s is left unchanged.
ServerRoutingMode repairedRouting(ServerRoutingMode mode, const StreamSettings &s)
{
    if (mode == ServerRoutingMode::client && !s.preferredZoneUrl)
        return ServerRoutingMode::serverAuto;
    // A region name alone cannot route: the address is what the request uses.
    if (mode == ServerRoutingMode::region && !s.preferredRegionAddress)
        return ServerRoutingMode::serverAuto;
    return mode;
}

// An unknown text throws, and fromJson does not catch it, so the whole read fails. This is
// stricter than the routing mode, which falls back.
RemoteInputMode remoteInputModeFromText(const QString &text)
{
    if (const auto mode = fromRawValue<RemoteInputMode>(text))
        return *mode;
    if (text == u"mouse") // written by releases before the mode was renamed
        return RemoteInputMode::gamepadMouse;
    throw JSONDecodeError(QStringLiteral("defaultRemoteInputMode"),
                          QStringLiteral("Unknown remote input mode: ") + text);
}

} // namespace

// Splits at the first x and checks both sides. "1920x1080" passes; "1920X1080" has no lower-case
// x, "0x1080" starts with a zero, and "1x2x3" fails because its second side is "2x3".
bool isWellFormedResolution(const QString &resolution)
{
    // Up to five digits a side keeps the numbers far inside int while allowing any real display.
    const auto isSize = [](QStringView digits) {
        if (digits.isEmpty() || digits.size() > 5 || digits.front() == u'0')
            return false;
        // The explicit range admits ASCII digits only; QChar::isDigit would also accept digits of
        // other scripts.
        return std::all_of(digits.begin(), digits.end(),
                           [](QChar c) { return c >= u'0' && c <= u'9'; });
    };
    const qsizetype separator = resolution.indexOf(QLatin1Char('x'));
    if (separator < 0)
        return false;
    const QStringView text(resolution);
    return isSize(text.left(separator)) && isSize(text.mid(separator + 1));
}

StreamSettings StreamSettings::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        throw JSONDecodeError(QStringLiteral("streamSettings"), QStringLiteral("expected an object"));
    const QJsonObject o = value.toObject();
    // Holds the defaults at this point, so each value_or(s.field) below falls back to the default
    // of its own field.
    StreamSettings s;

    // Key by key in a fixed order: later steps read what earlier ones decoded.
    // A resolution the request could not split, or a ceiling below the request's own minimum,
    // only comes from damaged storage; the defaults keep the next session request sound.
    const QString resolution = json::optionalString(o, u"resolution").value_or(s.resolution);
    if (isWellFormedResolution(resolution))
        s.resolution = resolution;
    s.fps = json::optionalInt(o, u"fps").value_or(s.fps);
    // Read at full width: a huge stored ceiling is capped, not a reason to drop every setting.
    const qint64 bitrate = std::min<qint64>(
        json::optionalInt64(o, u"maxBitrateKbps").value_or(s.maxBitrateKbps), maximumBitrateKbps);
    // A stored 250000 has been capped to 100000 above. A stored 4000 is not raised to 5000 but
    // ignored, which leaves the default of 100000. Within these bounds the narrowing to int loses
    // nothing.
    if (bitrate >= minimumSaneBitrateKbps)
        s.maxBitrateKbps = int(bitrate);
    s.codec = json::optionalEnum<VideoCodec>(o, u"codec").value_or(s.codec);

    // The preference wins when both keys are present. With only a quality of "HDR10bit" the result
    // is preferHDR; with neither key the default stays.
    if (const auto preference = json::optionalEnum<ColorModePreference>(o, u"colorPreference"))
        s.colorPreference = *preference;
    else if (const auto quality = json::optionalEnum<ColorQuality>(o, u"colorQuality"))
        s.colorPreference = preferenceFor(*quality);

    // The absence test is needed because chromaFormatFromJson turns anything but "4:2:0" into
    // 4:4:4, so a missing key would replace the 4:2:0 default.
    if (!isAbsent(o, u"chromaFormat"))
        s.chromaFormat = chromaFormatFromJson(o.value(u"chromaFormat"));
    s.keyboardLayout = json::optionalString(o, u"keyboardLayout").value_or(s.keyboardLayout);
    s.gameLanguage = json::optionalString(o, u"gameLanguage").value_or(s.gameLanguage);
    s.enableL4S = json::optionalBool(o, u"enableL4S").value_or(s.enableL4S);
    s.adaptiveFramePacing =
        json::optionalBool(o, u"adaptiveFramePacing").value_or(s.adaptiveFramePacing);
    s.micEnabled = json::optionalBool(o, u"micEnabled").value_or(s.micEnabled);
    s.rumbleEnabled = json::optionalBool(o, u"rumbleEnabled").value_or(s.rumbleEnabled);
    // An out-of-range number is pulled to the nearest bound, so 2.5 becomes 2.0 and -1 becomes 0.
    s.rumbleIntensity =
        clamped(json::optionalDouble(o, u"rumbleIntensity").value_or(s.rumbleIntensity), 0.0, 2.0);
    s.controllerDeadzone = clamped(
        json::optionalDouble(o, u"controllerDeadzone").value_or(s.controllerDeadzone), 0.0, 0.3);
    s.overlayTriggerButton = json::optionalEnum<OverlayTriggerButton>(o, u"overlayTriggerButton")
                                 .value_or(s.overlayTriggerButton);

    // An unreadable chord is not worth losing the other settings for.
    try {
        s.textInputTriggerSequence = ControllerButtonSequence::fromJson(
            json::requireObject(o, u"textInputTriggerSequence"),
            QStringLiteral("textInputTriggerSequence"));
    } catch (const JSONDecodeError &) {
        s.textInputTriggerSequence = ControllerButtonSequence::defaultChord();
    }

    s.textInputTriggerDelayMs = clamped(
        json::optionalInt(o, u"textInputTriggerDelayMs").value_or(s.textInputTriggerDelayMs), 50,
        1500);
    if (const auto mode = json::optionalString(o, u"defaultRemoteInputMode"))
        s.defaultRemoteInputMode = remoteInputModeFromText(*mode);

    s.preferredZoneUrl = json::optionalString(o, u"preferredZoneUrl");
    // With no stored mode, a preferred zone implies client routing. The zone therefore has to be
    // read first.
    if (isAbsent(o, u"serverRoutingMode")) {
        s.serverRoutingMode =
            s.preferredZoneUrl ? ServerRoutingMode::client : ServerRoutingMode::serverAuto;
    } else {
        const QJsonValue routing = o.value(u"serverRoutingMode");
        const auto mode = fromRawValue<ServerRoutingMode>(routing.toString());
        // An unknown text or a value of another type gives serverAuto instead of throwing.
        s.serverRoutingMode = routing.isString() && mode ? *mode : ServerRoutingMode::serverAuto;
    }
    s.preferredRegionName = json::optionalString(o, u"preferredRegionName");
    s.preferredRegionAddress = json::optionalString(o, u"preferredRegionAddress");
    // Has to wait until the region address is read. Run earlier, it would turn every stored
    // "region" into serverAuto.
    s.serverRoutingMode = repairedRouting(s.serverRoutingMode, s);

    s.enableSteamOverlayGesture =
        json::optionalBool(o, u"enableSteamOverlayGesture").value_or(s.enableSteamOverlayGesture);
    // Depends on the overlay trigger, the chord and the Steam gesture, so it follows the last of
    // the three.
    s.repairTextInputTriggerSequence();

    // Older releases had a "hud" mode (now off) and a "diagnostic" mode, which meant the
    // standard overlay with diagnostics on.
    const QJsonValue stats = o.value(u"statsMode");
    const QString statsText = stats.isString() ? stats.toString() : QString();
    const bool legacyDiagnostic = statsText == u"diagnostic";
    if (legacyDiagnostic)
        s.statsMode = StreamStatsMode::standard;
    else
        s.statsMode = fromRawValue<StreamStatsMode>(statsText).value_or(StreamStatsMode::off);
    // For the "diagnostic" text the stored switch is not even read, so a stored false cannot turn
    // diagnostics off.
    s.diagnosticsEnabled = legacyDiagnostic
        || json::optionalBool(o, u"diagnosticsEnabled").value_or(s.diagnosticsEnabled);

    s.enableRtcEventLog = json::optionalBool(o, u"enableRtcEventLog").value_or(s.enableRtcEventLog);
    s.appLaunchMode = json::optionalEnum<AppLaunchMode>(o, u"appLaunchMode").value_or(s.appLaunchMode);
    s.persistInGameSettings =
        json::optionalBool(o, u"persistInGameSettings").value_or(s.persistInGameSettings);
    // A stored 0 becomes 1 minute and a stored 90 becomes 60.
    s.sessionEndWarningMinutes = clamped(
        json::optionalInt(o, u"sessionEndWarningMinutes").value_or(s.sessionEndWarningMinutes), 1,
        60);
    s.audioFormat =
        json::optionalEnum<AudioFormatPreference>(o, u"audioFormat").value_or(s.audioFormat);
    return s;
}

QJsonObject StreamSettings::toJson() const
{
    // Enumerations are written as their raw texts, the form fromJson looks up. A new field needs a
    // key here and a matching read there, or it is lost on the next save.
    QJsonObject o{
        {QStringLiteral("resolution"), resolution},
        {QStringLiteral("fps"), fps},
        {QStringLiteral("maxBitrateKbps"), maxBitrateKbps},
        {QStringLiteral("codec"), rawValue(codec)},
        {QStringLiteral("colorPreference"), rawValue(colorPreference)},
        {QStringLiteral("chromaFormat"), rawValue(chromaFormat)},
        {QStringLiteral("keyboardLayout"), keyboardLayout},
        {QStringLiteral("gameLanguage"), gameLanguage},
        {QStringLiteral("enableL4S"), enableL4S},
        {QStringLiteral("adaptiveFramePacing"), adaptiveFramePacing},
        {QStringLiteral("micEnabled"), micEnabled},
        {QStringLiteral("rumbleEnabled"), rumbleEnabled},
        {QStringLiteral("rumbleIntensity"), rumbleIntensity},
        {QStringLiteral("controllerDeadzone"), controllerDeadzone},
        {QStringLiteral("overlayTriggerButton"), rawValue(overlayTriggerButton)},
        {QStringLiteral("textInputTriggerSequence"), textInputTriggerSequence.toJson()},
        {QStringLiteral("textInputTriggerDelayMs"), textInputTriggerDelayMs},
        {QStringLiteral("defaultRemoteInputMode"), rawValue(defaultRemoteInputMode)},
        {QStringLiteral("serverRoutingMode"), rawValue(serverRoutingMode)},
        {QStringLiteral("enableSteamOverlayGesture"), enableSteamOverlayGesture},
        {QStringLiteral("statsMode"), rawValue(statsMode)},
        {QStringLiteral("diagnosticsEnabled"), diagnosticsEnabled},
        {QStringLiteral("enableRtcEventLog"), enableRtcEventLog},
        {QStringLiteral("appLaunchMode"), rawValue(appLaunchMode)},
        {QStringLiteral("persistInGameSettings"), persistInGameSettings},
        {QStringLiteral("sessionEndWarningMinutes"), sessionEndWarningMinutes},
        {QStringLiteral("audioFormat"), rawValue(audioFormat)},
    };
    // An unset preference leaves its key out and so reads back as unset.
    json::insertIfPresent(o, QStringLiteral("preferredZoneUrl"), preferredZoneUrl);
    json::insertIfPresent(o, QStringLiteral("preferredRegionName"), preferredRegionName);
    json::insertIfPresent(o, QStringLiteral("preferredRegionAddress"), preferredRegionAddress);
    return o;
}

// Works on a copy, so the stored settings keep their own diagnostics and event-log switches.
StreamSettings StreamSettings::normalized() const
{
    StreamSettings copy = *this;
    copy.serverRoutingMode = repairedRouting(serverRoutingMode, *this);
    copy.repairTextInputTriggerSequence();
    copy.diagnosticsEnabled = false;
    copy.enableRtcEventLog = false;
    return copy;
}

// Replaces the chord with the result of checking it against the current trigger and gesture, so
// both must already hold their new values.
void StreamSettings::repairTextInputTriggerSequence()
{
    textInputTriggerSequence =
        textInputTriggerSequence.repaired(overlayTriggerButton, enableSteamOverlayGesture);
}

// The automatic codec counts as able to carry 4:4:4. With H264 or AV1 the answer is false, but the
// chosen chroma format itself is not changed.
bool StreamSettings::requestsYUV444() const
{
    return chromaFormat == ChromaFormat::yuv444
        && (codec == VideoCodec::automatic || codec == VideoCodec::h265);
}

} // namespace veltrana
