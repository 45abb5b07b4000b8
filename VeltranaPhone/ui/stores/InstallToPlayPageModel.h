#pragma once

#include "VeltranaPhone/core/Cancellation.h"
#include "VeltranaPhone/model/SubscriptionInfo.h"

#include <QAbstractListModel>
#include <QVariantList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace veltrana {

// The install-to-play page: whether the membership gives install-to-play access and what cloud
// storage the account has, read afresh when the page opens, on request and after the account
// page closes. A newer read supersedes an older one: only the current read clears the spinner
// and only an uncancelled one shows its result. Main thread.
class InstallToPlayPageModel final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY changed)
    Q_PROPERTY(bool refreshFailed READ refreshFailed NOTIFY changed)
    Q_PROPERTY(QString accessText READ accessText NOTIFY changed)
    // The last read gave a membership; its tier is shown as the service gave it, even empty.
    Q_PROPERTY(bool hasSubscription READ hasSubscription NOTIFY changed)
    // Empty while no membership was read.
    Q_PROPERTY(QString membershipTier READ membershipTier NOTIFY changed)
    // The storage section's rows, each {title, value, kind}: kind "value" (title and value),
    // "note" (value alone, secondary) or "caption" (value alone, small).
    Q_PROPERTY(QVariantList storageRows READ storageRows NOTIFY changed)
    Q_PROPERTY(bool showAccount READ showAccount NOTIFY changed)
    Q_PROPERTY(QString accountURL READ accountURL CONSTANT)

public:
    using SubscriptionRead = std::function<QCoro::Task<SubscriptionInfo>(CancellationToken)>;

    InstallToPlayPageModel(SubscriptionRead readSubscription, QString accountURL, QObject *parent = nullptr);
    ~InstallToPlayPageModel() override;

    [[nodiscard]] bool isLoading() const { return m_isLoading; }
    [[nodiscard]] bool refreshFailed() const { return m_refreshFailed; }
    [[nodiscard]] const std::optional<SubscriptionInfo> &subscription() const { return m_subscription; }
    [[nodiscard]] QString accessText() const;
    [[nodiscard]] bool hasSubscription() const { return m_subscription.has_value(); }
    [[nodiscard]] QString membershipTier() const { return m_subscription ? m_subscription->membershipTier : QString(); }
    [[nodiscard]] QVariantList storageRows() const;
    [[nodiscard]] bool showAccount() const { return m_showAccount; }
    [[nodiscard]] const QString &accountURL() const { return m_accountURL; }

    // The page came on screen: the first read.
    Q_INVOKABLE void appeared();
    Q_INVOKABLE void requestRefresh();
    Q_INVOKABLE void openAccount();
    // The account page closed: the user may have changed the membership elsewhere.
    Q_INVOKABLE void accountClosed();

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<> refreshStatus(int revision, CancellationToken token);

    SubscriptionRead m_readSubscription;
    QString m_accountURL;
    std::optional<SubscriptionInfo> m_subscription;
    bool m_isLoading = true;
    bool m_refreshFailed = false;
    int m_refreshRevision = 0;
    bool m_showAccount = false;
    bool m_started = false;
    std::unique_ptr<CancellationSource> m_read;
};

} // namespace veltrana
