/*
 * Turns the shared view model, account and provider coordinator into values the settings screen
 * binds to, and makes the server location and network test pages on request. The account,
 * membership and routing getters read the services at each call and fall back to a default when
 * one is absent, so QML sees a new value only after the matching signal. The constructor forwards
 * signals of the view model and the coordinator. A change of session arrives through
 * accountChanged instead, which the host has to call.
 */
#include "VeltranaPhone/ui/settings/screen/SettingsScreenModel.h"

#include "VeltranaPhone/ui/settings/model/SettingSteppers.h"

#include "VeltranaPhone/coordination/CloudGamingProviderCoordinator.h"
#include "VeltranaPhone/gfn/games/GamesViewModel.h"
#include "VeltranaPhone/localization/Localization.h"
#include "VeltranaPhone/localization/PrintfFormat.h"
#include "VeltranaPhone/ui/settings/text/SettingsTexts.h"

#include <QQmlEngine>

namespace veltrana {

// The parameter is moved into m_services first, so the later initializers must read the member;
// the parameter is already moved from. This relies on m_services being declared before
// m_streamQuality and m_fields.
SettingsScreenModel::SettingsScreenModel(SettingsServices services, QObject *parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_streamQuality(m_services.viewModel, m_services.screenSize, m_services.displayLocaleTag)
    , m_fields(
          [model = m_services.viewModel] { return model ? model->streamSettings() : StreamSettings{}; },
          [model = m_services.viewModel](StreamSettings settings) {
              // The lambda holds its own QPointer, so once the view model is deleted the write is
              // dropped, just as the reader beside it then returns default settings.
              if (model)
                  model->setStreamSettings(settings);
          },
          m_services.displayLocaleTag.isEmpty() ? QStringLiteral("en") : m_services.displayLocaleTag)
{
    if (m_services.viewModel) {
        connect(m_services.viewModel, &GamesViewModel::subscriptionChanged, this,
                &SettingsScreenModel::membershipChanged);
        connect(m_services.viewModel, &GamesViewModel::streamSettingsChanged, this,
                &SettingsScreenModel::serverLocationChanged);
        // The same signal also raises serverLocationChanged, so one write to the record updates
        // both the routing texts and the row fields, whichever part of the app made it.
        connect(m_services.viewModel, &GamesViewModel::streamSettingsChanged, &m_fields, &StreamSettingsFields::refresh);
        connect(m_services.viewModel, &GamesViewModel::canRefreshLibraryChanged, this,
                &SettingsScreenModel::libraryChanged);
    }
    if (m_services.providers) {
        connect(m_services.providers, &CloudGamingProviderCoordinator::isProviderSwitchInProgressChanged, this,
                &SettingsScreenModel::dataActionsBusyChanged);
        connect(m_services.providers, &CloudGamingProviderCoordinator::isCredentialMutationInProgressChanged, this,
                &SettingsScreenModel::dataActionsBusyChanged);
    }
}

QString SettingsScreenModel::membershipTierLabel() const
{
    return veltrana::membershipTierLabel(m_services.viewModel ? m_services.viewModel->subscription() : std::nullopt);
}

bool SettingsScreenModel::serverLocationManagedByPartner() const
{
    const auto session = m_services.account ? m_services.account->session() : std::nullopt;
    return session && session->provider.idpId != m_services.builtInIdpId;
}

QString SettingsScreenModel::partnerNotice() const
{
    // Signed out, the notice is still formatted, with an empty name. Whether it applies is told by
    // serverLocationManagedByPartner.
    const auto session = m_services.account ? m_services.account->session() : std::nullopt;
    return formatPrintf(localizedString(QStringLiteral("managed_by_partner")),
                        {session ? session->provider.displayName : QString()});
}

QString SettingsScreenModel::routingDescription() const
{
    const StreamSettings settings = m_services.viewModel ? m_services.viewModel->streamSettings() : StreamSettings{};
    return serverRoutingDescription(settings.serverRoutingMode);
}

QString SettingsScreenModel::routingSummary() const
{
    const StreamSettings settings = m_services.viewModel ? m_services.viewModel->streamSettings() : StreamSettings{};
    return serverRoutingSummary(settings);
}

void SettingsScreenModel::setPerformingDataAction(bool running)
{
    // Setting the same value again emits nothing. A real change emits one signal that serves both
    // isPerformingDataAction and dataActionsBusy.
    if (m_isPerformingDataAction == running)
        return;
    m_isPerformingDataAction = running;
    emit dataActionsBusyChanged();
}

bool SettingsScreenModel::dataActionsBusy() const
{
    // This can stay true after setPerformingDataAction(false), while the coordinator is still
    // switching providers or changing credentials. Without a coordinator the local flag alone
    // decides.
    return m_isPerformingDataAction
        || (m_services.providers
            && (m_services.providers->isProviderSwitchInProgress()
                || m_services.providers->isCredentialMutationInProgress()));
}

ServerLocationPicker *SettingsScreenModel::makeServerLocationPicker()
{
    // The picker has no parent, and ownership is handed to the QML engine explicitly, so this
    // model must not keep or delete the pointer.
    auto *picker = new ServerLocationPicker(m_services);
    QQmlEngine::setObjectOwnership(picker, QQmlEngine::JavaScriptOwnership);
    return picker;
}

CloudNetworkTestModel *SettingsScreenModel::makeNetworkTest()
{
    NetworkProbe probe = m_services.probe;
    if (!probe) {
        QNetworkAccessManager *network = m_services.network;
        if (!network) {
            // The manager is a child of this model and is kept for later tests, so opening the
            // page repeatedly does not create one each time. A probe handed in by the host
            // bypasses the manager altogether.
            if (!m_ownNetwork)
                m_ownNetwork = new QNetworkAccessManager(this);
            network = m_ownNetwork;
        }
        probe = headRequestProbe(network, m_services.trustedCertificates);
    }
    // Each run resolves afresh: the routing or the account may have changed since the last.
    CloudNetworkTestModel::ResolveTarget resolve = [services = m_services] { return networkTestTarget(services); };
    // The resolver captures a copy of the services rather than this model, so a run does not reach
    // back into the model to find its target.
    auto *test = new CloudNetworkTestModel(std::move(resolve), std::move(probe));
    QQmlEngine::setObjectOwnership(test, QQmlEngine::JavaScriptOwnership);
    return test;
}

bool SettingsScreenModel::isFreeMembership() const
{
    const auto &subscription = m_services.viewModel ? m_services.viewModel->subscription() : std::nullopt;
    // With no subscription loaded the answer is false, so an unknown membership is not presented
    // as a free one.
    return subscription && subscription->membershipKind() == false;
}

bool SettingsScreenModel::signedIn() const
{
    return m_services.account && m_services.account->session().has_value();
}

QString SettingsScreenModel::accountDisplayName() const
{
    const auto session = m_services.account ? m_services.account->session() : std::nullopt;
    return session ? session->user.displayName : QString();
}

QVariant SettingsScreenModel::accountEmail() const
{
    const auto session = m_services.account ? m_services.account->session() : std::nullopt;
    return session && session->user.email ? QVariant(*session->user.email) : QVariant();
}

QString SettingsScreenModel::accountMaxStreamQuality() const
{
    const auto &subscription = m_services.viewModel ? m_services.viewModel->subscription() : std::nullopt;
    // A subscription for which no quality text can be made gives the same empty string as no
    // subscription.
    return subscription ? maxStreamQualityText(subscription->entitledResolutions).value_or(QString()) : QString();
}

QString SettingsScreenModel::accountTimeRemaining() const
{
    const auto &subscription = m_services.viewModel ? m_services.viewModel->subscription() : std::nullopt;
    // An unlimited plan gives empty text even if it carries a minute count. The last test asks
    // whether a count exists, so a count of 0 is passed on as a value.
    if (!subscription || subscription->isUnlimited || !subscription->remainingMinutes)
        return {};
    return timeRemainingText(int(*subscription->remainingMinutes));
}

bool SettingsScreenModel::showsInstallToPlay() const
{
    const auto session = m_services.account ? m_services.account->session() : std::nullopt;
    // Not the plain opposite of serverLocationManagedByPartner: signed out, both are false.
    return session && session->provider.idpId == m_services.builtInIdpId;
}

bool SettingsScreenModel::canRefreshLibrary() const
{
    return m_services.viewModel && m_services.viewModel->canRefreshLibrary();
}

void SettingsScreenModel::accountChanged()
{
    // This is the notify signal of the sign-in state, name and email as well as of the routing
    // rows, so one emit refreshes them all. The membership rows wait for the view model's
    // subscriptionChanged.
    emit serverLocationChanged();
}

} // namespace veltrana
