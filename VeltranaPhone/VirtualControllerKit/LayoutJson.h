#pragma once

#include "VeltranaPhone/VirtualControllerKit/ControllerLayout.h"

#include <QJsonObject>

// The JSON form of a layout file. Reading is strict: a missing required key, a value of the wrong
// type, an unknown raw value or an id that is not a canonical UUID fails the whole layout; keys
// not listed are ignored at every level and nothing is range-checked.
namespace veltrana::layoutjson {

// Throws JSONDecodeError; the path names the offending key ("elements[2].kind").
[[nodiscard]] ControllerLayout decodeLayout(const QJsonObject &object);
[[nodiscard]] QJsonObject encodeLayout(const ControllerLayout &layout);

[[nodiscard]] GyroSettings decodeGyroSettings(const QJsonObject &object, const QString &path);
[[nodiscard]] QJsonObject encodeGyroSettings(const GyroSettings &settings);

// The reason a kind object that names no case, or more than one, fails with.
inline constexpr const char *invalidKindKeys = "Invalid number of keys found, expected one.";

} // namespace veltrana::layoutjson
