#pragma once

#include "VeltranaPhone/model/GameEnums.h"
#include "VeltranaPhone/model/GameVariant.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace veltrana {

// A game of the GFN catalog or of the user's cloud library, identified by `id`.
struct GameInfo
{
    QString id;
    QString title;
    std::optional<QString> longDescription;
    std::optional<QStringList> genres; // as the service writes them
    std::optional<QString> developer;
    std::optional<QString> publisher;
    std::optional<QString> contentRating;
    std::optional<QString> boxArtUrl;
    std::optional<QString> heroBannerUrl;
    std::optional<QString> heroImageUrl;
    std::optional<QList<GameFeature>> supportedFeatures;
    QStringList screenshots;
    bool isInLibrary = false;
    QList<GameVariant> variants; // in the service's order
    std::optional<QStringList> supportedControls;
    std::optional<GamePlayType> playType;
    // Known only while the record comes straight from the catalog service; never stored.
    std::optional<QString> playabilityState;
    std::optional<QString> minimumMembershipTierLabel;

    // Genre keys, without repeats, in code-point order: the facets of the genre filter.
    [[nodiscard]] QStringList normalizedGenres() const;
    // The labels of the genre keys; with no genre, the store names of the variants.
    [[nodiscard]] QStringList displayGenres() const;

    [[nodiscard]] QJsonObject toJson() const;
    [[nodiscard]] static GameInfo fromJson(const QJsonObject &object, const QString &path = {});

    friend bool operator==(const GameInfo &a, const GameInfo &b);
};

} // namespace veltrana
