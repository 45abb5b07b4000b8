#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>
#include <variant>

namespace veltrana::json {

// One step into a JSON text: an object's key or an array's index.
using JsonPathStep = std::variant<QString, qsizetype>;

// The literal text of the number at `path` in `document`. Qt keeps integers beyond the signed
// 64-bit range only as doubles, which drop digits; the text keeps them. Absent when the path
// leads to anything but a number, or the text is not JSON. A repeated key counts as Qt counts
// it: the last one wins. Never throws; nesting is walked without recursion.
[[nodiscard]] std::optional<QByteArray> numberLiteralAt(const QByteArray &document,
                                                        const QList<JsonPathStep> &path);

} // namespace veltrana::json
