#pragma once

#include "VeltranaPhone/gfn/games/GamesServices.h"
#include "VeltranaPhone/model/GameInfo.h"

#include <QJsonArray>
#include <QString>

#include <exception>

// Small helpers shared by the view model's load and store-action files.
namespace veltrana::gamesdetail {

// The text shown for a failure: our errors' fixed texts, else what the exception says.
[[nodiscard]] QString errorDescription(std::exception_ptr error);
[[nodiscard]] bool isCancellation(std::exception_ptr error);
[[nodiscard]] QJsonArray encodedGames(const QList<GameInfo> &games);
// Whether the account (identity provider and user) captured when work began is still signed in.
[[nodiscard]] bool isSameAccount(const QPointer<GamesAccount> &account, const QString &idpId, const QString &userId);

} // namespace veltrana::gamesdetail
