#pragma once

#include "VeltranaPhone/core/Cancellation.h"
#include "VeltranaPhone/gfn/auth/AuthManager.h"
#include "VeltranaPhone/ui/signin/ExternalURLOpener.h"
#include "VeltranaPhone/ui/signin/LoginProviderListModel.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <memory>
#include <optional>

namespace veltrana {

// What the GFN sign-in screen shows and does: the login providers, then the account manager's
// login phase (the device code, the token exchange, a failure). It stores nothing and never
// leaves by itself; the root replaces the screen once the manager holds a session.
class PhoneLoginModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the app with its account manager")
    Q_PROPERTY(Phase phase READ phase NOTIFY loginPhaseChanged)
    // "idle", "showingPIN", "exchangingTokens", "failed": QML cannot name lower-case enum keys.
    Q_PROPERTY(QString phaseName READ phaseName NOTIFY loginPhaseChanged)
    Q_PROPERTY(QString code READ code NOTIFY loginPhaseChanged)
    Q_PROPERTY(QString verificationAddress READ verificationAddress NOTIFY loginPhaseChanged)
    Q_PROPERTY(QString completeVerificationAddress READ completeVerificationAddress NOTIFY loginPhaseChanged)
    Q_PROPERTY(bool canOpenOnThisPhone READ canOpenOnThisPhone NOTIFY loginPhaseChanged)
    Q_PROPERTY(QString failureMessage READ failureMessage NOTIFY loginPhaseChanged)
    Q_PROPERTY(bool providersLoaded READ providersLoaded NOTIFY providersChanged)
    Q_PROPERTY(bool discoveryFailed READ discoveryFailed NOTIFY providersChanged)
    Q_PROPERTY(bool discovering READ isDiscovering NOTIFY discoveringChanged)
    Q_PROPERTY(veltrana::LoginProviderListModel *providers READ providerList CONSTANT)

public:
    enum class Phase { idle, showingPIN, exchangingTokens, failed };
    Q_ENUM(Phase)

    PhoneLoginModel(AuthManager *authManager, std::shared_ptr<ExternalURLOpener> opener, QObject *parent = nullptr);
    ~PhoneLoginModel() override;

    [[nodiscard]] Phase phase() const;
    [[nodiscard]] QString phaseName() const;
    [[nodiscard]] QString code() const;
    [[nodiscard]] QString verificationAddress() const;
    [[nodiscard]] QString completeVerificationAddress() const;
    [[nodiscard]] bool canOpenOnThisPhone() const;
    [[nodiscard]] QString failureMessage() const;
    [[nodiscard]] bool providersLoaded() const { return m_providers.has_value(); }
    [[nodiscard]] bool discoveryFailed() const { return m_providers && m_providers->isEmpty(); }
    [[nodiscard]] bool isDiscovering() const { return m_discovering; }
    [[nodiscard]] LoginProviderListModel *providerList() { return &m_list; }
    [[nodiscard]] const std::optional<LoginProvider> &selectedProvider() const { return m_selectedProvider; }

    // Asks the service for its providers again; the screen calls it each time it is shown, and
    // its retry button after a failed discovery. What shows stays until the answer replaces it.
    Q_INVOKABLE void loadProviders();
    // The same, before the screen is made, for a root on its way to it: the screen's first
    // loadProviders within a few seconds then takes this discovery (in flight or done) instead
    // of asking again, so that the answer's round trip overlaps the making of the screen.
    void prepareProviders();
    Q_INVOKABLE void chooseProvider(int row);
    Q_INVOKABLE void tryAgain();
    Q_INVOKABLE void cancel();
    Q_INVOKABLE void openOnThisPhone();
    // The screen went away: a discovery still running is dropped.
    Q_INVOKABLE void stop();

Q_SIGNALS:
    void loginPhaseChanged();
    void providersChanged();
    void discoveringChanged();

private:
    static QCoro::Task<> discover(QPointer<PhoneLoginModel> self, std::shared_ptr<NVIDIAAuthAPIClient> api,
                                  quint64 generation, CancellationToken token);
    void applyDiscovery(quint64 generation, QList<LoginProvider> providers);
    void setDiscovering(bool discovering);
    void startLogin(std::optional<LoginProvider> provider);

    QPointer<AuthManager> m_authManager;
    std::shared_ptr<ExternalURLOpener> m_opener;
    LoginProviderListModel m_list;
    std::optional<QList<LoginProvider>> m_providers;
    std::optional<LoginProvider> m_selectedProvider;
    quint64 m_discoveryGeneration = 0;
    CancellationSource m_discoveryCancel;
    bool m_discovering = false;
    // For the screen's next loadProviders, if it comes soon: a screen shown much later asks afresh.
    std::optional<std::chrono::steady_clock::time_point> m_discoveryPreparedAt;
};

} // namespace veltrana
