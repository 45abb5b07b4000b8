/*
 * Decides whether an install-to-play launch may start and builds the error that says why not. The
 * checks run from the game, through the membership and the chosen edition, to the cloud storage,
 * and the first that fails decides which error is thrown. Missing or stale game data leads to
 * `statusFailed`, a refusal to `unavailable`, and storage problems to their own two kinds.
 */
#include "VeltranaPhone/model/InstallToPlay.h"

#include "VeltranaPhone/localization/Localization.h"

#include <algorithm>

namespace veltrana {

namespace {

// A new kind needs a case both here and in textKey, or its text comes out empty.
QString englishText(GFNInstallToPlayError::Kind kind)
{
    using K = GFNInstallToPlayError::Kind;
    switch (kind) {
    case K::statusFailed: return QStringLiteral("Could not refresh Install-to-Play status. Try again.");
    case K::unavailable:
        return QStringLiteral(
            "Install-to-Play is not available for this account or game. Check your NVIDIA account.");
    case K::storageUnavailable:
        return QStringLiteral("Cloud storage is unavailable. Check storage in Settings, then try again.");
    case K::storageFull:
        return QStringLiteral(
            "Not enough cloud storage for this game. Manage storage in Settings, then try again.");
    }
    return {};
}

} // namespace

GFNInstallToPlayError::GFNInstallToPlayError(Kind kind)
    : Error(englishText(kind)), m_kind(kind), m_errorDescription(localizedString(textKey(kind)))
{
}

QString GFNInstallToPlayError::textKey(Kind kind)
{
    switch (kind) {
    case Kind::statusFailed: return QStringLiteral("install_to_play_status_failed");
    case Kind::unavailable: return QStringLiteral("install_to_play_unavailable");
    case Kind::storageUnavailable: return QStringLiteral("install_to_play_storage_unavailable");
    case Kind::storageFull: return QStringLiteral("install_to_play_storage_full");
    }
    return {};
}

std::optional<GFNCloudStorage> validateInstallToPlay(const GameInfo &game, const QString &variantId,
                                                     const SubscriptionInfo &membership)
{
    using K = GFNInstallToPlayError::Kind;
    // Returns before membership and storage are looked at, and without checking that `variantId`
    // exists.
    if (game.playType == GamePlayType::readyToPlay)
        return std::nullopt;
    // Covers both an absent play type and `unknown`.
    if (game.playType != GamePlayType::installToPlay)
        throw GFNInstallToPlayError(K::statusFailed);
    // Without a known playability we cannot tell a refusal from stale data: ask for a refresh.
    if (!game.playabilityState || *game.playabilityState == u"UNKNOWN")
        throw GFNInstallToPlayError(K::statusFailed);
    // A game capped by play time may still be installed; the cap is enforced at launch.
    if (*game.playabilityState != u"PLAYABLE"
        && *game.playabilityState != u"UNPLAYABLE_DUE_TO_TIME_CAPPED_LIMIT")
        throw GFNInstallToPlayError(K::unavailable);
    if (membership.installToPlayAccess == false)
        throw GFNInstallToPlayError(K::unavailable);

    // The id must match exactly. An edition that is not in the list counts as outdated data, not
    // as a refusal.
    const auto variant = std::find_if(game.variants.begin(), game.variants.end(),
                                      [&](const GameVariant &v) { return v.id == variantId; });
    if (variant == game.variants.end())
        throw GFNInstallToPlayError(K::statusFailed);
    // Both statuses must be known and match; an absent one never equals a text, so it does not
    // block the launch.
    if (variant->libraryStatus == u"PLATFORM_SYNC" && variant->playStatus == u"NOT_PLAYABLE")
        throw GFNInstallToPlayError(K::unavailable);

    const std::optional<GFNCloudStorage> &storage = membership.cloudStorage;
    if (!storage || storage->kind == GFNCloudStorage::Kind::unknown)
        throw GFNInstallToPlayError(K::storageUnavailable);
    // Storage that is not ready reports no trustworthy figures; the service checks space itself.
    if (!storage->isAvailable() || variant->isInstalled == true)
        return storage;
    // Without a usable size there is nothing to compare, so the launch goes ahead.
    if (!variant->minimumSizeInBytes || *variant->minimumSizeInBytes < 1)
        return storage;
    // An exact fit passes, and so does unknown free space. With a minimum of 50 bytes, 50
    // available is enough and 49 throws `storageFull`.
    const std::optional<qint64> available = storage->availableBytes();
    if (!available || *available >= *variant->minimumSizeInBytes)
        return storage;
    throw GFNInstallToPlayError(K::storageFull);
}

} // namespace veltrana
