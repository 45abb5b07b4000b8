/*
 * Reads the subscription asynchronously and turns the result into the texts and rows of the page.
 * Each requestRefresh raises the revision, cancels the previous read and starts refreshStatus with
 * a new token; the token decides whether a result is stored, the revision whether loading ends.
 * The getters compute their answers from the stored state on each call, and the changed signal
 * tells QML to ask again.
 */
#include "VeltranaPhone/ui/stores/InstallToPlayPageModel.h"

#include "VeltranaPhone/core/Errors.h"
#include "VeltranaPhone/ui/stores/StoresText.h"

#include <QLocale>
#include <QPointer>

#include <algorithm>

namespace veltrana {

namespace {

QVariantMap row(const QString &title, const QString &value, const char *kind = "value")
{
    return {{QStringLiteral("title"), title}, {QStringLiteral("value"), value},
            {QStringLiteral("kind"), QString::fromLatin1(kind)}};
}

// Uses the default locale's digit grouping: 1024 reads "1,024 GB" in US English.
QString gigabytes(qint64 value)
{
    return QLocale().toString(value) + QStringLiteral(" GB");
}

} // namespace

InstallToPlayPageModel::InstallToPlayPageModel(SubscriptionRead readSubscription, QString accountURL, QObject *parent)
    : QObject(parent), m_readSubscription(std::move(readSubscription)), m_accountURL(std::move(accountURL))
{
}

InstallToPlayPageModel::~InstallToPlayPageModel()
{
    if (m_read)
        m_read->cancel();
}

QString InstallToPlayPageModel::accessText() const
{
    if (m_isLoading)
        return storesText("install_to_play_checking");
    // Access has three answers: a missing value is shown as not confirmed, and only an explicit
    // false as not eligible.
    if (!m_subscription || !m_subscription->installToPlayAccess)
        return storesText("access_not_confirmed");
    return storesText(*m_subscription->installToPlayAccess ? "install_to_play_available" : "not_eligible");
}

QVariantList InstallToPlayPageModel::storageRows() const
{
    QVariantList rows;
    if (!m_subscription || !m_subscription->cloudStorage) {
        rows << row({}, storesText(m_isLoading ? "install_to_play_checking" : "unknown"), "note");
        return rows;
    }
    const GFNCloudStorage &storage = *m_subscription->cloudStorage;
    using Kind = GFNCloudStorage::Kind;
    const char *kindKey = storage.kind == Kind::persistent      ? "cloud_storage_persistent"
                          : storage.kind == Kind::singleSession ? "cloud_storage_single_session"
                                                                : "unknown";
    rows << row(storesText("cloud_storage"), storesText(kindKey));
    // The note does not end the list; sizes the service gave are still shown below it.
    if (!storage.isAvailable())
        rows << row({}, storesText("unavailable"), "note");
    if (storage.totalGB)
        rows << row(storesText("cloud_storage_capacity"), gigabytes(*storage.totalGB));
    if (storage.usedGB)
        rows << row(storesText("cloud_storage_used"), gigabytes(*storage.usedGB));
    // Needs both sizes and neither negative. Use above capacity is shown as nothing left: 100
    // total and 120 used give 0 GB, not -20.
    if (storage.totalGB && storage.usedGB && *storage.totalGB >= 0 && *storage.usedGB >= 0)
        rows << row(storesText("cloud_storage_remaining"),
                    gigabytes(std::max<qint64>(0, *storage.totalGB - *storage.usedGB)));
    if (storage.kind == Kind::persistent && storage.regionName && !storage.regionName->isEmpty())
        rows << row(storesText("region"), *storage.regionName);
    if (storage.kind == Kind::singleSession)
        rows << row({}, storesText("install_to_play_session_warning"), "caption");
    return rows;
}

void InstallToPlayPageModel::appeared()
{
    // Appearing again does not read again, nor does a first appearance after an explicit
    // requestRefresh.
    if (m_started)
        return;
    m_started = true;
    requestRefresh();
}

void InstallToPlayPageModel::requestRefresh()
{
    m_started = true;
    // Raised before the cancel, so an older read that ends because of it already finds itself
    // outdated.
    ++m_refreshRevision;
    if (m_read)
        m_read->cancel();
    // Each read needs its own source, since a cancelled one would cancel the new read too.
    m_read = std::make_unique<CancellationSource>();
    // A QCoro task starts at once, so the loading state is set and signalled before this method
    // returns.
    QCoro::Task<> reading = refreshStatus(m_refreshRevision, m_read->token());
    static_cast<void>(reading);
}

void InstallToPlayPageModel::openAccount()
{
    if (m_showAccount)
        return;
    m_showAccount = true;
    Q_EMIT changed();
}

void InstallToPlayPageModel::accountClosed()
{
    if (!m_showAccount)
        return;
    m_showAccount = false;
    Q_EMIT changed();
    requestRefresh();
}

QCoro::Task<> InstallToPlayPageModel::refreshStatus(int revision, CancellationToken token)
{
    QPointer<InstallToPlayPageModel> self(this);
    m_isLoading = true;
    m_refreshFailed = false;
    m_subscription.reset();
    Q_EMIT changed();

    std::optional<SubscriptionInfo> result;
    bool failed = false;
    try {
        QCoro::Task<SubscriptionInfo> reading = m_readSubscription(token);
        result = co_await std::move(reading);
    } catch (const CancellationError &) {
    } catch (...) {
        failed = true;
    }
    // The page may have been destroyed during the await, so no member is touched before this
    // check.
    if (!self)
        co_return;
    // A read that was cancelled yet still finished leaves the stored result and the failure flag
    // alone.
    if (!token.isCancelled()) {
        if (result)
            m_subscription = std::move(result);
        if (failed)
            m_refreshFailed = true;
    }
    // If read 2 started while read 1 was pending, the end of read 1 leaves loading on until read 2
    // ends.
    if (m_refreshRevision == revision)
        m_isLoading = false;
    Q_EMIT changed();
}

} // namespace veltrana
