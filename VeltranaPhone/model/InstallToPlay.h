#pragma once

#include "VeltranaPhone/core/Errors.h"
#include "VeltranaPhone/model/GFNCloudStorage.h"
#include "VeltranaPhone/model/GameInfo.h"
#include "VeltranaPhone/model/SubscriptionInfo.h"

#include <QString>

#include <optional>

namespace veltrana {

// Why an install-to-play launch may not go ahead. what() is the fixed English text;
// errorDescription() is the text shown to the user, looked up when the error is made so that a
// later language change does not alter an error already on screen.
class GFNInstallToPlayError : public Error
{
public:
    enum class Kind { statusFailed, unavailable, storageUnavailable, storageFull };

    explicit GFNInstallToPlayError(Kind kind);

    [[nodiscard]] Kind kind() const noexcept { return m_kind; }
    [[nodiscard]] const QString &errorDescription() const noexcept { return m_errorDescription; }

    [[nodiscard]] static QString textKey(Kind kind);

private:
    Kind m_kind;
    QString m_errorDescription;
};

// Whether an install-to-play launch of `variantId` may start, and the cloud storage it uses:
// nullopt for a ready-to-play game, which needs none. Throws GFNInstallToPlayError.
[[nodiscard]] std::optional<GFNCloudStorage>
validateInstallToPlay(const GameInfo &game, const QString &variantId, const SubscriptionInfo &membership);

} // namespace veltrana
