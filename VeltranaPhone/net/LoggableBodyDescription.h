#pragma once

#include <QByteArray>
#include <QString>

namespace veltrana {

// What an HTTP body may look like in a log: "(empty)", "(non-JSON response, N bytes)", or the
// JSON compact with sorted keys and escaped slashes, every secret-looking member's value replaced
// by "<redacted>". A key is secret-looking when, split at camelCase humps ("deviceCode" →
// "device_code"), lower-cased and with "-" read as "_", it is "authorization" or "code", ends in
// "_code", or contains "token", "secret", "password", "credential" or "verifier", or, read without
// its "_", contains "apikey", "privatekey", "signature", "cookie" ("Set-Cookie") or "jwt". JSON that
// cannot be written back as valid UTF-8 gives "(unprintable JSON response, N bytes)".
// Never fails and holds no state, so it is safe from any thread.
[[nodiscard]] QString loggableBodyDescription(const QByteArray &body);

} // namespace veltrana
