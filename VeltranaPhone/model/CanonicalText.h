#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// Texts of catalog records compare by Unicode canonical equivalence: the same title written with
// a precomposed "é" or with "e" and a combining accent is the same title.
namespace veltrana {

[[nodiscard]] bool canonicallyEqual(const QString &a, const QString &b);
[[nodiscard]] bool canonicallyEqual(const std::optional<QString> &a, const std::optional<QString> &b);
[[nodiscard]] bool canonicallyEqual(const QStringList &a, const QStringList &b);
[[nodiscard]] bool canonicallyEqual(const std::optional<QStringList> &a,
                                    const std::optional<QStringList> &b);

} // namespace veltrana
