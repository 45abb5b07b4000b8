#pragma once

#include "VeltranaPhone/model/GFNRegion.h"
#include "VeltranaPhone/model/RawValueEnum.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <array>
#include <optional>
#include <string_view>
#include <utility>

namespace veltrana {

// The cloud storage that install-to-play games are installed into.
struct GFNCloudStorage
{
    enum class Kind { persistent, singleSession, unknown };

    // 1 GB here is 2^30 bytes, as the service counts it.
    static constexpr qint64 bytesPerGigabyte = qint64(1) << 30;

    Kind kind = Kind::unknown;
    std::optional<QString> status; // "OK" means ready
    std::optional<qint64> totalGB;
    std::optional<qint64> usedGB;
    std::optional<QString> regionCode;
    std::optional<QString> regionName;

    [[nodiscard]] bool isAvailable() const;
    // Free space for persistent storage, the whole capacity for single-session storage; absent
    // when the figures are missing, negative or too large to count in bytes.
    [[nodiscard]] std::optional<qint64> availableBytes() const;
    // The server region that persistent storage lives in, by its trimmed name, case-insensitive.
    [[nodiscard]] std::optional<GFNRegion> matchingRegion(const QList<GFNRegion> &regions) const;

    [[nodiscard]] QJsonObject toJson() const;
    [[nodiscard]] static GFNCloudStorage fromJson(const QJsonObject &object, const QString &path = {});

    friend bool operator==(const GFNCloudStorage &, const GFNCloudStorage &) = default;
};

template <>
struct RawValueTable<GFNCloudStorage::Kind>
{
    static constexpr std::array<std::pair<GFNCloudStorage::Kind, std::u16string_view>, 3> cases{{
        {GFNCloudStorage::Kind::persistent, u"PERMANENT_STORAGE"},
        {GFNCloudStorage::Kind::singleSession, u"EPHEMERAL_STORAGE"},
        {GFNCloudStorage::Kind::unknown, u"UNKNOWN"},
    }};
};

} // namespace veltrana
