#pragma once

#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <optional>

// The session service sends the same field in several JSON forms depending on its version. These
// readers take every form seen and never fail; anything else reads as no value.
namespace veltrana::tolerant {

// An address: {"value": …} (again tolerant), a 32-bit number as dotted-quad IPv4
// (167772161 → "10.0.0.1"), the first text of a list, or a text.
[[nodiscard]] std::optional<QString> addressText(const QJsonValue &value);

// An identifier: {"value": …} (again tolerant), a text, or a signed 64-bit integer as decimal
// text. An unsigned one beyond the signed range needs the body's text (CloudMatchReplies).
[[nodiscard]] std::optional<QString> identifierText(const QJsonValue &value);

// A list of texts, or one text as a one-element list; anything else is the empty list.
[[nodiscard]] QStringList textList(const QJsonValue &value);

// An integer as a number or as decimal text; absent for anything else (3.5, true, "x").
[[nodiscard]] std::optional<qint64> integer(const QJsonValue &value);

} // namespace veltrana::tolerant
