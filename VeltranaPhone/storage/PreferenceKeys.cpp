/*
 * Decides which preference keys a cache clearing or one service's data reset removes.
 */
#include "VeltranaPhone/storage/PreferenceKeys.h"

namespace veltrana::preferencekeys {

QStringList clearedByCacheClearing()
{
    return {legacyMainGames, legacyLibraryGames, legacyLibraryGamesV2, subscription, vpcId};
}

bool isRemovedByReset(CloudGamingProvider provider, const QString &key)
{
    if (provider == CloudGamingProvider::riRodavNow)
        return key.startsWith(gfnPrefix);
    // Activity keys end in an account's scope, so only their prefix can be matched.
    return key == xboxStreamSettings || key == xboxInstallID || key.startsWith(xboxCatalogActivityPrefix);
}

} // namespace veltrana::preferencekeys
