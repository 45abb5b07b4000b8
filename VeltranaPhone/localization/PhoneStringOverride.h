#pragma once

#include <QString>

#include <optional>

namespace veltrana {

// The name users see for the application, whatever the tables say under "app_name".
[[nodiscard]] QString applicationDisplayName();

// The edition's own text for `key`, asked before any table: the display name for "app_name" in
// every language, and for a tag that begins with "en" the edition's English wording of the 18
// texts that the shared tables word for another device. Nothing for anything else.
[[nodiscard]] std::optional<QString> phoneStringOverride(const QString &key, const QString &localeTag);

// Whether phoneStringOverride can give a text for `key` in any language: a lookup asks for the
// locale's tag, which reads the system's languages, only for these few keys.
[[nodiscard]] bool hasPhoneStringOverride(const QString &key);

} // namespace veltrana
