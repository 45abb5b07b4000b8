/*
 * Reads and writes the Xbox stream settings as a flat JSON object. Reading starts from a default
 * record and overwrites it key by key with one of two policies: lenient readers swallow a decoding
 * error and keep the default, strict ones let it end the whole read. Numbers are brought into
 * range once all keys are read. Quality names go through a decoder that also accepts the older
 * aliases.
 */
#include "VeltranaPhone/model/XboxCloudStreamSettings.h"

#include "VeltranaPhone/core/Errors.h"

#include <algorithm>
#include <cmath>

namespace veltrana {

namespace {

// Pairs a quality with an older name for it. The view does not own its text; the table below
// points it at string literals, which live as long as the program.
struct ResolutionAlias
{
    XboxCloudDisplayResolution resolution;
    QStringView alias;
};

// The names older versions stored, in the table's order.
constexpr std::array resolutionAliases{
    ResolutionAlias{XboxCloudDisplayResolution::automatic, u"automatic"},
    ResolutionAlias{XboxCloudDisplayResolution::hd, u"1280x720"},
    ResolutionAlias{XboxCloudDisplayResolution::fullHD, u"1920x1080"},
    ResolutionAlias{XboxCloudDisplayResolution::qhd, u"2560x1440"},
};

// Folds an explicit null into Undefined, so the readers below need one test to treat a null and a
// missing key alike.
QJsonValue present(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    return value.isNull() ? QJsonValue(QJsonValue::Undefined) : value;
}

// Keys whose unreadable value keeps the default.
template <typename F>
void readLeniently(const QJsonObject &object, const QString &key, F read)
{
    const QJsonValue value = present(object, key);
    if (value.isUndefined())
        return;
    // The default survives only if `read` throws before it assigns, so a callback must check or
    // decode the value first and set the field last. Only Error is swallowed; other exceptions
    // pass through.
    try {
        read(value);
    } catch (const Error &) {
    }
}

// Keys whose wrongly typed value makes the whole record unusable.
void readBool(const QJsonObject &object, const QString &key, bool &field)
{
    const QJsonValue value = present(object, key);
    if (value.isUndefined())
        return;
    // The type is checked first because toBool() quietly gives false for a non-Boolean, so the
    // text "true" would be stored as false.
    if (!value.isBool())
        throw JSONDecodeError(key, QStringLiteral("expected a Boolean"));
    field = value.toBool();
}

void readDouble(const QJsonObject &object, const QString &key, double &field)
{
    const QJsonValue value = present(object, key);
    if (value.isUndefined())
        return;
    if (!value.isDouble())
        throw JSONDecodeError(key, QStringLiteral("expected a number"));
    field = value.toDouble();
}

template <typename E>
E rawValueOf(const QJsonValue &value, const QString &key)
{
    // A value that is no string and a string that is not in the enum's table end in the same
    // error; `key` serves only to name the place.
    if (value.isString()) {
        if (const auto decoded = fromRawValue<E>(value.toString()))
            return *decoded;
    }
    throw JSONDecodeError(key, QStringLiteral("unknown value"));
}

// Limits a value to 0…maximum: with a maximum of 0.95, 1.2 gives 0.95 and -0.1 gives 0. The finite
// test comes first because std::clamp would hand a NaN back unchanged; an infinity takes the
// fallback too, not the nearest limit.
double clamped(double value, double fallback, double maximum)
{
    return std::isfinite(value) ? std::clamp(value, 0.0, maximum) : fallback;
}

} // namespace

XboxCloudDisplayResolution decodeXboxCloudDisplayResolution(const QJsonValue &value)
{
    if (!value.isString())
        throw JSONDecodeError(QStringLiteral("displayResolution"), QStringLiteral("expected a string"));
    const QString text = value.toString();
    // For each quality the current name is tried before its older one: "1080" matches the table
    // directly, "1920x1080" matches through the alias of fullHD. The comparison is exact, so
    // "auto" in lower case is unknown. The HQ qualities have no alias and are reached by their
    // table name only.
    for (const auto &[resolution, raw] : RawValueTable<XboxCloudDisplayResolution>::cases) {
        if (text == QStringView(raw.data(), qsizetype(raw.size())))
            return resolution;
        for (const ResolutionAlias &alias : resolutionAliases) {
            if (alias.resolution == resolution && text == alias.alias)
                return resolution;
        }
    }
    throw JSONDecodeError(QStringLiteral("displayResolution"), QStringLiteral("Unknown Xbox Cloud quality alias"));
}

// Enums are stored by their table text instead of their number, so reordering the enumerators does
// not change what a stored record means. A record read with the older "1280x720" is written back
// as "720".
QJsonObject XboxCloudStreamSettings::toJson() const
{
    return {{QStringLiteral("displayResolution"), rawValue(displayResolution)},
            {QStringLiteral("codecPreference"), rawValue(codecPreference)},
            {QStringLiteral("adaptiveFramePacing"), adaptiveFramePacing},
            {QStringLiteral("gameLanguage"), gameLanguage},
            {QStringLiteral("statsMode"), rawValue(statsMode)},
            {QStringLiteral("diagnosticsEnabled"), diagnosticsEnabled},
            {QStringLiteral("enableRtcEventLog"), enableRtcEventLog},
            {QStringLiteral("controllerDeadzone"), controllerDeadzone},
            {QStringLiteral("rumbleEnabled"), rumbleEnabled},
            {QStringLiteral("rumbleIntensity"), rumbleIntensity},
            {QStringLiteral("enableTextToSpeech"), enableTextToSpeech},
            {QStringLiteral("magnifier"), magnifier},
            {QStringLiteral("highContrast"), highContrast},
            {QStringLiteral("enableOptionalDataCollection"), enableOptionalDataCollection},
            {QStringLiteral("microphoneEnabled"), microphoneEnabled}};
}

// An exception from a strict reader leaves this function before the return, so a caller never
// receives a half-filled record. Keys that are not read here are ignored and, since toJson builds
// a new object, are lost when the record is saved again.
XboxCloudStreamSettings XboxCloudStreamSettings::fromJson(const QJsonObject &object)
{
    XboxCloudStreamSettings settings;
    readLeniently(object, QStringLiteral("displayResolution"),
                  [&](const QJsonValue &v) { settings.displayResolution = decodeXboxCloudDisplayResolution(v); });
    // The decoded value is assigned only after rawValueOf returns, so an unknown codec leaves
    // `automatic` in place.
    readLeniently(object, QStringLiteral("codecPreference"), [&](const QJsonValue &v) {
        settings.codecPreference = rawValueOf<XboxCloudVideoCodecPreference>(v, QStringLiteral("codecPreference"));
    });
    readBool(object, QStringLiteral("adaptiveFramePacing"), settings.adaptiveFramePacing);
    readLeniently(object, QStringLiteral("gameLanguage"), [&](const QJsonValue &v) {
        if (!v.isString())
            throw JSONDecodeError(QStringLiteral("gameLanguage"), QStringLiteral("expected a string"));
        settings.gameLanguage = v.toString();
    });
    readLeniently(object, QStringLiteral("statsMode"), [&](const QJsonValue &v) {
        settings.statsMode = rawValueOf<StreamStatsMode>(v, QStringLiteral("statsMode"));
    });
    // Gives a Boolean the lenient policy: the type error thrown inside is caught by readLeniently,
    // and the field keeps its default. Moving a key between this and readBool decides whether a
    // bad value costs one setting or the whole record.
    const auto lenientBool = [&object](const QString &key, bool &field) {
        readLeniently(object, key, [&](const QJsonValue &v) {
            if (!v.isBool())
                throw JSONDecodeError(key, QStringLiteral("expected a Boolean"));
            field = v.toBool();
        });
    };
    lenientBool(QStringLiteral("diagnosticsEnabled"), settings.diagnosticsEnabled);
    lenientBool(QStringLiteral("enableRtcEventLog"), settings.enableRtcEventLog);
    readDouble(object, QStringLiteral("controllerDeadzone"), settings.controllerDeadzone);
    readBool(object, QStringLiteral("rumbleEnabled"), settings.rumbleEnabled);
    readDouble(object, QStringLiteral("rumbleIntensity"), settings.rumbleIntensity);
    readBool(object, QStringLiteral("enableTextToSpeech"), settings.enableTextToSpeech);
    readBool(object, QStringLiteral("magnifier"), settings.magnifier);
    readBool(object, QStringLiteral("highContrast"), settings.highContrast);
    readBool(object, QStringLiteral("enableOptionalDataCollection"), settings.enableOptionalDataCollection);
    lenientBool(QStringLiteral("microphoneEnabled"), settings.microphoneEnabled);
    // Clamping runs last so that it covers stored values and defaults alike. The fallbacks 0.15
    // and 1.0 repeat the defaults in the struct and must change with them. For the intensity the
    // fallback equals the maximum, so a stored 3.0 gives 1.0.
    settings.controllerDeadzone = clamped(settings.controllerDeadzone, 0.15, 0.95);
    settings.rumbleIntensity = clamped(settings.rumbleIntensity, 1.0, 1.0);
    return settings;
}

} // namespace veltrana
