#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

namespace veltrana {

// The service's availability notice for a store edition. Read from service replies only; it is
// never stored, so it has no encoder.
struct GFNGameAvailability
{
    struct StateDetails
    {
        std::optional<QString> subType;
        // Kept as the service wrote it; nothing here reads it as a date.
        std::optional<QString> endTime;

        [[nodiscard]] static StateDetails fromJson(const QJsonObject &object, const QString &path = {});

        friend bool operator==(const StateDetails &a, const StateDetails &b);
    };

    std::optional<QString> status;
    std::optional<StateDetails> stateDetails;

    [[nodiscard]] static GFNGameAvailability fromJson(const QJsonObject &object, const QString &path = {});

    friend bool operator==(const GFNGameAvailability &a, const GFNGameAvailability &b);
};

} // namespace veltrana
