/*
 * Makes the texts an option is shown and identified by. settingValueDescription() picks a
 * settingCaseName() overload by the enumeration's type, and SettingOptionsModel::rowsOf() ends the
 * identifier with that name when the option brings none of its own.
 */
#include "VeltranaPhone/ui/settings/selection/SettingOption.h"

namespace veltrana {

// Only an absent badge leaves the title bare; an empty one still adds the dash.
QString settingOptionDisplayText(const QString &title, const std::optional<QString> &badge)
{
    if (!badge)
        return title;
    return title + QStringLiteral("  \u2014  ") + *badge;
}

// Without a default label the compiler can warn about an enumerator left out. A number outside the
// enumeration gets an empty name, so its identifier ends in ".option.".
QString settingCaseName(VideoCodec value)
{
    switch (value) {
    case VideoCodec::automatic: return QStringLiteral("automatic");
    case VideoCodec::h264: return QStringLiteral("h264");
    case VideoCodec::h265: return QStringLiteral("h265");
    case VideoCodec::av1: return QStringLiteral("av1");
    }
    return {};
}

QString settingCaseName(ColorModePreference value)
{
    switch (value) {
    case ColorModePreference::automatic: return QStringLiteral("automatic");
    case ColorModePreference::preferHDR: return QStringLiteral("preferHDR");
    case ColorModePreference::preferSDR10: return QStringLiteral("preferSDR10");
    case ColorModePreference::forceSDR8: return QStringLiteral("forceSDR8");
    }
    return {};
}

// Anything other than yuv444 is named "yuv420".
QString settingCaseName(ChromaFormat value)
{
    return value == ChromaFormat::yuv444 ? QStringLiteral("yuv444") : QStringLiteral("yuv420");
}

QString settingCaseName(AudioFormatPreference value)
{
    // The raw values are the case names.
    return rawValue(value);
}

QString settingCaseName(AppLaunchMode value)
{
    return rawValue(value);
}

QString settingCaseName(ServerRoutingMode value)
{
    switch (value) {
    case ServerRoutingMode::serverAuto: return QStringLiteral("serverAuto");
    case ServerRoutingMode::client: return QStringLiteral("client");
    case ServerRoutingMode::region: return QStringLiteral("region");
    }
    return {};
}

// Anything other than `options` is named "start".
QString settingCaseName(OverlayTriggerButton value)
{
    return value == OverlayTriggerButton::options ? QStringLiteral("options") : QStringLiteral("start");
}

QString settingCaseName(RemoteInputMode value)
{
    return rawValue(value);
}

} // namespace veltrana
