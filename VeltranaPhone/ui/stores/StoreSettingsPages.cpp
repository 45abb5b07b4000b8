/*
 * Backs the store rows of the settings screen: it builds page models on request and tells QML
 * whether a library refresh is running. The pages share the coordinator, refresh run and actions
 * passed in as parts, which the constructor checks before anything uses them. The run's state
 * changes are reduced to a signal that fires when the running flag flips.
 */
#include "VeltranaPhone/ui/stores/StoreSettingsPages.h"

#include "VeltranaPhone/ui/stores/LibraryRefreshProgressModel.h"
#include "VeltranaPhone/ui/stores/LibraryRefreshRun.h"
#include "VeltranaPhone/ui/stores/StoreActions.h"
#include "VeltranaPhone/ui/stores/StoreConnectionsPageModel.h"

#include <QQmlEngine>
#include <QSettings>
#include <QUrl>

namespace veltrana {

namespace {

const QString builtInAccountURL = QStringLiteral("https://gfn-service.example/storage");

template <typename Model>
Model *handedToQml(Model *model)
{
    // The models are created without a parent, so the QML engine has to own them; otherwise
    // nothing here would delete them.
    QQmlEngine::setObjectOwnership(model, QQmlEngine::JavaScriptOwnership);
    return model;
}

} // namespace

RequiredHooks StoreSettingsPages::Parts::requiredHooks() const
{
    // The account address is left out of the list, so an unset one passes the check.
    RequiredHooks hooks(QStringLiteral("StoreSettingsPages::Parts"));
    hooks("connections", connections)("refresh", refresh)("actions", actions)("readSubscription", readSubscription);
    return hooks;
}

StoreSettingsPages::StoreSettingsPages(Parts parts, QObject *parent) : QObject(parent), m_parts(std::move(parts))
{
    // This must come first: the next line already dereferences the refresh part.
    m_parts.requiredHooks().check();
    m_refreshRunning = refreshRunning();
    connect(m_parts.refresh, &LibraryRefreshRun::stateChanged, this, [this] {
        const bool running = refreshRunning();
        // A run can change state without starting or ending, for example between two active
        // stages; QML is then not notified.
        if (running == m_refreshRunning)
            return;
        m_refreshRunning = running;
        Q_EMIT refreshRunningChanged();
    });
}

bool StoreSettingsPages::refreshRunning() const
{
    return isActiveRefreshStage(m_parts.refresh->state().stage);
}

StoreConnectionsPageModel *StoreSettingsPages::makeStoreConnectionsPage()
{
    return handedToQml(new StoreConnectionsPageModel(m_parts.connections, m_parts.refresh, m_parts.actions));
}

LibraryRefreshProgressModel *StoreSettingsPages::makeLibraryRefreshProgress()
{
    return handedToQml(new LibraryRefreshProgressModel(m_parts.refresh, m_parts.actions));
}

InstallToPlayPageModel *StoreSettingsPages::makeInstallToPlayPage()
{
    return handedToQml(new InstallToPlayPageModel(m_parts.readSubscription, m_parts.accountURL));
}

void StoreSettingsPages::refreshLibrary()
{
    pressRefreshLibrary(*m_parts.actions, *m_parts.refresh);
}

// An empty path, a missing key and an unusable value all end in the built-in address, so the
// result is never empty.
QString StoreSettingsPages::accountURLFromSettingsFile(const QString &path)
{
    if (path.isEmpty())
        return builtInAccountURL;
    QSettings settings(path, QSettings::IniFormat);
    const QString value = settings.value(QStringLiteral("InstallToPlay/accountURL")).toString().trimmed();
    // Only a web address goes on the QR code: anything else would send the user nowhere.
    const QUrl url(value, QUrl::StrictMode);
    if (value.isEmpty() || !url.isValid() || (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http")))
        return builtInAccountURL;
    return value;
}

} // namespace veltrana
