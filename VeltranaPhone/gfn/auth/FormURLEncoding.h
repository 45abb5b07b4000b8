#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <utility>

namespace veltrana {

using FormField = std::pair<QString, QString>;

// application/x-www-form-urlencoded as the OAuth endpoints expect it: unreserved characters
// (A–Z a–z 0–9 - . _ ~) kept, a space as "+", every other UTF-8 byte as %XX in upper case.
[[nodiscard]] QString formURLEncodeComponent(const QString &text);
// name=value pairs in the given order joined by "&", as UTF-8; no pairs give an empty body.
[[nodiscard]] QByteArray formURLEncodedBody(const QList<FormField> &fields);

} // namespace veltrana
