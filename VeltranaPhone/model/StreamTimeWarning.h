#pragma once

#include <QByteArray>

#include <optional>

namespace veltrana {

// A session-time notice of the server, from the stream's control channel.
struct StreamTimeWarning
{
    int code = 1; // 1, 2 or 3
    std::optional<qint64> secondsLeft; // never negative

    // {"timerNotification": {"code": 1|2|4|6, "secondsLeft": n}}; anything else gives nullopt.
    [[nodiscard]] static std::optional<StreamTimeWarning> parse(const QByteArray &message);

    friend bool operator==(const StreamTimeWarning &, const StreamTimeWarning &) = default;
};

} // namespace veltrana
