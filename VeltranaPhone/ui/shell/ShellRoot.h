#pragma once

#include "VeltranaPhone/coordination/CloudGamingProviderCoordinator.h"
#include "VeltranaPhone/core/Cancellation.h"
#include "VeltranaPhone/core/RequiredHooks.h"
#include "VeltranaPhone/ui/shell/RootScreen.h"
#include "VeltranaPhone/ui/shell/ShellAccounts.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace veltrana {

// The root window's decisions: which screen shows, the layout direction, the failed-reset alert,
// the start-up restore of the selected service's account, the activation task that keeps that
// account manager active (restarted whenever the pair of selected service and restored flag
// changes) and the memory clean-up when an account signs out. Main thread.
class ShellRoot final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString screen READ screenName NOTIFY screenChanged)
    Q_PROPERTY(bool rightToLeft READ isRightToLeft CONSTANT)
    Q_PROPERTY(bool showsResetAlert READ showsResetAlert NOTIFY resetAlertChanged)
    Q_PROPERTY(QString resetFailureMessage READ resetFailureMessage NOTIFY resetAlertChanged)
    Q_PROPERTY(QString secureStorageMessage READ secureStorageMessage NOTIFY secureStorageMessageChanged)
    Q_PROPERTY(bool showsSignInNotRemembered READ showsSignInNotRemembered NOTIFY signInNotRememberedChanged)

public:
    struct Parts
    {
        // All three must outlive the root.
        CloudGamingProviderCoordinator *providerCoordinator = nullptr;
        ShellGFNAccount *gfnAccount = nullptr;
        ShellXboxAccount *xboxAccount = nullptr;
        // The memory-warning clean-up, run once each time an account signs out.
        std::function<void()> signOutCleanup;
        QStringList preferredLanguages;

        // The three objects and the clean-up are required.
        [[nodiscard]] RequiredHooks requiredHooks() const;
    };

    explicit ShellRoot(Parts parts, QObject *parent = nullptr);
    ~ShellRoot() override;

    // Starts the restore task and the first activation task; call once, when the window shows.
    void start();

    [[nodiscard]] RootScreen screen() const { return m_screen; }
    [[nodiscard]] QString screenName() const;
    [[nodiscard]] bool isRightToLeft() const { return m_rightToLeft; }
    [[nodiscard]] bool hasRestoredApplicationState() const { return m_hasRestoredApplicationState; }
    [[nodiscard]] bool showsResetAlert() const;
    [[nodiscard]] QString resetFailureMessage() const;
    // The alert's button and its dismissal.
    Q_INVOKABLE void dismissResetAlert();
    // Shown on the sign-in screen when the GFN account could not be read from a locked secure
    // store; empty otherwise. The retry restores once more, and the account activates when found.
    [[nodiscard]] QString secureStorageMessage() const;
    Q_INVOKABLE void retrySecureStorage();
    // Over the signed-in app while the GFN session could not be stored, until dismissed; shown
    // again for a later sign-in that cannot be stored either.
    [[nodiscard]] bool showsSignInNotRemembered() const;
    Q_INVOKABLE void dismissSignInNotRemembered();

    // Runs of the activation task so far, for tests that check a restart.
    [[nodiscard]] int activationRuns() const { return m_activationRuns; }

Q_SIGNALS:
    void screenChanged();
    void resetAlertChanged();
    void secureStorageMessageChanged();
    void signInNotRememberedChanged();

private:
    struct ActivationIdentity
    {
        std::optional<CloudGamingProvider> provider;
        bool isReady = false;
        bool operator==(const ActivationIdentity &) const = default;
    };

    static QCoro::Task<> restoreApplicationState(QPointer<ShellRoot> self, CancellationToken token);
    static QCoro::Task<> activateSelectedProvider(QPointer<ShellRoot> self, ActivationIdentity identity,
                                                  CancellationToken token);
    [[nodiscard]] RootState state() const;
    void update();
    void restartActivationIfNeeded();
    void redirectToGFN();
    static QCoro::Task<> retryRestore(QPointer<ShellRoot> self);

    Parts m_parts;
    bool m_rightToLeft = false;
    bool m_started = false;
    bool m_hasRestoredApplicationState = false;
    RootScreen m_screen = RootScreen::restoration;
    bool m_hadGFNSession = false;
    bool m_wasXboxSignedIn = false;
    CancellationSource m_restoreCancel;
    CancellationSource m_activationCancel;
    std::optional<ActivationIdentity> m_activationIdentity;
    int m_activationRuns = 0;
    QString m_secureStorageMessage;
    bool m_keptForThisRunOnly = false;
    bool m_notRememberedDismissed = false;
};

} // namespace veltrana
