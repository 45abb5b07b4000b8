#pragma once

#include <QtGlobal>

#include <optional>

namespace veltrana {

// What one poll of a session means for the stream screen.
struct SessionReadinessState
{
    enum class Kind {
        inQueue, // `position` is the queue position when the service gave one
        preparing,
        ready,
        timedOut,
    };

    Kind kind = Kind::preparing;
    std::optional<qint64> position;

    [[nodiscard]] static SessionReadinessState inQueue(std::optional<qint64> position)
    {
        return {Kind::inQueue, position};
    }
    [[nodiscard]] static SessionReadinessState preparing() { return {Kind::preparing, std::nullopt}; }
    [[nodiscard]] static SessionReadinessState ready() { return {Kind::ready, std::nullopt}; }
    [[nodiscard]] static SessionReadinessState timedOut() { return {Kind::timedOut, std::nullopt}; }

    friend bool operator==(const SessionReadinessState &, const SessionReadinessState &) = default;
};

} // namespace veltrana
