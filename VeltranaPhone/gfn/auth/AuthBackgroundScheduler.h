#pragma once

#include <QDateTime>
#include <QString>

#include <functional>

namespace veltrana {

// The identifier of the background token-refresh request, for submitting and withdrawing it.
inline const QString tokenRefreshRequestIdentifier = QStringLiteral("com.brenhallow.Veltrana.tokenRefresh");

// Files and withdraws the background refresh request; main thread. Neither reports failure: a
// refused request leaves only the in-app timer.
struct AuthBackgroundScheduler
{
    std::function<void(const QString &identifier)> cancel;
    std::function<void(const QString &identifier, const QDateTime &earliestBegin)> submit;
};

} // namespace veltrana
