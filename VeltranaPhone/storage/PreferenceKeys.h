#pragma once

#include "VeltranaPhone/storage/CloudGamingProvider.h"

#include <QString>
#include <QStringList>

namespace veltrana::preferencekeys {

inline const QString favoriteIds = QStringLiteral("gfn.favoriteIds");
inline const QString preferredStores = QStringLiteral("gfn.preferredStores");
inline const QString recentlyPlayed = QStringLiteral("gfn.recentlyPlayed");
inline const QString streamSettings = QStringLiteral("gfn.streamSettings");
inline const QString lastSession = QStringLiteral("gfn.lastSession");
inline const QString subscription = QStringLiteral("gfn.cache.subscription.v1");
inline const QString vpcId = QStringLiteral("gfn.cache.vpcId");
// Earlier forms of the game caches, never written any more.
inline const QString legacyLibraryGamesV2 = QStringLiteral("gfn.cache.libraryGames.v2");
inline const QString legacyMainGames = QStringLiteral("gfn.cache.mainGames");
inline const QString legacyLibraryGames = QStringLiteral("gfn.cache.libraryGames");
inline const QString providerSelection = QStringLiteral("veltrana.provider.selected.v1");
inline const QString xboxStreamSettings = QStringLiteral("xbox.streamSettings.v1");
inline const QString xboxInstallID = QStringLiteral("xbox.sdkInstallID.v1");
inline const QString xboxCatalogActivityPrefix = QStringLiteral("veltrana.catalog.activity.v1.xbox-cloud-gaming.");
inline const QString gfnPrefix = QStringLiteral("gfn.");
// The stored text for "no service selected".
inline const QString serviceChooser = QStringLiteral("veltrana-service-chooser");

// In the order the cache clearing removes them.
[[nodiscard]] QStringList clearedByCacheClearing();
// Whether a service's data reset removes the key: every "gfn." key for GFN; the Xbox stream
// settings, installation identifier and catalog activity for Xbox. Never the selection.
[[nodiscard]] bool isRemovedByReset(CloudGamingProvider provider, const QString &key);

} // namespace veltrana::preferencekeys
