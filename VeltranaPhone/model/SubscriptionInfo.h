#pragma once

#include "VeltranaPhone/model/GFNCloudStorage.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace veltrana {

// A stream mode that the membership allows.
struct EntitledResolution
{
    int widthInPixels = 0;
    int heightInPixels = 0;
    int framesPerSecond = 0;

    [[nodiscard]] QJsonObject toJson() const;
    [[nodiscard]] static EntitledResolution fromJson(const QJsonObject &object, const QString &path = {});

    friend bool operator==(const EntitledResolution &, const EntitledResolution &) = default;
};

// The account's GFN membership.
struct SubscriptionInfo
{
    QString membershipTier; // as the service names it
    bool isUnlimited = false;
    std::optional<qint64> remainingMinutes;
    std::optional<qint64> totalMinutes;
    QList<EntitledResolution> entitledResolutions;
    std::optional<GFNCloudStorage> cloudStorage;
    std::optional<bool> installToPlayAccess;

    // true for a paid tier, false for the free one, nullopt when the tier text says neither.
    [[nodiscard]] std::optional<bool> membershipKind() const;

    [[nodiscard]] QJsonObject toJson() const;
    [[nodiscard]] static SubscriptionInfo fromJson(const QJsonObject &object, const QString &path = {});

    friend bool operator==(const SubscriptionInfo &, const SubscriptionInfo &) = default;
};

} // namespace veltrana
