#pragma once

#include "VeltranaPhone/model/StreamSettingsEnums.h"

#include <QList>
#include <QString>
#include <QVariant>

#include <optional>
#include <type_traits>

// The typed pieces of a choice on the settings screen: options grouped under optional headers,
// some listed but locked with the reason why. A section builds its groups with its own value
// type; SettingSelection erases the type for QML.
namespace veltrana {

// Why an option is listed but cannot be chosen, and optionally one way out of it.
struct SettingUnavailability
{
    QString reason; // already localised by the caller
    // The title of a recovery button; shown only when the selection also has a recovery action.
    std::optional<QString> recoveryActionTitle;

    bool operator==(const SettingUnavailability &) const = default;
};

template <typename Value>
struct SettingOption
{
    Value value{};
    QString title;
    std::optional<QString> badge; // appended to the title: "1920x1080  —  Best fit"
    std::optional<QString> icon; // a ligature name of the app's icon set, shown before the title
    // The option's suffix in its identifier; the value's own description when absent.
    std::optional<QString> accessibilityIdentifier;
    std::optional<SettingUnavailability> unavailability;

    [[nodiscard]] bool isAvailable() const { return !unavailability.has_value(); }
};

template <typename Value>
struct SettingOptionGroup
{
    std::optional<QString> title; // no header when absent; at most one untitled group per page
    QList<SettingOption<Value>> options;
};

// "title" or "title  —  badge".
[[nodiscard]] QString settingOptionDisplayText(const QString &title, const std::optional<QString> &badge);

// The case names (not the stored raw texts) that name an enumeration value in identifiers.
[[nodiscard]] QString settingCaseName(VideoCodec value);
[[nodiscard]] QString settingCaseName(ColorModePreference value);
[[nodiscard]] QString settingCaseName(ChromaFormat value);
[[nodiscard]] QString settingCaseName(AudioFormatPreference value);
[[nodiscard]] QString settingCaseName(AppLaunchMode value);
[[nodiscard]] QString settingCaseName(ServerRoutingMode value);
[[nodiscard]] QString settingCaseName(OverlayTriggerButton value);
[[nodiscard]] QString settingCaseName(RemoteInputMode value);

// How a value names itself in an identifier: case names for enumerations, decimal digits for
// numbers, the text itself for texts.
template <typename Value>
[[nodiscard]] QString settingValueDescription(const Value &value)
{
    if constexpr (std::is_enum_v<Value>)
        return settingCaseName(value);
    else if constexpr (std::is_integral_v<Value>)
        return QString::number(value);
    else
        return QString(value);
}

// The value as QML and the erased model carry it: enumerations by their underlying number,
// so that equal values compare equal whatever their origin.
template <typename Value>
[[nodiscard]] QVariant settingValueToVariant(const Value &value)
{
    if constexpr (std::is_enum_v<Value>)
        return QVariant::fromValue(static_cast<int>(value));
    else if constexpr (std::is_integral_v<Value>)
        return QVariant::fromValue(static_cast<qlonglong>(value));
    else
        return QVariant::fromValue(QString(value));
}

template <typename Value>
[[nodiscard]] Value settingValueFromVariant(const QVariant &variant)
{
    if constexpr (std::is_enum_v<Value>)
        return static_cast<Value>(variant.toInt());
    else if constexpr (std::is_integral_v<Value>)
        return static_cast<Value>(variant.toLongLong());
    else
        return variant.toString();
}

} // namespace veltrana
